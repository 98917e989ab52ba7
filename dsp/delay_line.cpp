#include "dsp/delay_line.h"

#include <cstring>
#include <stdexcept>

#include "core/aligned.h"

namespace brelvox {

namespace {
constexpr size_t kHeaderBytes = 64;
static_assert(sizeof(DelayRingBlock) <= kHeaderBytes);
// Upper bound of the entries one block writes (512 stereo frames at 96 kHz,
// 1024 floats at 192 kHz).
constexpr int64_t kMaxBlockEntries = 1024;
}  // namespace

DelayRingBlock* AllocateDelayRingBlock(int32_t n, int channels) {
  const int64_t floats = static_cast<int64_t>(std::max(n, 0)) * channels;
  if (floats > 536870911) throw std::length_error("delay ring too long");
  auto* raw = static_cast<uint8_t*>(AlignedAlloc64(kHeaderBytes + static_cast<size_t>(floats) * sizeof(float)));
  auto* block = new (raw) DelayRingBlock{std::max(n, 0), 0, 0, reinterpret_cast<float*>(raw + kHeaderBytes)};
  std::memset(block->entries, 0, static_cast<size_t>(floats) * sizeof(float));
  return block;
}

void FreeDelayRingBlock(DelayRingBlock* block) { AlignedFree64(block); }

template <int Channels>
void DelayLineRealloc(DelayLine<Channels>& line, int32_t n) {
  n = std::max(n, 0);
  if (n == line.preparedSize) return;
  DelayRingBlock* block = AllocateDelayRingBlock(n, Channels);
  // A ring handed back since the last status pass would keep the audio
  // thread from taking this one until that pass.
  FreeDelayRingBlock(line.retiredRing.exchange(nullptr, std::memory_order_acq_rel));
  if (n > 0) {
    // writePos before the ring: whichever ring is in use after this read
    // holds every position below it.
    const int64_t wp = line.writePos.load(std::memory_order_acquire);
    const DelayRingBlock* current = line.inUse.load(std::memory_order_acquire);
    block->writePos = wp;
    block->validStart = wp;
    if (current != nullptr && current->size > 0) {
      const int64_t keep = std::max<int64_t>(0, std::min<int64_t>({n, current->size - line.kMargin, wp}));
      DelayLineCopyRange<Channels>(current->entries, current->size, block->entries, n, wp - keep, wp);
      // Should the audio thread have come round to the copied entries
      // meanwhile, those no longer hold their positions.
      const int64_t written = line.writePos.load(std::memory_order_acquire);
      block->validStart = std::min(wp, std::max(wp - keep, written + kMaxBlockEntries - current->size));
    }
  }
  DelayRingBlock* replaced = line.newRing.exchange(block, std::memory_order_acq_rel);
  FreeDelayRingBlock(replaced);  // never taken by the audio thread
  line.preparedSize = n;
}

template <int Channels>
void StatusDelayLineMigrate(DelayLine<Channels>& line, int64_t nowMs, int32_t entriesPerSecond) {
  FreeDelayRingBlock(line.retiredRing.exchange(nullptr, std::memory_order_acq_rel));
  const int32_t effective = line.preparedSize;
  if (!line.requestedEnabled.load(std::memory_order_relaxed)) {
    if (effective > 0 && nowMs - line.disabledTime >= kDelayLineIdleMs) DelayLineRealloc(line, 0);
    return;
  }
  const int64_t seconds = (static_cast<int64_t>(line.requestedDelay.load(std::memory_order_relaxed)) + entriesPerSecond - 1) /
                          entriesPerSecond;
  const int64_t wanted = (seconds + 1) * entriesPerSecond;
  if (effective == wanted || nowMs - line.lastChangeTime < kDelayLineIdleMs) return;
  DelayLineRealloc(line, static_cast<int32_t>(wanted));
}

template void DelayLineRealloc(DelayLine<1>&, int32_t);
template void DelayLineRealloc(DelayLine<2>&, int32_t);
template void StatusDelayLineMigrate(DelayLine<1>&, int64_t, int32_t);
template void StatusDelayLineMigrate(DelayLine<2>&, int64_t, int32_t);

}  // namespace brelvox
