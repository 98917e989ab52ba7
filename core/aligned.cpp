#include "core/aligned.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace brelvox {

void* AlignedAlloc64(size_t size) {
  auto* raw = static_cast<unsigned char*>(std::malloc(size + 64));
  if (!raw) throw std::bad_alloc();
  auto address = (reinterpret_cast<uintptr_t>(raw) + 64) & ~uintptr_t{63};
  auto* aligned = reinterpret_cast<unsigned char*>(address);
  aligned[-1] = static_cast<unsigned char>(aligned - raw - 1);
  return aligned;
}

void AlignedFree64(void* pointer) {
  if (!pointer) return;
  auto* aligned = static_cast<unsigned char*>(pointer);
  std::free(aligned - aligned[-1] - 1);
}

void AlignedFloats::Resize(size_t count) {
  float* fresh = count ? static_cast<float*>(AlignedAlloc64(count * sizeof(float))) : nullptr;
  if (fresh) std::memset(fresh, 0, count * sizeof(float));
  AlignedFree64(data_);
  data_ = fresh;
  size_ = count;
}

}  // namespace brelvox
