// 64-byte aligned blocks: the raw block is 64 bytes larger, the address is the
// next multiple of 64 strictly above it, and the byte just below that address
// holds the distance minus one.
#pragma once

#include <cstddef>

namespace brelvox {

void* AlignedAlloc64(size_t size);  // throws std::bad_alloc
void AlignedFree64(void* pointer);  // accepts null

inline bool IsAligned64(const void* pointer) { return (reinterpret_cast<size_t>(pointer) & 63) == 0; }

// 64-byte aligned, zero-filled floats.
class AlignedFloats {
 public:
  AlignedFloats() = default;
  explicit AlignedFloats(size_t count) { Resize(count); }
  AlignedFloats(const AlignedFloats&) = delete;
  AlignedFloats& operator=(const AlignedFloats&) = delete;
  ~AlignedFloats() { AlignedFree64(data_); }

  void Resize(size_t count);  // discards the previous contents
  float* data() { return data_; }
  const float* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  float* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace brelvox
