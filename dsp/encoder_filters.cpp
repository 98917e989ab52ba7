// Designs of the encoder's fixed tables. Both are linear-phase least-squares
// designs on a frequency grid, with the taps that the tables are known by
// held fixed (the remaining taps are solved for):
//
// - Hilbert transformer, 301 taps at 192 kHz: amplitude
//   A(w) = 2 sum_k b_k sin(k w), b_k = h[150 + k]; one solve over the whole
//   band: A = 1 on 2000 points from 535 Hz to 90 kHz (weight 1); from 90 kHz
//   to 96 kHz on 200 points a target of 0.98 to 93 kHz falling as a raised
//   cosine to 0 at 96 kHz (weight 3); and -7.2 dB at 200 Hz, -1.0 dB at
//   500 Hz, -0.014 dB at 15 kHz (weight 100 each). The lower edge sets the
//   roll-off. Within +-0.27 dB from 700 Hz to 90 kHz, at most 0.986 from
//   90 kHz to 96 kHz. Without the upper band the fit leaves 90 to 96 kHz
//   free and the gain there rises to +96 dB, which lifts the interpolation
//   images of the difference signal near 96 kHz into 57 +- f kHz.
// - Output low-pass, 111 taps at 96 kHz: A(w) = a_0 + 2 sum_k a_k cos(k w),
//   a_k = h[55 + k]; 1 on 200 points up to 16.5 kHz, 0 on 400 points from
//   22 kHz to 48 kHz weighted 65 times, refined by 100 Lawson reweightings
//   (w <- w |e|, normalised) towards equal ripple: within +-0.001 dB to
//   16.5 kHz, -9.0 dB at 19 kHz, more than 112 dB down from 22 kHz.
//
// Every solve is a Householder QR of the weighted grid, in double; the taps
// are rounded to float at the end, so the design is the same on every run.
#include "dsp/encoder_filters.h"

#include <Eigen/Dense>
#include <cmath>
#include <utility>
#include <vector>

#include "dsp/stored_filter_tables.h"

namespace brelvox {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Pin {
  int index;  // coefficient index in the grid basis
  double value;
};

// Minimises sum_i (s_i (B_i x - d_i))^2 over the coefficients not pinned.
Eigen::VectorXd PinnedLeastSquares(const Eigen::MatrixXd& basis, const Eigen::VectorXd& desired,
                                   const Eigen::VectorXd& scale, const std::vector<Pin>& pins) {
  const Eigen::Index count = basis.cols();
  std::vector<bool> pinned(static_cast<size_t>(count), false);
  Eigen::VectorXd x = Eigen::VectorXd::Zero(count);
  for (const Pin& p : pins) {
    pinned[static_cast<size_t>(p.index)] = true;
    x[p.index] = p.value;
  }
  std::vector<Eigen::Index> free;
  for (Eigen::Index k = 0; k < count; ++k)
    if (!pinned[static_cast<size_t>(k)]) free.push_back(k);
  const Eigen::VectorXd rhs = scale.cwiseProduct(desired - basis * x);
  Eigen::MatrixXd a(basis.rows(), static_cast<Eigen::Index>(free.size()));
  for (size_t j = 0; j < free.size(); ++j) a.col(static_cast<Eigen::Index>(j)) = scale.cwiseProduct(basis.col(free[j]));
  const Eigen::VectorXd solved = a.householderQr().solve(rhs);
  for (size_t j = 0; j < free.size(); ++j) x[free[j]] = solved[static_cast<Eigen::Index>(j)];
  return x;
}

// Evenly spaced frequencies from low to high, count of them.
std::vector<double> Grid(double low, double high, int count) {
  std::vector<double> f(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) f[static_cast<size_t>(i)] = low + (high - low) * i / (count - 1);
  return f;
}

}  // namespace

HilbertTaps301 DesignHilbertTaps301() {
  constexpr int kHalf = kHilbert301Delay;
  constexpr double kRate = 192000.0;
  constexpr double kPassEdge = 90000.0;
  constexpr double kTaperStart = 93000.0;
  constexpr double kNyquist = kRate / 2.0;
  constexpr double kUpperLevel = 0.98;
  constexpr double kUpperWeight = 3.0;
  constexpr double kAnchorWeight = 100.0;
  constexpr int kUpperPoints = 200;
  struct Row {
    double frequency, desired, weight;
  };
  std::vector<Row> grid;
  for (double f : Grid(535.0, kPassEdge, 2000)) grid.push_back({f, 1.0, 1.0});
  for (int i = 1; i <= kUpperPoints; ++i) {
    const double f = kPassEdge + (kNyquist - kPassEdge) * i / kUpperPoints;
    const double u = f <= kTaperStart ? 0.0 : (f - kTaperStart) / (kNyquist - kTaperStart);
    grid.push_back({f, kUpperLevel * 0.5 * (1.0 + std::cos(kPi * u)), kUpperWeight});
  }
  for (const auto& [f, db] : {std::pair{200.0, -7.2}, std::pair{500.0, -1.0}, std::pair{15000.0, -0.014}})
    grid.push_back({f, std::pow(10.0, db / 20.0), kAnchorWeight});
  const auto rows = static_cast<Eigen::Index>(grid.size());
  Eigen::MatrixXd basis(rows, kHalf);
  Eigen::VectorXd desired(rows), weight(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    const Row& r = grid[static_cast<size_t>(i)];
    for (int k = 1; k <= kHalf; ++k) basis(i, k - 1) = 2.0 * std::sin(k * 2.0 * kPi * r.frequency / kRate);
    desired[i] = r.desired;
    weight[i] = r.weight;
  }
  // h[151] .. h[155] and h[300] as the table is known by.
  const std::vector<Pin> pins = {{0, 0.6364623308181763},   {1, 0.0007117705536074936}, {2, 0.21155031025409698},
                                 {3, 0.0011276466539129615}, {4, 0.12588554620742798},   {kHalf - 1, 0.008338515646755695}};
  const Eigen::VectorXd b = PinnedLeastSquares(basis, desired, weight, pins);
  HilbertTaps301 taps{};
  for (int k = 1; k <= kHalf; ++k) {
    const float v = static_cast<float>(b[k - 1]);
    taps.h[kHalf + k] = v;
    taps.h[kHalf - k] = -v;
  }
  return taps;
}

OutputLowpassTaps111 DesignOutputLowpassTaps111() {
  constexpr int kHalf = kOutputLowpassDelay;
  constexpr double kRate = 96000.0;
  constexpr double kStopWeight = 65.0;
  constexpr int kReweightings = 100;
  const std::vector<double> pass = Grid(0.0, 16500.0, 200);
  const std::vector<double> stop = Grid(22000.0, 48000.0, 400);
  const auto passRows = static_cast<Eigen::Index>(pass.size());
  const auto rows = passRows + static_cast<Eigen::Index>(stop.size());
  Eigen::MatrixXd basis(rows, kHalf + 1);
  Eigen::VectorXd desired(rows), weight(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    const bool inPass = i < passRows;
    const double frequency = inPass ? pass[static_cast<size_t>(i)] : stop[static_cast<size_t>(i - passRows)];
    basis(i, 0) = 1.0;
    for (int k = 1; k <= kHalf; ++k) basis(i, k) = 2.0 * std::cos(k * 2.0 * kPi * frequency / kRate);
    desired[i] = inPass ? 1.0 : 0.0;
    weight[i] = inPass ? 1.0 : kStopWeight;
  }
  // The centre, its two neighbours on each side and the end taps as known.
  const std::vector<Pin> pins = {
      {0, 0.3896375596523285}, {1, 0.2989734709262848}, {2, 0.10119418054819107}, {kHalf, 0.000009347379091195762}};
  Eigen::VectorXd lawson = Eigen::VectorXd::Ones(rows);
  Eigen::VectorXd a;
  for (int it = 0; it < kReweightings; ++it) {
    a = PinnedLeastSquares(basis, desired, lawson.cwiseProduct(weight), pins);
    const Eigen::VectorXd error = weight.cwiseProduct((basis * a - desired).cwiseAbs());
    lawson = lawson.cwiseProduct(error);
    lawson /= lawson.sum();
  }
  OutputLowpassTaps111 taps{};
  for (int k = 0; k <= kHalf; ++k) taps.h[kHalf + k] = taps.h[kHalf - k] = static_cast<float>(a[k]);
  return taps;
}

const HilbertTaps301& EncoderHilbertTaps() { return kStoredHilbertTaps301; }

const OutputLowpassTaps111& EncoderOutputLowpassTaps() { return kStoredOutputLowpassTaps111; }

}  // namespace brelvox
