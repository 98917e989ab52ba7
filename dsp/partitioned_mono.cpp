/*
 * Computes a table's partition spectra into a scratch vector, then deals them out by parity.
 */
#include "dsp/partitioned_mono.h"

#include <atomic>
#include <vector>

namespace brelvox {

uint64_t MakeFirPairSpectra(FirSpectrum64* even, FirSpectrum64* odd, int pairs, const float* taps, int count) {
  static std::atomic<uint64_t> last{0};
  std::vector<FirSpectrum64> part(size_t(2 * pairs));
  MakeFirPartSpectra(part.data(), 2 * pairs, taps, count);
  for (int r = 0; r < pairs; ++r) {
    even[r] = part[size_t(2 * r)];
    odd[r] = part[size_t(2 * r + 1)];
  }
  // The old value comes back, so ids start at 1 and differ from a zeroed state's table.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace brelvox
