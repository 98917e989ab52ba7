// Histories that FIR filters and delay lines keep between blocks, held so
// that a block moves only its own frames: a mirrored ring for a filter (its
// taps read the history and the block as one contiguous run) and a plain
// ring for a delay line. Zeroed states are silence.
#pragma once

#include <cstdint>

namespace brelvox {

// Blocks of the stages at 96 kHz hold at most 512 frames (N = 256), at
// 192 kHz 1024.
inline constexpr int kMaxBlockFrames96 = 512;
inline constexpr int kMaxBlockFrames192 = 1024;

// The newest History frames and room for one block of at most MaxBlock
// frames, Channels channels interleaved. A state serves one block size F:
// its ring is History + F frames long, and every frame sits at ring index j
// and again at j + History + F, so the history and the block are contiguous
// wherever the ring stands; position is where the next frame goes.
template <int Channels, int History, int MaxBlock>
struct MirroredHistory {
  static constexpr int kChannels = Channels;
  static constexpr int kHistory = History;
  static constexpr int kMaxBlock = MaxBlock;
  float s[2 * (History + MaxBlock) * Channels];
  int32_t position;
};

// The last Delay frames, Channels channels interleaved, the oldest at
// position (a block longer than the line leaves them in order from 0).
template <int Channels, int Delay>
struct DelayRing {
  static constexpr int kChannels = Channels;
  static constexpr int kDelay = Delay;
  float s[Delay * Channels];
  int32_t position;
};

}  // namespace brelvox
