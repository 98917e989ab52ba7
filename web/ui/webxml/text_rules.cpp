// Texts of titles and counts.
#include <charconv>
#include <limits>

#include "web/ui/vars/vars_error.h"
#include "web/ui/webxml/builders.h"

namespace brelvox::webxml {
namespace {

void ReplaceAll(std::string& text, std::string_view what, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

// Accepts one optional sign and then digits only, with no spaces or trailing text; out is written
// only on success.
bool ParseDecimal(const std::string& text, int64_t& out) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t magnitude = 0;
  // The unsigned parse takes no sign of its own, so "+-5" fails here.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  // A negative value may be one larger in magnitude, which lets -9223372036854775808 through.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  if (magnitude > limit) return false;
  // Negating while still unsigned avoids signed overflow at the minimum value.
  out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  return true;
}

// %NUM% is one-based and %IDX% zero-based: index 0 gives 1 and 0.
std::string ReplaceNumIdx(const std::string& text, int64_t index) {
  std::string out = text;
  ReplaceAll(out, "%NUM%", std::to_string(index + 1));
  ReplaceAll(out, "%IDX%", std::to_string(index));
  return out;
}

// Adds offsets to the index: with index 2, "%IDX+3%" becomes "5".
std::string ExpandBlocTitle(const std::string& title, int64_t index) {
  std::string out = ReplaceNumIdx(title, index);
  // Every "%IDX+" digits "%" of the text, left to right without overlap.
  std::vector<std::string> matches;
  static constexpr std::string_view kHead = "%IDX+";
  for (size_t at = out.find(kHead); at != std::string::npos;) {
    size_t end = at + kHead.size();
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    // Without a digit and a closing percent sign the text stays as it is.
    if (end > at + kHead.size() && end < out.size() && out[end] == '%') {
      matches.push_back(out.substr(at, end + 1 - at));
      // The closing percent sign is consumed, so "%IDX+1%IDX+2%" yields one match.
      at = out.find(kHead, end + 1);
    } else {
      at = out.find(kHead, at + 1);
    }
  }
  for (const auto& m : matches) {
    const std::string digits = m.substr(kHead.size(), m.size() - kHead.size() - 1);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Bounding n first keeps index + n within int64_t; a negative index needs no extra room.
    if (ec != std::errc() || n > uint64_t(std::numeric_limits<int64_t>::max() - (index > 0 ? index : 0)))
      throw vars::VarsError("%IDX+#% needs a number after + : value out of range");
    (void)end;
    // A repeated placeholder has one entry per occurrence, so replacing the first hit each time
    // reaches them all.
    if (size_t at = out.find(m); at != std::string::npos)
      out.replace(at, m.size(), std::to_string(index + int64_t(n)));
  }
  return out;
}

}  // namespace brelvox::webxml
