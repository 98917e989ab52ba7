#include "core/delay_fraction.h"

#include <bit>
#include <limits>

#include "core/log.h"

namespace brelvox {

namespace {

bool Fits(__int128 v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

uint64_t BinaryGcd(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  const int shift = std::countr_zero(a | b);
  a >>= std::countr_zero(a);
  do {
    b >>= std::countr_zero(b);
    if (a > b) {
      const uint64_t t = a;
      a = b;
      b = t;
    }
    b -= a;
  } while (b != 0);
  return a << shift;
}

DelayFraction DelaySamplesAt(int64_t count, int32_t rate) {
  DelayFraction d;
  if (count == 0) return d;
  if (!Fits(count)) {
    d.overflow = true;
    return d;
  }
  d.numerator = static_cast<int32_t>(count);
  d.denominator = rate;
  return d;
}

DelayFraction AddDelay(const DelayFraction& a, const DelayFraction& b) {
  DelayFraction sum = a;
  sum.overflow = a.overflow || b.overflow;
  if (b.numerator == 0) return sum;
  if (a.numerator == 0 && !sum.overflow) {
    sum.numerator = b.numerator;
    sum.denominator = b.denominator;
    return sum;
  }
  if (a.denominator == b.denominator) {
    const __int128 n = __int128(a.numerator) + b.numerator;
    if (!Fits(n)) {
      sum.overflow = true;
      return sum;
    }
    sum.numerator = static_cast<int32_t>(n);
    return sum;
  }
  const uint64_t da = uint64_t(a.denominator), db = uint64_t(b.denominator);
  const uint64_t g = BinaryGcd(da, db);
  const __int128 lcm = __int128(da / g) * db;
  __int128 n = __int128(a.numerator) * (lcm / da) + __int128(b.numerator) * (lcm / db);
  __int128 d = lcm;
  const uint64_t r = BinaryGcd(uint64_t(n < 0 ? -n : n), uint64_t(d));
  if (r > 1) {
    n /= r;
    d /= r;
  }
  if (!Fits(n) || !Fits(d)) {
    sum.overflow = true;
    return sum;
  }
  sum.numerator = static_cast<int32_t>(n);
  sum.denominator = static_cast<int32_t>(d);
  return sum;
}

DelayOutput DelayOutputOf(std::string_view id) {
  if (id == "FM") return kDelayFm;
  if (id == "MPX") return kDelayMpx;
  if (id == "DMPX") return kDelayDmpx;
  return kDelayMain;
}

void LogDelayOverflow(std::string_view id) {
  BVX_LOG(kError) << "Delay estimate for output '" << id << "' overflows; the terms past the overflow are left out";
}

}  // namespace brelvox
