// Audio blocks of the chain. A chunk of N frames at 48 kHz becomes a block of
// 2N interleaved stereo frames at 96 kHz (4N floats); the 192 kHz stages work
// on 4N stereo frames (8N floats).
#pragma once

namespace brelvox {

inline constexpr int kChunkSizes[] = {32, 48, 64, 128, 240, 256};
inline constexpr int kChunkSizeCount = 6;

// Index of a chunk size in kChunkSizes; -1 for any other frame count.
constexpr int ChunkSizeIndex(int frames) {
  for (int i = 0; i < kChunkSizeCount; ++i)
    if (kChunkSizes[i] == frames) return i;
  return -1;
}

// Blocks per second of the chain body for chunks of N frames.
template <int N>
inline constexpr double kBlocksPerSecond = 48000.0 / N;

template <int N>
struct alignas(64) StereoBlock {
  static constexpr int kFrames = 2 * N;
  static constexpr int kFloats = 4 * N;
  float s[kFloats];
};

// The block of the 96 kHz chain body for 32-frame chunks.
using StereoBlock64 = StereoBlock<32>;

// A chunk at the 48 kHz interface: N interleaved stereo frames.
template <int N>
struct alignas(64) StereoChunk {
  static constexpr int kFrames = N;
  static constexpr int kFloats = 2 * N;
  float s[kFloats];
};

// A block of the 192 kHz stages: 4N interleaved stereo frames.
template <int N>
struct alignas(64) StereoBlock192 {
  static constexpr int kFrames = 4 * N;
  static constexpr int kFloats = 8 * N;
  float s[kFloats];
};

// Frames frames of Lanes interleaved values, lane 0 first in every frame.
template <class T, int Lanes, int Frames>
struct alignas(64) LaneFrames {
  static constexpr int kLanes = Lanes;
  static constexpr int kFrames = Frames;
  static constexpr int kValues = Lanes * Frames;
  T s[kValues];
};

// Lane blocks of the 96 kHz body (2N frames) and of the 192 kHz stages (4N).
template <int Lanes, int N>
using LaneBlock = LaneFrames<float, Lanes, 2 * N>;
template <int N>
using QuadBlock = LaneBlock<4, N>;
template <int N>
using QuadBlock192 = LaneFrames<float, 4, 4 * N>;

// The same shapes in double precision, the work blocks of the cascades.
template <int N>
using StereoBlockDouble = LaneFrames<double, 2, 2 * N>;
template <int N>
using StereoBlockDouble192 = LaneFrames<double, 2, 4 * N>;
template <int N>
using QuadBlockDouble = LaneFrames<double, 4, 2 * N>;
template <int N>
using QuadBlockDouble192 = LaneFrames<double, 4, 4 * N>;

}  // namespace brelvox
