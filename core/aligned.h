// 64-byte aligned blocks: the raw block is 64 bytes larger, the address is the
// next multiple of 64 strictly above it, and the byte just below that address
// holds the distance minus one.
#pragma once

#include <cstddef>

namespace brelvox {

void* AlignedAlloc64(size_t size);  // throws std::bad_alloc
void AlignedFree64(void* pointer);  // accepts null

inline bool IsAligned64(const void* pointer) { return (reinterpret_cast<size_t>(pointer) & 63) == 0; }

}  // namespace brelvox
