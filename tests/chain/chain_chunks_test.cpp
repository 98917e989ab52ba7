// Several chunks per call (ProcessChunks: the fronts of a batch of chunks
// before their backs) give the bytes of one Process call per chunk: the main
// output, the MPX output and the readings published between calls, through
// the loudness and MPX power controls, the input gate, a mono stretch, an
// operate fade, an invalid chunk and a settings change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

// Chunks per call, in turn: single chunks, parts of a meter publication
// period, whole and several periods.
constexpr int kCallSizes[] = {1, 7, 12, 5, 24, 3, 40, 2, 13};

struct ChainRun {
  std::vector<float> out;
  std::vector<float> mpx;
  std::vector<double> readings;  // after every call
  int calls = 0;
};

// The interleaved input, in parts of its length: loud programme noise,
// silences (the gate closes) between quiet noise (the loudness control
// releases), a mono stretch, loud noise again with one invalid sample.
std::vector<float> TestInput(int n, int chunks) {
  std::vector<float> in = test::ProgrammeNoise(size_t(n) * chunks, 0.25f, 7);
  const size_t frames = in.size() / 2;
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / double(frames);
    float& l = in[2 * i];
    float& r = in[2 * i + 1];
    if (t >= 0.16 && t < 0.32) {
      // Silences (the gate closes) and quiet stretches, 0.04 of each.
      const float level = int((t - 0.16) / 0.04) % 2 == 0 ? 0.0f : 0.02f;
      l *= level;
      r *= level;
    } else if (t >= 0.32 && t < 0.68) {
      r = l;
    }
  }
  in[2 * (frames * 95 / 100) + 1] = NAN;
  return in;
}

// The readings after a call: first the scalars at these indices, then the
// level meters and the spectra.
enum Reading { kLoudnessGain = 2, kMpxFastGain = 5, kMono = 11, kInputGate = 13 };
void AppendReadings(test::TestOwner& owner, std::vector<double>& readings) {
  owner.Chain().ReadStatus();
  const StatusTree& s = owner.status;
  for (double v : {s.in.bs_moment, s.in.bs_short, s.r128.gain, s.r128.bs_short, s.mpxpwr.norm, s.mpxpwr.fast_gain,
                   s.mpxpwr.slow_gain, s.limiter.gain.pk, s.mpx.tx.pk, s.agc.gain.pk[0], s.bandprocess.gain.pk[0],
                   double(s.settings.monodetect.active), double(s.agc.gated[0]),
                   double(owner.Values().gated.load())})
    readings.push_back(v);
  for (const auto* meter : {&s.in.vu, &s.out.vu})
    for (const auto* values : {&meter->hold, &meter->pk, &meter->vu})
      readings.insert(readings.end(), values->begin(), values->end());
  for (const auto* spectrum : {&s.settings.dft.in.vu, &s.settings.dft.out.vu, &s.mpx.fft.vu})
    readings.insert(readings.end(), spectrum->begin(), spectrum->end());
}

// batched: one ProcessChunks call per group of kCallSizes, else one Process
// call per chunk; the same readings after each group.
ChainRun RunChain(int n, bool batched, const std::vector<float>& in) {
  test::TestOwner owner;
  owner.mpx.assign(size_t(4 * n), 0.0f);
  owner.settings.gain.in = 12.0;
  owner.settings.r128.on = true;
  owner.settings.r128.target = -10.5;  // the control both attacks and releases
  owner.params.setup.gate = -40.0;
  owner.params.mpxpwr.fast_on = owner.params.mpxpwr.slow_on = true;
  owner.params.mpxpwr.target = 0.0;
  owner.params.bandprocess.on = true;
  owner.params.bandlim.on = true;
  owner.params.optidrive.on = true;
  // Mono takes the pilot away and changes the final limiter's gain.
  owner.settings.stereo_gen.autopilot = true;
  owner.params.limiter.driveless_on = true;
  owner.params.limiter.driveless = -3.0;
  owner.Values().mpxAnalysis.store(1);
  owner.Create(n);
  owner.ApplyAll();
  const int chunks = int(in.size() / size_t(2 * n));
  ChainRun run;
  run.out.resize(in.size());
  run.mpx.resize(size_t(chunks) * 4 * n);
  struct Sink {
    test::TestOwner* owner;
    float* mpx;
    int first;
    int n;
  } sink{&owner, run.mpx.data(), 0, n};
  const auto done = [](void* context, int chunk) {
    const Sink& s = *static_cast<const Sink*>(context);
    std::memcpy(s.mpx + size_t(s.first + chunk) * 4 * s.n, s.owner->mpx.data(), sizeof(float) * 4 * s.n);
  };
  for (int first = 0; first < chunks; ++run.calls) {
    const int size = std::min(kCallSizes[run.calls % std::size(kCallSizes)], chunks - first);
    if (first <= chunks / 4 && chunks / 4 < first + size) {
      owner.params.setup.hp_freq = 80.0;
      owner.settings.stereo_gen.preemph = 2;
      owner.ApplyChanged();
    }
    const int off = chunks * 72 / 100;
    const int on = chunks * 86 / 100;
    if (first <= off && off < first + size) owner.SetOperate(false);
    if (first <= on && on < first + size) owner.SetOperate(true);
    const float* from = in.data() + size_t(first) * 2 * n;
    float* to = run.out.data() + size_t(first) * 2 * n;
    sink.first = first;
    if (batched) {
      owner.Chain().ProcessChunks(from, to, n, size, done, &sink);
    } else {
      for (int k = 0; k < size; ++k) {
        owner.Chain().Process(from + size_t(k) * 2 * n, to + size_t(k) * 2 * n);
        done(&sink, k);
      }
    }
    AppendReadings(owner, run.readings);
    first += size;
  }
  return run;
}

// The first chunk whose output differs, or -1.
int FirstDifferentChunk(const std::vector<float>& a, const std::vector<float>& b, size_t floatsPerChunk) {
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return int(i / floatsPerChunk);
  return -1;
}

TEST(ChainChunks, SameBytesAsOneChunkPerCall) {
  for (int n : {32, 256}) {
    SCOPED_TRACE(::testing::Message() << "N " << n);
    // Five seconds; one under the sanitizers.
    const int chunks = int(test::FullOrSanitized(5 * 48000, 48000)) / n;
    const std::vector<float> in = TestInput(n, chunks);
    const ChainRun single = RunChain(n, false, in);
    const ChainRun batched = RunChain(n, true, in);
    EXPECT_EQ(FirstDifferentChunk(single.out, batched.out, size_t(2 * n)), -1);
    EXPECT_EQ(FirstDifferentChunk(single.mpx, batched.mpx, size_t(4 * n)), -1);
    ASSERT_EQ(single.readings.size(), batched.readings.size());
    size_t differing = 0;
    for (size_t i = 0; i < single.readings.size(); ++i)
      differing += std::memcmp(&single.readings[i], &batched.readings[i], sizeof(double)) != 0;
    EXPECT_EQ(differing, 0u);
    // The full run reaches what it is about: the loudness control attacks
    // and releases, the MPX power control cuts, the gate closes, mono is
    // found. The sanitizers' short run checks only the bytes.
    if (test::kSanitizerBuild) continue;
    const size_t perCall = single.readings.size() / size_t(single.calls);
    bool attack = false, release = false, gated = false, mono = false;
    for (int c = 1; c < single.calls; ++c) {
      const double* now = single.readings.data() + size_t(c) * perCall;
      const double* before = now - perCall;
      attack |= now[kLoudnessGain] < before[kLoudnessGain];
      release |= now[kLoudnessGain] > before[kLoudnessGain];
      mono |= now[kMono] != 0.0;
      gated |= now[kInputGate] != 0.0;
    }
    EXPECT_TRUE(attack && release) << "loudness control";
    EXPECT_LT(single.readings[single.readings.size() - perCall + kMpxFastGain], -0.5) << "MPX power control";
    EXPECT_TRUE(gated) << "input gate";
    EXPECT_TRUE(mono) << "mono detection";
  }
}

}  // namespace
}  // namespace brelvox
