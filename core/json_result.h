// The result of every step that writes, reads or compares a part of a JSON
// document: success flag, where a failure happened (path), why (message) and
// the failures that were tolerated on the way (details).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace brelvox {

// Failure text, built by stream insertion. Integers are written in decimal,
// floating-point numbers as a standard stream writes them by default (six
// significant digits, trailing zeros dropped: 22000.1, 0.5, 1e-05).
class JsonMessage {
 public:
  JsonMessage& operator<<(std::string_view text) {
    text_.append(text);
    return *this;
  }
  JsonMessage& operator<<(const char* text) { return *this << std::string_view(text); }
  JsonMessage& operator<<(const std::string& text) { return *this << std::string_view(text); }
  JsonMessage& operator<<(char c) {
    text_.push_back(c);
    return *this;
  }
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
  JsonMessage& operator<<(T value) {
    if constexpr (std::is_signed_v<T>)
      return AppendSigned(static_cast<long long>(value));
    else
      return AppendUnsigned(static_cast<unsigned long long>(value));
  }
  JsonMessage& operator<<(double value);

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  void clear() { text_.clear(); }

 private:
  JsonMessage& AppendSigned(long long value);
  JsonMessage& AppendUnsigned(unsigned long long value);

  std::string text_;
};

class CJsonResult {
 public:
  CJsonResult() = default;
  explicit CJsonResult(bool success) : ok(success) {}
  // A failure with no message and no path.
  static CJsonResult Failed() { return CJsonResult(false); }

  CJsonResult(const CJsonResult&) = default;
  CJsonResult& operator=(const CJsonResult&) = default;  // also known as Assign
  // The moved-from result is left successful and empty.
  CJsonResult(CJsonResult&& other) noexcept;
  CJsonResult& operator=(CJsonResult&& other) noexcept;

  // Labels the result with the member that contained it: a failed result gets
  // the component at the end of its path, and so does every direct detail
  // (not the details of details).
  CJsonResult& AddPath(std::string_view component);
  // AddPath with the component "[index]".
  CJsonResult& AddPathIndex(size_t index);

  // Folds other into this: when other failed, this fails too, takes other's
  // path (replacing its own) and appends other's message; other's details are
  // appended in every case.
  CJsonResult& Merge(const CJsonResult& other);
  CJsonResult& Merge(CJsonResult&& other);

  // A failed result becomes a success that keeps a copy of the failure (with
  // its own details) as its last detail; a successful one is left alone.
  // Other names of this operation: DemoteToWarning, DemoteToDetail,
  // DemoteFailure, RaiseIfFailed.
  CJsonResult& KeepFailureAsDetail();

  // The message, then, when the path is not empty, " in " and the path from
  // its outermost component, each later one after a "." unless it starts with
  // "[": "msg in a.b[2]". Details add nothing.
  std::string ToString() const;

  bool ok = true;
  std::vector<std::string> path;  // innermost component first
  JsonMessage message;
  std::vector<CJsonResult> details;
};

}  // namespace brelvox
