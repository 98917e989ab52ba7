// An exact delay in seconds: a numerator and a denominator. Sums are exact:
// equal denominators add their numerators; others meet at the least common
// multiple and the sum is reduced. A sum whose numerator or denominator does
// not fit the 32-bit result is refused: the sum keeps its value before that
// term and its overflow flag is raised.
#pragma once

#include <cstdint>
#include <string_view>

namespace brelvox {

struct DelayFraction {
  int32_t numerator = 0;
  int32_t denominator = 1;
  bool overflow = false;  // a term was refused

  double Seconds() const { return double(numerator) / double(denominator); }
  // The 64-bit form: numerator in the low half, denominator in the high half.
  uint64_t Packed() const {
    return uint64_t(uint32_t(numerator)) | (uint64_t(uint32_t(denominator)) << 32);
  }
};

// count samples at rate (96000 or 192000) as a fraction.
DelayFraction DelaySamplesAt(int64_t count, int32_t rate);
// a + b, exact; see above.
DelayFraction AddDelay(const DelayFraction& a, const DelayFraction& b);
// Greatest common divisor of two non-negative values (Stein's method); gcd(0, 0) = 0.
uint64_t BinaryGcd(uint64_t a, uint64_t b);

}  // namespace brelvox

namespace brelvox {
// The auxiliary output ids, compared byte for byte; any other text is the main output.
enum DelayOutput : int { kDelayMain, kDelayFm, kDelayMpx, kDelayDmpx };
DelayOutput DelayOutputOf(std::string_view id);
// Logs the refused sum of an estimate for the output id (update side).
void LogDelayOverflow(std::string_view id);
}  // namespace brelvox
