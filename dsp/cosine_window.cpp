/*
 * Sums cosine harmonics into a window with Eigen arrays; the fixed-size entry points take the term
 * count from their coefficient array's type.
 */
#include "dsp/cosine_window.h"

#include <Eigen/Core>

namespace brelvox {

void CosineSumWindow(double* out, int length, const double* coefficients, int terms) {
  constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
  Eigen::Map<Eigen::ArrayXd> w(out, length);
  w.setConstant(coefficients[0]);
  // Both end points are included, so coefficients {0.5, -0.5} over 185 points give 0 at n = 0 and
  // 184, and 1 at n = 92.
  for (int k = 1; k < terms; ++k)
    w += coefficients[k] * Eigen::ArrayXd::LinSpaced(length, 0.0, kTwoPi * k).cos();
}

namespace {
template <int L, int K>
WindowTable<L> Fill(const double (&coefficients)[K]) {
  WindowTable<L> table;
  CosineSumWindow(table.data(), L, coefficients, K);
  return table;
}
}  // namespace

WindowTable<1001> CosTableFill(const double (&coefficients)[4]) { return Fill<1001>(coefficients); }
WindowTable<185> HilbertWindowA(const double (&coefficients)[2]) { return Fill<185>(coefficients); }
WindowTable<185> HilbertWindowB(const double (&coefficients)[4]) { return Fill<185>(coefficients); }

}  // namespace brelvox
