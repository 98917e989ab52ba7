// The encoder filters, the loudness meter, both spectrum analysers and the
// history ring read give the same bytes in every build, for every chunk size.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "dsp/audio_spectrum.h"
#include "dsp/encoder_filters.h"
#include "dsp/highband.h"
#include "dsp/history_window.h"
#include "dsp/loudness_meter.h"
#include "dsp/mpx_spectrum.h"
#include "tests/dsp/dsp_test_util.h"

namespace brelvox {
namespace {

using test::AppendBytes;
using test::Bytes;

// Runs three filters over six blocks and returns their outputs followed by the final states, so a
// difference that has not yet reached an output still counts.
template <int N>
Bytes RunEncoderFilters(IsaBuild build) {
  const EncoderFilterKernels<N>& k = BRELVOX_ISA_TABLE(kEncoderFilterKernels, build).template For<N>();
  const HilbertTaps301& hilbert = EncoderHilbertTaps();
  const OutputLowpassTaps111& lowpass = EncoderOutputLowpassTaps();
  HilbertState hilbertState{};
  DelayState150 delayState{};
  OutputLowpassState lowpassState{};
  // The seed depends on N but not on the build, so the compared builds get the same input. A mono
  // 192 kHz block and a stereo 96 kHz block both hold 4 * N floats, so one vector serves both.
  const std::vector<float> x = test::RandomFloats(size_t(6) * 4 * N, 70 + N);
  Bytes bytes;
  for (int b = 0; b < 6; ++b) {
    const MonoBlock192<N> mono = test::BlockAt<MonoBlock192<N>>(x, b);
    const StereoBlock<N> stereo = test::BlockAt<StereoBlock<N>>(x, b);
    MonoBlock192<N> h, d;
    StereoBlock<N> l;
    k.hilbertFir301Mono128(h, mono, hilbertState, hilbert);
    k.delay150Mono128(d, mono, delayState);
    k.outputLowpassFir111Stereo64(l, stereo, lowpassState, lowpass);
    AppendBytes(bytes, h);
    AppendBytes(bytes, d);
    AppendBytes(bytes, l);
  }
  AppendBytes(bytes, hilbertState);
  AppendBytes(bytes, delayState);
  AppendBytes(bytes, lowpassState);
  return bytes;
}

// The meter over random blocks; with a level, twenty values of one block
// at that level.
template <int N>
Bytes RunLoudnessMeter(IsaBuild build, float level = 0.0f) {
  const LoudnessMeterKernelTable& table = BRELVOX_ISA_TABLE(kLoudnessMeterKernels, build);
  auto settings = std::make_unique<LoudnessMeterSettings>();
  auto state = std::make_unique<LoudnessMeterState>();
  auto record = std::make_unique<LoudnessMeterRecord>();
  InitLoudnessMeter(*settings, *state, *record);
  settings->longTermBlocks = 5;
  // 0.25 s: more than two updates for every N.
  const int blocks = 24000 / (2 * N);
  // Each step takes 12 * N floats: 4 * N for the 96 kHz block, found at index 3 * b, and 8 * N for
  // the 192 kHz block right after it.
  std::vector<float> x = test::RandomFloats(size_t(blocks) * 12 * N, 80 + N);
  // The burst covers floats 5 to 24 of the seventh 96 kHz block, and the 192 kHz input keeps its
  // random values. A NaN level compares unequal to zero, so it is written too.
  if (level != 0.0f) std::fill_n(x.begin() + 6 * 12 * N + 5, 20, level);
  Bytes bytes;
  for (int b = 0; b < blocks; ++b) {
    const StereoBlock<N> block = test::BlockAt<StereoBlock<N>>(x, 3 * b);
    StereoBlock192<N> fast;
    std::memcpy(fast.s, x.data() + size_t(3 * b + 1) * 4 * N, sizeof fast.s);
    table.blocks.template For<N>().loudnessMeterStep(block, fast, *state, *settings, *record);
  }
  // The 0.25 s end halfway through the third 100 ms, so this call runs an update on a partly
  // filled sub-block.
  table.loudnessBlockUpdate(*state, *settings, *record);
  AppendBytes(bytes, *state);
  // Of the record only these six readings are compared, not its history.
  const float values[6] = {record->momentary, record->shortTerm, record->gated,
                           record->peak400ms, record->peak3s,   record->peakWindow};
  AppendBytes(bytes, values);
  return bytes;
}

template <int N>
Bytes RunMpxSpectrum(IsaBuild build) {
  const MpxSpectrumKernelTable& table = BRELVOX_ISA_TABLE(kMpxSpectrumKernels, build);
  auto state = std::make_unique<SpectrumAnalyzerState>();
  InitSpectrumAnalyzerState(*state);
  float window[kMpxFftLength];
  FillMpxSpectrumWindow(window);
  // Zeroed because its bytes are appended from the first call on, when no analysis may have
  // written it yet.
  SpectrumDisplay display{};
  // Feeds at least 6144 samples; the extra call covers a division that does not come out even.
  const int calls = 6144 / (4 * N) + 1;
  const std::vector<float> x = test::RandomFloats(size_t(calls) * 4 * N, 90 + N);
  Bytes bytes;
  for (int c = 0; c < calls; ++c) {
    table.blocks.template For<N>().spectrumFftStage(x.data() + size_t(c) * 4 * N, *state, window, display);
    AppendBytes(bytes, display);
  }
  AppendBytes(bytes, *state);
  return bytes;
}

template <int N>
Bytes RunAudioSpectrum(IsaBuild build) {
  // The high-band filter tables are built for the tested build before the first step. A failure is
  // recorded but does not stop the run.
  EXPECT_TRUE(BuildHighBandFilterTables(build));
  const AudioSpectrumKernelTable& table = BRELVOX_ISA_TABLE(kAudioSpectrumKernels, build);
  const AudioSpectrumKernels<N>& k = table.blocks.template For<N>();
  auto bank = std::make_unique<SpectrumFilterBankState>();
  auto ballistics = std::make_unique<SpectrumBallisticsState>();
  SpectrumRecord record{};
  // 0.4 s: every stage measured at least once.
  const int calls = 19200 / N;
  const std::vector<float> x = test::RandomFloats(size_t(calls) * N, 100 + N);
  Bytes bytes;
  for (int c = 0; c < calls; ++c) {
    // Each stage reads what the one before it wrote: the bank's energies become amplitudes, and
    // these drive the ballistics that fill the record.
    k.spectrumFilterBankStep(x.data() + size_t(c) * N, *bank);
    float amplitudes[kSpectrumBands];
    table.spectrumBandAmplitudes(bank->energies, amplitudes);
    k.spectrumBallistics(amplitudes, *ballistics, record);
    // Every eighth record keeps the byte string short. A difference in between can still show in
    // the states appended at the end.
    if (c % 8 == 0) AppendBytes(bytes, record);
  }
  AppendBytes(bytes, *bank);
  AppendBytes(bytes, *ballistics);
  return bytes;
}

Bytes RunRingRead(IsaBuild build) {
  const HistoryWindowKernels& k = BRELVOX_ISA_TABLE(kHistoryWindowKernels, build);
  auto ring = std::make_unique<HistoryRing600>();
  const std::vector<float> x = test::RandomFloats(kHistoryRingEntries, 110);
  std::memcpy(ring->entries, x.data(), sizeof ring->entries);
  // With a full ring and the write position at 123, the entries in time order wrap around the end
  // of the array.
  ring->writePosition = 123;
  ring->count = kHistoryRingEntries;
  Bytes bytes;
  const int32_t reads[][2] = {{0, 5}, {10, 590}, {600, 123}, {300, 0}, {1, 599}};
  for (const auto& r : reads) {
    // A fresh, zeroed window for each read keeps bytes of the previous read out of entries that
    // this one does not write.
    auto window = std::make_unique<HistoryWindow600>();
    *window = {};
    k.ringRead600(*window, r[0], r[1], *ring);
    AppendBytes(bytes, *window);
  }
  return bytes;
}

class MeasureCrossBuild : public test::CrossBuildTest {};

TEST_P(MeasureCrossBuild, EncoderFilters) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunEncoderFilters<N>); });
}

TEST_P(MeasureCrossBuild, LoudnessMeter) {
  // The lambda is needed because a pointer to RunLoudnessMeter<N> would not carry the default
  // value of its level argument.
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline([](IsaBuild b) { return RunLoudnessMeter<N>(b); }); });
}

// Squares beyond the float range, a K-weighted output beyond it, invalid input.
TEST_P(MeasureCrossBuild, LoudnessMeterBursts) {
  // The results are compared as bytes, so a NaN matches only a NaN with the same bits, while ==
  // would never match it.
  for (const float level : {1e30f, 3e38f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(level);
    ForEachChunkSize(
        [&]<int N>() { ExpectSameAsBaseline([level](IsaBuild b) { return RunLoudnessMeter<N>(b, level); }); });
  }
}

TEST_P(MeasureCrossBuild, MpxSpectrum) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunMpxSpectrum<N>); });
}

TEST_P(MeasureCrossBuild, AudioSpectrum) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunAudioSpectrum<N>); });
}

// No loop over chunk sizes, as the ring read does not depend on N.
TEST_P(MeasureCrossBuild, RingRead) { ExpectSameAsBaseline(&RunRingRead); }

// TEST_P only defines the tests; they run once the suite is instantiated with its builds.
BRELVOX_CROSS_BUILD_SUITE(MeasureCrossBuild);

}  // namespace
}  // namespace brelvox
