#include "core/date.h"

#include <cstdint>
#include <cstdio>

#include "core/log.h"

namespace brelvox {

namespace {

constexpr int64_t kLastConvertible = 32535215999;  // 3000-12-31 23:59:59 UTC

bool ToSeconds(const std::tm& date, int64_t& seconds) {
  std::tm copy = date;
  const std::time_t converted = std::mktime(&copy);
  if (converted < 0 || converted > kLastConvertible) return false;
  seconds = converted;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Attempt {
  bool matched;
  bool reachedEnd;
};

// One form; each field is stored as soon as it has been read.
Attempt ReadForm(std::string_view text, std::string_view form, std::tm& date) {
  size_t at = 0;
  for (size_t f = 0; f < form.size(); ++f) {
    const char c = form[f];
    if (c == ' ') {
      while (at < text.size() && IsSpace(text[at])) ++at;
      continue;
    }
    if (c != '%') {
      if (at >= text.size()) return {false, true};
      if (Lower(text[at]) != Lower(c)) return {false, false};
      ++at;
      continue;
    }
    const char field = form[++f];
    const int maxDigits = field == 'Y' ? 4 : 2;
    int value = 0;
    int digits = 0;
    while (digits < maxDigits && at < text.size() && IsDigit(text[at])) {
      value = value * 10 + (text[at++] - '0');
      ++digits;
    }
    const bool reachedEnd = at >= text.size();
    auto within = [&](int low, int high) { return digits > 0 && value >= low && value <= high; };
    switch (field) {
      case 'Y':
        if (!within(0, 9999)) return {false, reachedEnd};
        date.tm_year = value - 1900;
        break;
      case 'm':
        if (!within(1, 12)) return {false, reachedEnd};
        date.tm_mon = value - 1;
        break;
      case 'd':
        if (!within(1, 31)) return {false, reachedEnd};
        date.tm_mday = value;
        break;
      case 'H':
        if (!within(0, 23)) return {false, reachedEnd};
        date.tm_hour = value;
        break;
      case 'M':
        if (!within(0, 59)) return {false, reachedEnd};
        date.tm_min = value;
        break;
      default:  // 'S'
        if (!within(0, 60)) return {false, reachedEnd};
        date.tm_sec = value;
        break;
    }
  }
  return {true, at >= text.size()};
}

// The fields mktime reads; equal fields convert alike, so no conversion (and
// no look-up of the machine's time zone, which mktime makes on every call)
// is needed to compare them.
bool SameFields(const std::tm& a, const std::tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_isdst == b.tm_isdst;
}

}  // namespace

bool DatesEqual(const std::tm& a, const std::tm& b) {
  if (SameFields(a, b)) return true;
  int64_t secondsA = 0;
  int64_t secondsB = 0;
  const bool convertsA = ToSeconds(a, secondsA);
  const bool convertsB = ToSeconds(b, secondsB);
  if (!convertsA || !convertsB) return convertsA == convertsB;
  return secondsA == secondsB;
}

bool DateIsUnset(const std::tm& date) {
  int64_t seconds = 0;
  return !ToSeconds(date, seconds);
}

std::string FormatDate(const std::tm& date) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday,
                date.tm_hour, date.tm_min, date.tm_sec);
  return text;
}

void ParseDate(std::string_view text, std::tm& date) {
  date = std::tm{};
  std::string_view rest = text;
  while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
  const Attempt first = ReadForm(rest, "%Y-%m-%dT%H:%M:%SZ", date);
  if (first.matched || ReadForm(rest, "%Y-%m-%d %H:%M:%S", date).matched) return;
  BVX_LOG(kWarn) << "Failed to parse date '" << text << "' failed:1 eof:" << (first.reachedEnd ? 1 : 0);
}

}  // namespace brelvox
