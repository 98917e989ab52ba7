#include "core/c_numbers.h"

#include <locale.h>
#include <stdlib.h>

namespace brelvox {
namespace {

// Made once and kept for the process; 0 when it could not be made.
locale_t CNumeric() {
  static const locale_t numeric = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return numeric;
}

}  // namespace

double StrtodC(const char* text, char** end) {
  const locale_t numeric = CNumeric();
  return numeric ? strtod_l(text, end, numeric) : strtod(text, end);
}

float StrtofC(const char* text, char** end) {
  const locale_t numeric = CNumeric();
  return numeric ? strtof_l(text, end, numeric) : strtof(text, end);
}

}  // namespace brelvox
