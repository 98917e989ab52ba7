// The high-power clipper's 203- and 501-tap filters by fast convolution
// against their direct forms, the reference: every output within 1e-6 of its
// block's peak of the direct form (both channels), on noise, on the sign
// pattern that makes every product add, and across a change of table, at
// both partition sizes (the 501- and 703-tap tables run 64-frame partitions
// but at N = 48 and 240); the same bytes at every chunk size of one
// partition size; exact silence once the memory has passed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "dsp/hilbert_clipper.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/dsp/dsp_test_util.h"

namespace brelvox {
namespace {

constexpr double kBound = 1e-6;

template <int N>
const HilbertClipperKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kHilbertClipperKernels, SelectedBuild()).template For<N>();
}

// A 203- or 501-tap filter by its direct form's history and its fast
// form's state.
template <int Taps>
struct Filter {
  static constexpr bool kLowpass = Taps == Fir203Coefficients::kCount;
  using Table = std::conditional_t<kLowpass, Fir203Coefficients, FixedHilbertTable>;
  std::conditional_t<kLowpass, Fir203History, Fir501History> history{};
  PartitionedFirStereoState<Taps> state{};
  template <int N>
  void Direct(float* o, const float* i, const Table& t) {
    if constexpr (kLowpass) Kernels<N>().fir203Stereo(o, i, history, t);
    else Kernels<N>().fir501Stereo(o, i, history, t);
  }
  template <int N>
  void Fast(float* o, const float* i, const FirPartSpectra<Taps>& h) {
    if constexpr (kLowpass) Kernels<N>().fir203Partitioned(o, i, state, h);
    else Kernels<N>().fir501Partitioned(o, i, state, h);
  }
};

template <int Taps>
struct TableWithSpectra {
  typename Filter<Taps>::Table taps;
  FirPartSpectra<Taps> spectra;
  explicit TableWithSpectra(const typename Filter<Taps>::Table& t) : taps(t) { SetFirPartSpectra(spectra, t.taps); }
};

// out[2n + ch] = sum t of c[t] x[n - (taps - 1) + t] in double, x zero
// before the start.
template <class Tap>
double Exact(const Tap* c, int taps, const std::vector<float>& x, int n, int ch) {
  double sum = 0.0;
  for (int t = std::max(0, taps - 1 - n); t < taps; ++t) sum += double(c[t]) * double(x[2 * size_t(n - (taps - 1) + t) + ch]);
  return sum;
}

// The largest errors of the fast form in a block over the block's peak of
// the direct form: from the exact sum, and from the direct kernel.
struct Shares {
  double exact = 0.0, kernel = 0.0;
};

// Blocks b of 2N frames: step(b, direct, fast) runs one through both forms,
// exact(b, n, ch) gives the exact output of frame n.
template <int N, class Step, class ExactAt>
Shares WorstShares(size_t blocks, Step&& step, ExactAt&& exact) {
  constexpr int kFloats = 4 * N;
  std::vector<float> direct(kFloats), fast(kFloats);
  Shares worst;
  for (size_t b = 0; b < blocks; ++b) {
    step(b, direct.data(), fast.data());
    double peak = 0.0;
    Shares error;
    for (int i = 0; i < kFloats; ++i) {
      const double e = exact(b, int(b) * 2 * N + i / 2, i % 2);
      peak = std::max(peak, std::fabs(e));
      error.exact = std::max(error.exact, std::fabs(e - double(fast[i])));
      error.kernel = std::max(error.kernel, std::fabs(double(direct[i]) - double(fast[i])));
    }
    EXPECT_GT(peak, 0.0) << "block " << b;
    worst.exact = std::max(worst.exact, error.exact / peak);
    worst.kernel = std::max(worst.kernel, error.kernel / peak);
  }
  return worst;
}

// x through one table's two forms, tables[at(block)] in force.
template <int N, int Taps, class At>
Shares TableShares(const std::vector<float>& x, const std::vector<const TableWithSpectra<Taps>*>& tables, At&& at) {
  constexpr int kFloats = 4 * N;
  auto f = std::make_unique<Filter<Taps>>();
  return WorstShares<N>(
      x.size() / kFloats,
      [&](size_t b, float* direct, float* fast) {
        const TableWithSpectra<Taps>& t = *tables[at(b)];
        f->template Direct<N>(direct, x.data() + kFloats * b, t.taps);
        f->template Fast<N>(fast, x.data() + kFloats * b, t.spectra);
      },
      [&](size_t b, int n, int ch) { return Exact(tables[at(b)]->taps.taps, Taps, x, n, ch); });
}

std::vector<float> Noise(int frames, uint32_t seed) { return test::RandomFloats(2 * size_t(frames), seed); }

// At every Taps-th frame each tap meets the sign of its coefficient (the
// right channel the opposite): the largest output the table can give.
std::vector<float> SignPattern(const float* c, int taps, int frames) {
  std::vector<float> x(2 * size_t(frames));
  for (int m = 0; m < frames; ++m) {
    const float v = c[m % taps] < 0.0f ? -0.9f : 0.9f;
    x[2 * size_t(m)] = v;
    x[2 * size_t(m) + 1] = -v;
  }
  return x;
}

// A random table of the direct form's symmetry (fold 1 or -1).
template <class Table>
Table RandomTable(uint32_t seed, int fold) {
  Table t;
  constexpr int kCount = Table::kCount;
  const std::vector<float> r = test::RandomFloats(kCount, seed, -0.2f, 0.2f);
  for (int i = 0; i < kCount; ++i) t.taps[i] = i <= kCount / 2 ? r[i] : fold * r[kCount - 1 - i];
  if (fold < 0) t.taps[kCount / 2] = 0.0f;
  return t;
}

constexpr int kFrames = 40 * 256;  // past the longest table many times over

// The stored tables are checked against the direct kernel as well (the
// float kernel's own rounding, up to about 1e-6 of the peak on a random
// table, would leave no room there).
template <int N, int Taps>
void CheckTables(const char* name, const std::vector<TableWithSpectra<Taps>>& tables, size_t stored, Shares& seen) {
  test::AudioThreadFpMode fp;
  const auto check = [&](const Shares& worst, bool storedOnly, const std::string& what) {
    EXPECT_LE(worst.exact, kBound) << name << ", " << what << ", N = " << N;
    if (storedOnly) {
      EXPECT_LE(worst.kernel, kBound) << name << ", " << what << ", N = " << N << ", from the kernel";
      seen.kernel = std::max(seen.kernel, worst.kernel);
    }
    seen.exact = std::max(seen.exact, worst.exact);
  };
  for (size_t i = 0; i < tables.size(); ++i) {
    const TableWithSpectra<Taps>* t = &tables[i];
    struct Signal {
      const char* name;
      std::vector<float> x;
    };
    for (const Signal& s : {Signal{"noise", Noise(kFrames, 11 + uint32_t(i))},
                            Signal{"sign pattern", SignPattern(t->taps.taps, Taps, kFrames)}})
      check(TableShares<N, Taps>(s.x, {t}, [](size_t) { return 0; }), i < stored,
            "table " + std::to_string(i) + ", " + s.name);
  }
  // A change of table every few blocks: the new spectra meet the windows in
  // the line, as the new taps meet the history in the direct form. Over every
  // table against the exact sum, and over the stored ones (where there are
  // two) against the direct kernel too.
  const auto changing = [&](size_t count, bool storedOnly, const char* what) {
    std::vector<const TableWithSpectra<Taps>*> some;
    for (size_t i = 0; i < count; ++i) some.push_back(&tables[i]);
    check(TableShares<N, Taps>(Noise(kFrames, 40), some, [&](size_t b) { return int((b / 5) % some.size()); }),
          storedOnly, what);
  };
  changing(tables.size(), false, "tables changed");
  if (stored > 1) changing(stored, true, "stored tables changed");
}

struct Tables {
  std::vector<TableWithSpectra<203>> lowpass;
  std::vector<TableWithSpectra<501>> hilbert;
  Tables() {
    for (int role = 0; role < kClipperLowpassCount; ++role)
      lowpass.emplace_back(ClipperLowpassTable(static_cast<ClipperLowpass>(role)));
    lowpass.emplace_back(RandomTable<Fir203Coefficients>(5, 1));
    hilbert.emplace_back(StoredFixedHilbertTable());
    hilbert.emplace_back(RandomTable<FixedHilbertTable>(6, -1));
  }
};

template <int N>
void CheckChunkSize(const Tables& t, Shares& worst) {
  CheckTables<N, 203>("203 taps", t.lowpass, kClipperLowpassCount, worst);
  CheckTables<N, 501>("501 taps", t.hilbert, 1, worst);
}

TEST(PartitionedFir, OutputsStayWithinAMillionthOfTheBlockPeakOfTheDirectForm) {
  const auto t = std::make_unique<Tables>();
  Shares worst;
  CheckChunkSize<32>(*t, worst);
  CheckChunkSize<48>(*t, worst);
  CheckChunkSize<64>(*t, worst);
  CheckChunkSize<240>(*t, worst);
  CheckChunkSize<256>(*t, worst);
  std::printf("worst error over the block's peak: %.3g from the exact sum, %.3g from the direct kernel\n", worst.exact,
              worst.kernel);
}

// The stored transformer followed by a low-pass, as one table by fast
// convolution, against the two direct forms in turn and the exact sum of
// the table of both.
template <int N>
void CheckCascade(const Fir203Coefficients& lowpass, Shares& seen) {
  test::AudioThreadFpMode fp;
  constexpr int kFloats = 4 * N;
  constexpr int kTaps = kFixedHilbertLowpassTaps;
  const FixedHilbertTable& hilbert = StoredFixedHilbertTable();
  auto spectra = std::make_unique<FixedHilbertBandSpectra>();
  HilbertSpectraAssign(*spectra, hilbert, lowpass);
  std::vector<double> both(kTaps, 0.0);
  std::vector<float> signs(kTaps);
  for (int i = 0; i < FixedHilbertTable::kCount; ++i)
    for (int j = 0; j < Fir203Coefficients::kCount; ++j) both[i + j] += double(hilbert.taps[i]) * lowpass.taps[j];
  for (int t = 0; t < kTaps; ++t) signs[t] = float(both[t]);
  struct Signal {
    const char* name;
    std::vector<float> x;
  };
  for (const Signal& s : {Signal{"noise", Noise(kFrames, 51)}, Signal{"sign pattern", SignPattern(signs.data(), kTaps, kFrames)}}) {
    auto direct501 = std::make_unique<Fir501History>();
    auto direct203 = std::make_unique<Fir203History>();
    auto state = std::make_unique<FixedHilbertLowpassState>();
    *direct501 = {};
    *direct203 = {};
    *state = {};
    const Shares worst = WorstShares<N>(
        s.x.size() / kFloats,
        [&](size_t b, float* direct, float* fast) {
          const float* in = s.x.data() + kFloats * b;
          Kernels<N>().fir501Stereo(direct, in, *direct501, hilbert);
          Kernels<N>().fir203Stereo(direct, direct, *direct203, lowpass);
          Kernels<N>().fixedHilbertLowpass(fast, in, *state, *spectra);
        },
        [&](size_t, int n, int ch) { return Exact(both.data(), kTaps, s.x, n, ch); });
    EXPECT_LE(worst.exact, kBound) << s.name << ", N = " << N;
    EXPECT_LE(worst.kernel, kBound) << s.name << ", N = " << N << ", from the kernels";
    seen.exact = std::max(seen.exact, worst.exact);
    seen.kernel = std::max(seen.kernel, worst.kernel);
  }
}

TEST(PartitionedFir, TransformerAndLowpassAsOneTableStayWithinTheBound) {
  Shares worst;
  for (ClipperLowpass role : {ClipperLowpass::k7800Hz, ClipperLowpass::k1300Hz}) {
    CheckCascade<32>(ClipperLowpassTable(role), worst);
    CheckCascade<48>(ClipperLowpassTable(role), worst);
    CheckCascade<256>(ClipperLowpassTable(role), worst);
  }
  std::printf("worst error over the block's peak: %.3g from the exact sum, %.3g from the direct kernels\n", worst.exact,
              worst.kernel);
}

// The fast form's output at chunk size N, blocks of 2N frames.
template <int N>
std::vector<float> Stream501(const std::vector<float>& x, const Fir501Spectra& h) {
  test::AudioThreadFpMode fp;
  auto st = std::make_unique<Fir501State>();
  *st = {};
  std::vector<float> y(x.size());
  for (size_t at = 0; at + 4 * N <= x.size(); at += 4 * N) Kernels<N>().fir501Partitioned(&y[at], &x[at], *st, h);
  return y;
}

TEST(PartitionedFir, SameBytesAtEveryChunkSizeOfOnePartitionSize) {
  const auto t = std::make_unique<TableWithSpectra<501>>(StoredFixedHilbertTable());
  const std::vector<float> x = Noise(2 * 7680, 21);  // a whole number of blocks at each N
  const std::vector<float> y48 = Stream501<48>(x, t->spectra);
  const std::vector<float> y32 = Stream501<32>(x, t->spectra);
  for (const auto& [n, y, same] : {std::tuple{240, Stream501<240>(x, t->spectra), &y48},
                                   std::tuple{64, Stream501<64>(x, t->spectra), &y32},
                                   std::tuple{256, Stream501<256>(x, t->spectra), &y32}})
    EXPECT_EQ(0, std::memcmp(y.data(), same->data(), sizeof(float) * y.size())) << "N = " << n;
}

// Noise, then silence: parts x P frames after the sub-block of the last
// non-zero frame the output is exactly zero, and every spectrum in the line
// is zero.
template <int kN>
void CheckSilenceAfterTheMemory() {
  test::AudioThreadFpMode fp;
  const auto t = std::make_unique<TableWithSpectra<501>>(StoredFixedHilbertTable());
  constexpr int kFloats = 4 * kN;
  constexpr int kP = FirPartitionFor<2 * kN, FixedHilbertTable::kCount>;
  constexpr int kMemory = FirPartCount(FixedHilbertTable::kCount, kP) * kP;  // frames
  auto st = std::make_unique<Fir501State>();
  *st = {};
  const std::vector<float> noise = Noise(20 * 2 * kN, 31);
  std::vector<float> y(kFloats);
  for (size_t at = 0; at < noise.size(); at += kFloats) Kernels<kN>().fir501Partitioned(y.data(), &noise[at], *st, t->spectra);
  const std::vector<float> zero(kFloats, 0.0f);
  bool lastSubBlockNonZero = false;
  for (int start = 0; start < kMemory + 4 * 2 * kN; start += 2 * kN) {
    Kernels<kN>().fir501Partitioned(y.data(), zero.data(), *st, t->spectra);
    for (int n = 0; n < 2 * kN; ++n) {
      const int frame = start + n;  // after the last input frame
      const bool zeroFrame = y[2 * n] == 0.0f && y[2 * n + 1] == 0.0f;
      if (frame >= kMemory - kP && frame < kMemory) lastSubBlockNonZero |= !zeroFrame;
      if (frame >= kMemory) {
        ASSERT_TRUE(zeroFrame) << "frame " << frame << " after the input";
      }
    }
  }
  EXPECT_TRUE(lastSubBlockNonZero) << "the memory is shorter than parts sub-blocks, N = " << kN;
  for (const FirSpectrum128& s : st->wide)
    for (int k = 0; k < kFirWideTransform; ++k) {
      ASSERT_TRUE(s.re[k] == 0.0f && s.im[k] == 0.0f) << k << ", N = " << kN;
    }
}

TEST(PartitionedFir, SilenceIsExactOnceTheMemoryHasPassed) {
  CheckSilenceAfterTheMemory<32>();   // 64-frame partitions
  CheckSilenceAfterTheMemory<48>();   // 32-frame partitions
}

}  // namespace
}  // namespace brelvox
