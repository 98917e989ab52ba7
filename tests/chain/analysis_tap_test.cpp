// The status-only analyses behind the lock-free ring: the writer (the audio
// thread's side) only fills slots, never waits and drops chunks when the
// ring is full; the reader's records then hold what running the analyses in
// the audio thread's former order gave, published at the same chunks.
#include "chain/analysis_tap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/dsp/agc_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The analyses as the audio thread ran them: the input tap, the MPX block's
// histogram and spectrum with the stereo encoder, the meter publication,
// then the output tap.
template <int N>
struct FormerOrder {
  AnalysisRecords r;
  FormerOrder() { AnalysisRecordsStart(r); }
  void Tap(const float* mono, int side) {
    const AudioSpectrumKernelTable& k = BRELVOX_ISA_TABLE(kAudioSpectrumKernels, SelectedBuild());
    k.blocks.For<N>().spectrumFilterBankStep(mono, r.tapAnalysis[side]);
    float amplitudes[kSpectrumBands];
    k.spectrumBandAmplitudes(r.tapAnalysis[side].energies, amplitudes);
    k.blocks.For<N>().spectrumBallistics(amplitudes, r.tapBallistics[side], r.tapLive.side[side]);
  }
  void Chunk(const AnalysisTapChunk<N>& c) {
    Tap(c.input, 0);
    if (c.mpxPresent) {
      // The whole measure kernel ran on the audio thread; its histogram part is compared.
      chain::MpxPowerState power{};
      static_cast<chain::MpxHistogramState&>(power) = r.histogram;
      chain::MpxPowerStageSettings settings = chain::MpxPowerSettingsStart();
      settings.histogramFilter = c.histogramFilter;
      settings.power.resetCount = c.histogramReset;
      MpxPowerInput<N> feed{};
      GateMask gate{};
      GainSchedule36 schedule = UnitySchedule();
      BRELVOX_ISA_TABLE(kMpxPowerKernels, SelectedBuild())
          .template For<N>()
          .measure(power, settings, c.mpx, feed, gate, false, schedule);
      r.histogram = power;
      BRELVOX_ISA_TABLE(kMpxSpectrumKernels, SelectedBuild())
          .blocks.For<N>()
          .spectrumFftStage(c.mpx, r.mpxSpectrum, r.mpxWindow, r.mpxLive);
    }
    if (c.published) {
      r.tapPublished = r.tapLive;
      r.mpxPublished = r.mpxLive;
      r.histogramPublished = r.histogram;
    }
    Tap(c.output, 1);
  }
};

// Chunk k of a test stream: noise, the MPX block missing in every seventh
// chunk, publication every third, a histogram reset after chunk 40.
template <int N>
void FillChunk(AnalysisTapChunk<N>& c, uint32_t k) {
  const std::vector<float> noise = test::RandomFloats(6 * N, 100 + k, -0.9f, 0.9f);
  std::memcpy(c.input, noise.data(), sizeof c.input);
  std::memcpy(c.output, noise.data() + N, sizeof c.output);
  std::memcpy(c.mpx, noise.data() + 2 * N, sizeof c.mpx);
  c.histogramFilter = chain::MpxPowerSettingsStart().histogramFilter;
  c.histogramReset = k > 40 ? 1 : 0;
  c.mpxPresent = k % 7 != 3;
  c.published = k % 3 == 0;
}

template <int N>
void ExpectRingAndFormerOrderAlike() {
  SCOPED_TRACE(N);
  test::AudioThreadFpMode fp;
  using Ring = AnalysisTapRing<N>;
  auto ring = std::make_unique<Ring>();
  auto records = std::make_unique<AnalysisRecords>();
  AnalysisRecordsStart(*records);
  auto start = std::make_unique<AnalysisRecords>();
  AnalysisRecordsStart(*start);
  auto former = std::make_unique<FormerOrder<N>>();
  const auto drain = BRELVOX_ISA_TABLE(kAnalysisTapKernels, SelectedBuild()).template For<N>().drain;

  // The writer fills the ring and ten chunks more with no reader: it
  // finishes (it never waits), drops the ten, and no record changes.
  constexpr uint32_t kPushed = Ring::kSlots + 10;
  std::thread writer([&] {
    for (uint32_t k = 0; k < kPushed; ++k) {
      AnalysisTapChunk<N>* slot = ring->Claim();
      if (!slot) {
        ring->Drop();
        continue;
      }
      FillChunk<N>(*slot, k);
      ring->Commit();
    }
  });
  writer.join();
  EXPECT_EQ(ring->dropped.load(), 10u);
  EXPECT_TRUE(SameBytes(*records, *start));

  // The reader runs the kept chunks as the audio thread did; the ring then
  // takes further chunks across its wrap.
  AnalysisTapChunk<N> chunk;
  for (uint32_t k = 0; k < Ring::kSlots; ++k) {
    FillChunk<N>(chunk, k);
    former->Chunk(chunk);
  }
  drain(*ring, *records);
  for (uint32_t k = Ring::kSlots; k < Ring::kSlots + Ring::kSlots / 2; ++k) {
    AnalysisTapChunk<N>* slot = ring->Claim();
    ASSERT_NE(slot, nullptr);
    FillChunk<N>(*slot, k);
    ring->Commit();
    FillChunk<N>(chunk, k);
    former->Chunk(chunk);
  }
  drain(*ring, *records);
  EXPECT_EQ(ring->Oldest(), nullptr);
  const AnalysisRecords& r = former->r;
  EXPECT_TRUE(SameBytes(records->tapPublished, r.tapPublished));
  EXPECT_TRUE(SameBytes(records->mpxPublished, r.mpxPublished));
  EXPECT_TRUE(SameBytes(records->histogramPublished, r.histogramPublished));
  EXPECT_TRUE(SameBytes(records->tapLive, r.tapLive));
  EXPECT_TRUE(SameBytes(records->histogram, r.histogram));
  // Published lags live: the last chunk was not a publication chunk.
  EXPECT_FALSE(SameBytes(records->tapPublished, records->tapLive));
  EXPECT_GT(records->histogramPublished.histogramCount, 0u);
}

TEST(AnalysisTap, WriterOnlyFillsTheRingAndTheReaderRunsTheFormerOrder) {
  ExpectRingAndFormerOrderAlike<32>();
  ExpectRingAndFormerOrderAlike<256>();
}

// Months of chunks run the counters past 2^32: the full ring still hands
// the chunks back in order, none written over before it was read.
template <int N>
void ExpectOrderAcrossTheCountersWrap() {
  SCOPED_TRACE(N);
  using Ring = AnalysisTapRing<N>;
  auto ring = std::make_unique<Ring>();
  const uint64_t start = (uint64_t{1} << 32) - 3;
  ring->written.store(start);
  ring->taken.store(start);
  for (int round = 0; round < 2; ++round) {
    for (int32_t k = 0; k < static_cast<int32_t>(Ring::kSlots); ++k) {
      AnalysisTapChunk<N>* slot = ring->Claim();
      ASSERT_NE(slot, nullptr) << k;
      slot->histogramReset = k;
      ring->Commit();
    }
    EXPECT_EQ(ring->Claim(), nullptr);
    for (int32_t k = 0; k < static_cast<int32_t>(Ring::kSlots); ++k) {
      const AnalysisTapChunk<N>* oldest = ring->Oldest();
      ASSERT_NE(oldest, nullptr) << k;
      EXPECT_EQ(oldest->histogramReset, k);
      ring->Release();
    }
    EXPECT_EQ(ring->Oldest(), nullptr);
  }
}

TEST(AnalysisTap, TheRingKeepsItsOrderAcrossTheCountersWrap) {
  ExpectOrderAcrossTheCountersWrap<32>();
  ExpectOrderAcrossTheCountersWrap<64>();
  ExpectOrderAcrossTheCountersWrap<256>();
}

}  // namespace
}  // namespace brelvox
