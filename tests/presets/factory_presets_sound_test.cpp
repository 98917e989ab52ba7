// The factory presets through the real chain: every preset sounds different
// on pink noise and on a music-like signal, and within a family the
// integrated loudness (libebur128, an independent meter) rises with the
// strength its name promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "presets/factory_presets.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/support/ebur128_reference.h"
#include "tests/support/pink_noise.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

constexpr double kRate = 48000.0;
constexpr int kChunk = 64;

// Stereo pink noise at -18 dBFS RMS.
std::vector<float> PinkNoise(size_t frames, uint32_t seed) {
  test::PinkNoise noise(seed);
  std::vector<float> x(2 * frames);
  noise.Fill(x.data(), int(frames), 1.0f);
  double energy = 0;
  for (const float v : x) energy += double(v) * v;
  const double scale = std::pow(10.0, -18.0 / 20.0) / std::sqrt(energy / double(x.size()));
  for (float& v : x) v = float(v * scale);
  return x;
}

// Programme with the shape of music: a bass line, a three-note chord with
// harmonics, a hi-hat of noise bursts, panned apart, and phrases 12 dB apart
// in level every second.
std::vector<float> MusicLike(size_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  std::vector<float> x(2 * frames);
  const double bass[] = {55.0, 73.42, 82.41, 61.74};
  const double chord[][3] = {{220.0, 277.18, 329.63}, {293.66, 369.99, 440.0}, {329.63, 415.3, 493.88},
                             {246.94, 311.13, 369.99}};
  const double pi2 = 2.0 * std::acos(-1.0);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    const size_t bar = size_t(t * 2.0) % 4;                 // two chords a second
    const double beat = std::fmod(t * 4.0, 1.0);            // four beats a second
    const double phrase = (size_t(t) % 2 == 0) ? 1.0 : 0.25;  // -12 dB every other second
    const double pluck = std::exp(-6.0 * beat);
    const double low = 0.5 * pluck * std::sin(pi2 * bass[bar] * t);
    double mid = 0.0;
    for (const double f : chord[bar])
      for (int h = 1; h <= 4; ++h) mid += 0.06 / h * std::sin(pi2 * f * h * t);
    const double hat = 0.15 * std::exp(-60.0 * std::fmod(t * 8.0, 1.0)) * white(rng);
    x[2 * i] = float(phrase * (low + 0.8 * mid + 0.6 * hat));
    x[2 * i + 1] = float(phrase * (low + 0.6 * mid + 0.9 * hat));
  }
  return x;
}

struct Sound {
  std::vector<float> out[2];
  double lufs[2] = {};
};

// Every factory preset on both signals, the presets spread over a few threads.
const std::vector<Sound>& Sounds() {
  static const std::vector<Sound> sounds = [] {
    const size_t frames = test::FullOrSanitized(size_t(4 * kRate), size_t(kRate / 2));
    const std::vector<float> signals[2] = {PinkNoise(frames, 5), MusicLike(frames, 6)};
    test::PrepareBuild(SelectedBuild());
    std::vector<Sound> result(kFactoryPresetCount);
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next++) < kFactoryPresetCount;) {
        for (int s = 0; s < 2; ++s) {
          test::TestOwner owner;
          owner.params = FactoryPresetAt(i).params;
          owner.Create(kChunk);
          owner.ApplyAll();
          result[i].out[s] = test::ProcessAll(owner.Chain(), signals[s], kChunk);
          result[i].lufs[s] = test::ReferenceIntegratedLoudness(result[i].out[s], kRate);
        }
      }
    };
    std::vector<std::thread> threads;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    return result;
  }();
  return sounds;
}

size_t Index(const std::string& name) {
  const FactoryPreset& preset = FindFactoryPreset(name);
  EXPECT_NE(&preset, &kInvalidFactoryPreset) << name;
  return size_t(&preset - kFactoryPresets.data());
}

TEST(FactoryPresetSound, EveryPresetSoundsDifferentOnEachSignal) {
  const std::vector<Sound>& sounds = Sounds();
  for (int s = 0; s < 2; ++s)
    for (size_t a = 0; a < kFactoryPresetCount; ++a)
      for (size_t b = a + 1; b < kFactoryPresetCount; ++b)
        EXPECT_NE(sounds[a].out[s], sounds[b].out[s])
            << "signal " << s << ": " << FactoryPresetAt(a).info.name << " and " << FactoryPresetAt(b).info.name;
}

// The families in the order of their strength words and numbers; presets of
// one family differ only in strength.
const std::vector<std::vector<const char*>> kStrengthOrders = {
    {"Kalmeric - AC Soft", "Kalmeric - AC", "Kalmeric - AC Loud"},
    {"Kalmeric - All Program", "Kalmeric - All Program Loud"},
    {"Kalmeric - CHR 1", "Kalmeric - CHR 2", "Kalmeric - CHR 3"},
    {"Kalmeric - Classical Purist (6B Only)", "Kalmeric - Classical Purist Leveld (6B Only)",
     "Kalmeric - Classical Leveled (6B Only)"},
    {"Kalmeric - Country Soft", "Kalmeric - Country"},
    {"Kalmeric - Dance - Electro", "Kalmeric - Dance - Electro Loud"},
    {"Kalmeric - Jazz Soft", "Kalmeric - Jazz Hot"},
    {"Kalmeric - Natural", "Kalmeric - Natural loud"},
    {"Kalmeric - Plutonic! 1", "Kalmeric - Plutonic! 2", "Kalmeric - Plutonic! 3", "Kalmeric - Plutonic! 4"},
    {"Kalmeric - Rock", "Kalmeric - Rock hot"},
    {"VD II - NW16 - Classical Purist", "VD II - NW16 - Classical"},
    {"VD II - NW16 - Deep", "VD II - NW16 - Deep & Loud"},
    {"VD II - NW16 - Natural", "VD II - NW16 - High density 1"},
    {"VD II - NW19 - Jazz v1", "VD II - NW 19 - Jazz Exp Thunder 1", "VD II - NW 19 - Jazz Hot v2"},
    {"VD II - NW 19 - Natural", "VD II - NW 19 - the thunder v1",
     "VD II - NW 19 - Pour Tramesk 3 - Exp Thunder - AGC Wide 2 (le bon !)"},
    {"VD III - 3x6 - Classical Soft - High Relief", "VD III - 3x6 - Classical Soft", "VD III - 3x6 - Classical Leveled",
     "VD III - 3x6 - Classical Leveled +"},
    {"VD III - 3x6 - HF V3", "VD III - The SiXX - BIG !!! - HF V3"},
    {"VD IV - 3x6 - Revelation - Country", "VD IV - 3x6 - Revelation - Country - 31-01-24 V2"},
};

TEST(FactoryPresetSound, LoudnessRisesWithStrengthWithinEachFamily) {
  // Half a second under the sanitizers is too short for the AGC to settle;
  // every build gives the same bytes, so the optimised build's run holds.
  if (test::kSanitizerBuild) GTEST_SKIP() << "loudness needs the full-length signals of the optimised build";
  const std::vector<Sound>& sounds = Sounds();
  for (const std::vector<const char*>& family : kStrengthOrders) {
    for (int s = 0; s < 2; ++s) {
      std::string figures;
      for (const char* name : family) figures += std::string(" ") + name + ": " + std::to_string(sounds[Index(name)].lufs[s]);
      std::printf("%s:%s\n", s == 0 ? "pink noise" : "music-like", figures.c_str());
      SCOPED_TRACE("signal " + std::to_string(s) + figures);
      for (size_t k = 1; k < family.size(); ++k)
        EXPECT_GE(sounds[Index(family[k])].lufs[s], sounds[Index(family[k - 1])].lufs[s]) << family[k];
    }
  }
}

}  // namespace
}  // namespace brelvox
