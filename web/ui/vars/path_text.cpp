/*
 * Cuts, joins, trims and converts the short texts that var paths are made of. SplitText keeps
 * empty pieces, so JoinText with the same separator restores the original text. The functions
 * share no state, and the strings they return own their characters, so they outlive the views
 * passed in.
 */
#include "web/ui/vars/path_text.h"

#include <charconv>

namespace brelvox::vars {

std::vector<std::string> SplitText(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  for (;;) {
    size_t at = text.find(separator, begin);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(begin));
      return pieces;
    }
    pieces.emplace_back(text.substr(begin, at - begin));
    begin = at + 1;
  }
}

std::string JoinText(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) text += separator;
    text += pieces[i];
  }
  return text;
}

std::optional<int32_t> DecimalInteger(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so the plus is removed first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing characters as in "12a", and the error code rejects values out
  // of range such as 2147483648.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string TrimText(std::string_view text) {
  const char* blanks = " \t\n\r";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(blanks) - begin + 1));
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text would match without moving forward, and the loop would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t begin = 0;
  // The search resumes behind the match in the source text, so replacements are not searched
  // again.
  for (size_t at; (at = text.find(from, begin)) != std::string_view::npos; begin = at + from.size()) {
    out.append(text.substr(begin, at - begin));
    out.append(to);
  }
  out.append(text.substr(begin));
  return out;
}

}  // namespace brelvox::vars
