// Symmetric cosine-sum windows of period L - 1:
// w[n] = c0 + c1 cos(2 pi n/(L-1)) + c2 cos(4 pi n/(L-1)) + ..., in doubles.
// Design-time code of the Hilbert designers and the high-band tables.
#pragma once

#include <array>

namespace brelvox {

// Every entry starts at c0; the harmonics k = 1 .. terms-1 are added in
// ascending order, each over phases running evenly from 0 to exactly 2 pi k.
void CosineSumWindow(double* out, int length, const double* coefficients, int terms);

template <int L>
using WindowTable = std::array<double, L>;

// 1001 points, four terms (Blackman-Harris, Blackman-Nuttall lists).
WindowTable<1001> CosTableFill(const double (&coefficients)[4]);
// 185 points, two terms (Hann, Hamming).
WindowTable<185> HilbertWindowA(const double (&coefficients)[2]);
// 185 points, four terms.
WindowTable<185> HilbertWindowB(const double (&coefficients)[4]);

}  // namespace brelvox
