/*
 * Carries a failure outwards through nested steps. Each level adds its own name with AddPath, so
 * path grows from the innermost component and ToString walks it backwards. Merge folds the result
 * of a part into that of the whole, while KeepFailureAsDetail turns a failure into a success that
 * still records it. Details receive path components even when the result itself succeeded, so
 * tolerated failures stay locatable.
 */
#include "core/json_result.h"

#include <charconv>
#include <utility>

namespace brelvox {

// As printf's %g in the "C" locale, whatever locale the host has set.
JsonMessage& JsonMessage::operator<<(double value) {
  // Six significant digits with sign, point and exponent fit well within 32 characters, so the
  // error code is not looked at.
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6).ptr;
  text_.append(buffer, end);
  return *this;
}

JsonMessage& JsonMessage::AppendSigned(long long value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  text_.append(buffer, end);
  return *this;
}

JsonMessage& JsonMessage::AppendUnsigned(unsigned long long value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  text_.append(buffer, end);
  return *this;
}

// A defaulted move would leave ok as it was; the exchange resets it to true along with emptying
// the rest.
CJsonResult::CJsonResult(CJsonResult&& other) noexcept
    : ok(std::exchange(other.ok, true)),
      path(std::exchange(other.path, {})),
      message(std::exchange(other.message, {})),
      details(std::exchange(other.details, {})) {}

CJsonResult& CJsonResult::operator=(CJsonResult&& other) noexcept {
  if (this != &other) {
    ok = std::exchange(other.ok, true);
    path = std::exchange(other.path, {});
    message = std::exchange(other.message, {});
    details = std::exchange(other.details, {});
  }
  return *this;
}

CJsonResult& CJsonResult::AddPath(std::string_view component) {
  if (!ok) path.emplace_back(component);
  for (CJsonResult& detail : details) detail.path.emplace_back(component);
  return *this;
}

CJsonResult& CJsonResult::AddPathIndex(size_t index) {
  char buffer[24];
  buffer[0] = '[';
  // One place is held back for the closing bracket.
  char* end = std::to_chars(buffer + 1, buffer + sizeof buffer - 1, index).ptr;
  *end++ = ']';
  return AddPath(std::string_view(buffer, end - buffer));
}

CJsonResult& CJsonResult::Merge(const CJsonResult& other) {
  if (!other.ok) {
    ok = false;
    path = other.path;
    // Messages join without a separator while the path is replaced: "x" merged with a failed "y"
    // reads "xy" at the path of "y".
    message << other.message.str();
  }
  details.insert(details.end(), other.details.begin(), other.details.end());
  return *this;
}

CJsonResult& CJsonResult::Merge(CJsonResult&& other) {
  if (!other.ok) {
    ok = false;
    path = std::move(other.path);
    message << other.message.str();
  }
  // An empty list takes over the whole vector; otherwise the elements are moved one by one behind
  // the existing ones, keeping their order.
  if (details.empty()) {
    details = std::move(other.details);
  } else {
    for (CJsonResult& detail : other.details) details.push_back(std::move(detail));
  }
  other.details.clear();
  return *this;
}

CJsonResult& CJsonResult::KeepFailureAsDetail() {
  if (ok) return *this;
  // The copy is complete before details changes. Earlier details stay in the list as well as
  // inside the copy: [d] becomes [d, failure with [d]].
  CJsonResult copy(*this);
  details.push_back(std::move(copy));
  ok = true;
  message.clear();
  path.clear();
  return *this;
}

std::string CJsonResult::ToString() const {
  std::string text = message.str();
  if (path.empty()) return text;
  text += " in ";
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    // The path {"[2]", "b", "a"} prints as a.b[2]; an empty component still gets its dot.
    if (it != path.rbegin() && (it->empty() || (*it)[0] != '[')) text += '.';
    text += *it;
  }
  return text;
}

}  // namespace brelvox
