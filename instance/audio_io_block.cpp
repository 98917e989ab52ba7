/*
 * Regroups packets of any length into chunks of a fixed frame count and runs them through the
 * owner's audio processing on the calling thread. Frames short of a chunk wait in the input ring,
 * and finished chunks wait in the output ring until GetAudio drains it. AddAudio and AddPadAudio
 * check the output room before they take anything, because ProcessChunk pushes without checking.
 */
#include "instance/audio_io_block.h"

#include <cstring>
#include <new>

#include "core/aligned.h"
#include "core/log.h"
#include "formats/sample_formats.h"
#include "instance/processing.h"

namespace brelvox {

struct CAudioIoBlock::Block {
  FrameRing<kInputFrames> inputRing;
  FrameRing<kOutputFrames> outputRing;
  // Sized for GetAudio, which may drain a full output ring in one call; AddAudio uses less than
  // one chunk of it.
  alignas(64) float conversionScratch[size_t{kOutputFrames} * 2] = {};
  uint32_t frames = 0;
};

namespace {

// One chunk buffer of the largest size, living for one call.
struct alignas(64) ChunkBuffer {
  float samples[CAudioIoBlock::kInputFrames * 2];
};

}  // namespace

CAudioIoBlock::CAudioIoBlock(CCloudProcessing& owner, uint32_t frames) : owner_(owner) {
  // Placement new on 64-byte aligned memory, so the destructor has to run ~Block() itself before
  // freeing.
  void* memory = AlignedAlloc64(sizeof(Block));
  block_ = new (memory) Block;
  block_->frames = frames;
}

CAudioIoBlock::~CAudioIoBlock() {
  block_->~Block();
  AlignedFree64(block_);
}

uint32_t CAudioIoBlock::OutputCount() const { return block_->outputRing.Count(); }
uint32_t CAudioIoBlock::InputCount() const { return block_->inputRing.Count(); }

void CAudioIoBlock::ProcessChunk(const float* in) {
  ChunkBuffer out;
  owner_.ProcessAudio(in, out.samples);
  block_->outputRing.Push(out.samples, block_->frames);
}

uint32_t CAudioIoBlock::AddAudio(const void* payload, uint32_t frames, int32_t format, uint32_t& untaken) {
  Block& b = *block_;
  const CAudioConverter& converter = converter_.Converter();
  const uint32_t n = b.frames;
  const size_t frameBytes = size_t{2} * SampleBytes(format);
  auto bytes = static_cast<const uint8_t*>(payload);
  untaken = frames;
  // Converts the next count payload frames into target and advances.
  auto take = [&](float* target, uint32_t count) {
    converter.ConvertFrom(bytes, target, size_t{count} * 2, format);
    // With two-byte samples a frame is 4 bytes, so taking 54 frames advances 216 bytes.
    bytes += count * frameBytes;
    untaken -= count;
  };
  // Stores what is left, fewer than a chunk with the waiting frames.
  auto store = [&] {
    if (untaken == 0) return;
    const uint32_t count = untaken;
    take(b.conversionScratch, count);
    b.inputRing.Push(b.conversionScratch, count);
  };
  if (b.inputRing.Count() >= n) BVX_RTLOG(kError) << "AddAudio internal error: too much in queue";
  // The 64-bit sum keeps a huge frame count from wrapping round to a small one.
  if (b.inputRing.Count() + uint64_t{untaken} < n) {
    store();
    return 0;
  }
  // With n = 64, 10 frames waiting and 150 arriving, the first pass takes 54, the second 64, and
  // the last 32 are stored.
  for (;;) {
    // Tested before any frame moves, so a return here leaves the waiting frames queued and the
    // rest untaken.
    if (b.outputRing.Count() + n > kOutputFrames) return untaken;
    ChunkBuffer in;
    const uint32_t waiting = b.inputRing.Count();
    if (waiting == 0) {
      take(in.samples, n);
    } else if (waiting > n) {
      b.inputRing.Pop(in.samples, n);
    } else {
      b.inputRing.Pop(in.samples, waiting);
      // Converted into the aligned scratch and then copied, as the join may be unaligned: 10
      // waiting frames put it 80 bytes in.
      take(b.conversionScratch, n - waiting);
      std::memcpy(in.samples + size_t{waiting} * 2, b.conversionScratch, size_t{n - waiting} * 2 * sizeof(float));
    }
    ProcessChunk(in.samples);
    if (b.inputRing.Count() + uint64_t{untaken} < n) {
      store();
      return 0;
    }
  }
}

uint32_t CAudioIoBlock::AddPadAudio() {
  Block& b = *block_;
  const uint32_t n = b.frames;
  const uint32_t waiting = b.inputRing.Count() < n ? b.inputRing.Count() : n;
  if (waiting == 0 || b.outputRing.Room() < n) return 0;
  ChunkBuffer in;
  b.inputRing.Pop(in.samples, waiting);
  // With n = 64 and 10 waiting, 54 silent frames follow them and 54 is returned.
  std::memset(in.samples + size_t{waiting} * 2, 0, size_t{n - waiting} * 2 * sizeof(float));
  ProcessChunk(in.samples);
  return n - waiting;
}

uint32_t CAudioIoBlock::GetAudio(void* payload, uint32_t frames, int32_t format) {
  Block& b = *block_;
  const uint32_t count = frames < b.outputRing.Count() ? frames : b.outputRing.Count();
  b.outputRing.Pop(b.conversionScratch, count);
  converter_.Converter().ConvertTo(b.conversionScratch, payload, size_t{count} * 2, format);
  return count;
}

}  // namespace brelvox
