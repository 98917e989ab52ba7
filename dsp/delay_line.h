// Resizable delay rings of the chain (up to 20 s at 96 kHz). A ring grows at
// once when a longer delay is set and shrinks or is released after 60 s; the
// audio thread never allocates, frees or waits.
//
// Hand-over. The settings side (one thread: the update loop, which applies
// settings and reads status) prepares a ring, fills it and publishes it by an
// atomic exchange into newRing; what the exchange hands back was never taken
// and is freed there. The audio thread takes a prepared ring only by
// exchanging newRing with null, so a ring is owned by exactly one side at
// every moment. It hands the ring it stops using back through retiredRing,
// which the settings side empties by exchange and frees; while retiredRing is
// set the audio thread takes no new ring. Ring entries are read and written
// through relaxed atomics because the settings side copies from the ring in
// use while the audio thread writes it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace brelvox {

// One ring and what the settings side knew when it filled it.
struct DelayRingBlock {
  int32_t size;        // entries
  int64_t writePos;    // the line's writePos when the ring was filled
  int64_t validStart;  // oldest position the ring holds
  float* entries;      // size entries of the line's channel count, 64-byte aligned
};

// A ring of n entries of channels floats each, zero-filled; n <= 0 gives an
// empty ring. Throws std::length_error above 536870911 floats, std::bad_alloc.
DelayRingBlock* AllocateDelayRingBlock(int32_t n, int channels);
void FreeDelayRingBlock(DelayRingBlock* block);  // accepts null

template <int Channels>
struct DelayLine {
  static_assert(Channels == 1 || Channels == 2);
  // Left out of the settings side's copy: the oldest entries, which the audio
  // thread may be overwriting meanwhile (100 ms at 96 kHz stereo or 192 kHz mono).
  static constexpr int32_t kMargin = 19200 / Channels;

  // Audio thread: the ring in use and the values in force.
  float* ring = nullptr;
  int32_t size = 0;
  std::atomic<int64_t> writePos{0};  // entries written since the line was created
  uint8_t enabled = 0;
  int32_t delay = 0;          // frames
  int32_t appliedDelay = 0;   // what the delay stage applies, between delay and the valid history
  int64_t validStart = 0;     // oldest position holding audio

  // Settings side; settingsPending is raised after the requested values.
  std::atomic<uint8_t> requestedEnabled{0};
  std::atomic<int32_t> requestedDelay{0};
  std::atomic<uint8_t> settingsPending{0};
  int64_t lastChangeTime = 0;  // ms of the status clock: last change of the requested delay
  int64_t disabledTime = 0;    // ms: when the delay was switched off

  // Hand-over (see above). inUse is the audio thread's ring, published for
  // the settings side to copy from.
  std::atomic<DelayRingBlock*> newRing{nullptr};
  std::atomic<DelayRingBlock*> retiredRing{nullptr};
  std::atomic<DelayRingBlock*> inUse{nullptr};
  int32_t preparedSize = 0;  // settings side: size of the last prepared ring, the effective size

  DelayLine() = default;
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;
  // Only once no thread uses the line any more.
  ~DelayLine() {
    FreeDelayRingBlock(inUse.load(std::memory_order_acquire));
    FreeDelayRingBlock(newRing.load(std::memory_order_acquire));
    FreeDelayRingBlock(retiredRing.load(std::memory_order_acquire));
  }

  void Resize(int32_t n);
};

// Settings side. Prepares a resize to n entries, keeping the newest audio
// (all but the margin of the ring in use). Throws std::length_error or
// std::bad_alloc; the ring in use is unchanged then.
template <int Channels>
void DelayLineRealloc(DelayLine<Channels>& line, int32_t n);
template <int Channels>
void DelayLine<Channels>::Resize(int32_t n) {
  DelayLineRealloc(*this, n);
}

// Settings side: publishes the requested values to the audio thread.
template <int Channels>
void DelayLineRequest(DelayLine<Channels>& line, bool enabled, int32_t delay) {
  line.requestedEnabled.store(enabled ? 1 : 0, std::memory_order_relaxed);
  line.requestedDelay.store(delay, std::memory_order_relaxed);
  line.settingsPending.store(1, std::memory_order_release);
}

constexpr int64_t kDelayLineIdleMs = 60000;

// Status side, with the time of its monotonic clock in ms: frees a retired
// ring; shrinks a ring to whole seconds plus one once the requested delay has
// been unchanged for 60 s, and releases it 60 s after the delay was switched
// off. entriesPerSecond is the line's rate (96000 for the 96 kHz lines).
template <int Channels>
void StatusDelayLineMigrate(DelayLine<Channels>& line, int64_t nowMs, int32_t entriesPerSecond = 96000);

// Index of a 64-bit position in a ring of size entries.
inline int32_t DelayRingIndex(int64_t position, int32_t size) {
  const int64_t index = position % size;
  return static_cast<int32_t>(index < 0 ? index + size : index);
}

// Copies count entries into the ring from the index of position on, wrapping.
template <int Channels>
void DelayLineWriteAt(float* ring, int32_t size, int64_t position, const float* src, int32_t count) {
  int32_t index = DelayRingIndex(position, size);
  while (count > 0) {
    const int32_t run = std::min(count, size - index);
    float* to = ring + static_cast<int64_t>(index) * Channels;
    for (int32_t i = 0; i < run * Channels; ++i) std::atomic_ref<float>(to[i]).store(src[i], std::memory_order_relaxed);
    src += run * Channels;
    count -= run;
    index = 0;
  }
}

// The same in the other direction.
template <int Channels>
void DelayLineReadAt(const float* ring, int32_t size, int64_t position, float* dst, int32_t count) {
  int32_t index = DelayRingIndex(position, size);
  while (count > 0) {
    const int32_t run = std::min(count, size - index);
    float* from = const_cast<float*>(ring) + static_cast<int64_t>(index) * Channels;
    for (int32_t i = 0; i < run * Channels; ++i) dst[i] = std::atomic_ref<float>(from[i]).load(std::memory_order_relaxed);
    dst += run * Channels;
    count -= run;
    index = 0;
  }
}

// Copies positions from .. to - 1 between two rings of different sizes.
template <int Channels>
void DelayLineCopyRange(const float* source, int32_t sourceSize, float* destination, int32_t destinationSize,
                        int64_t from, int64_t to) {
  constexpr int32_t kStep = 128 / Channels;
  float buffer[128];
  for (int64_t p = from; p < to; p += kStep) {
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(kStep, to - p));
    DelayLineReadAt<Channels>(source, sourceSize, p, buffer, count);
    DelayLineWriteAt<Channels>(destination, destinationSize, p, buffer, count);
  }
}

// Audio thread, once per chunk before the ring is used: applies the pending
// settings and takes over a prepared ring, copying what the preparation left
// out (its margin) and what was written since.
template <int Channels>
void DelayLineMigrate(DelayLine<Channels>& line) {
  if (line.settingsPending.exchange(0, std::memory_order_acquire)) {
    line.enabled = line.requestedEnabled.load(std::memory_order_relaxed);
    line.delay = line.requestedDelay.load(std::memory_order_relaxed);
  }
  if (line.retiredRing.load(std::memory_order_acquire) != nullptr) return;
  DelayRingBlock* next = line.newRing.exchange(nullptr, std::memory_order_acq_rel);
  if (next == nullptr) return;
  const int64_t wp = line.writePos.load(std::memory_order_relaxed);
  if (line.ring != nullptr && next->size > 0) {
    const int32_t m = std::min(line.size, next->size);
    const int64_t start = std::max<int64_t>(0, wp - m);
    // Positions before start are no longer in the old ring or beyond the new one.
    DelayLineCopyRange<Channels>(line.ring, line.size, next->entries, next->size, start,
                                 std::min(next->validStart, wp));
    DelayLineCopyRange<Channels>(line.ring, line.size, next->entries, next->size, std::max(next->writePos, start), wp);
    // With a gap between the prepared copy and start only start .. wp holds audio.
    const int64_t lowest = next->writePos < start ? start : std::min(next->validStart, start);
    line.validStart = std::max({lowest, line.validStart, wp - next->size});
  } else {
    line.validStart = wp;
  }
  DelayRingBlock* previous = line.inUse.load(std::memory_order_relaxed);
  line.ring = next->size > 0 ? next->entries : nullptr;
  line.size = next->size;
  // The new ring is in use before the old one is handed back, so the settings
  // side never copies from a ring it has freed.
  line.inUse.store(next, std::memory_order_release);
  if (previous != nullptr) line.retiredRing.store(previous, std::memory_order_release);
}

}  // namespace brelvox
