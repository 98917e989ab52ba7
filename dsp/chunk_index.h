// Per-chunk-size kernel tables: a template kernel over the chunk size N is
// exported once for each size of kChunkSizes, in that order.
#pragma once

#include <iterator>

#include "dsp/blocks.h"

namespace brelvox {

constexpr int kChunkSizeCount = static_cast<int>(std::size(kChunkSizes));

// Position of a chunk size in kChunkSizes; -1 for any other size.
constexpr int ChunkSizeIndex(int frames) {
  for (int i = 0; i < kChunkSizeCount; ++i)
    if (kChunkSizes[i] == frames) return i;
  return -1;
}

}  // namespace brelvox
