// Fixed-size records of the chain that are copied whole: blocks of four
// 32-bit values.
#pragma once

#include <cstdint>

namespace brelvox {

template <int Blocks>
struct alignas(16) Float4Blocks {
  float v[Blocks][4];
};

// A stage's coefficient record: 147 blocks and a trailing flag byte.
struct StageCoeffs {
  Float4Blocks<147> blocks;
  uint8_t flag;
};

inline void CopyVectors150(Float4Blocks<150>& destination, const Float4Blocks<150>& source) { destination = source; }
inline void CopyVectors20(Float4Blocks<20>& destination, const Float4Blocks<20>& source) { destination = source; }
inline void CopyVectors20B(Float4Blocks<20>& destination, const Float4Blocks<20>& source) { destination = source; }
inline void CopyVectors30(Float4Blocks<30>& destination, const Float4Blocks<30>& source) { destination = source; }
inline void CopyStageCoeffs(StageCoeffs& destination, const StageCoeffs& source) { destination = source; }

}  // namespace brelvox
