/*
 * Formats log lines with printf-like verbs and connects the web server to the library's logger in
 * both directions. Outgoing lines pass through FormatLogText, which lets each LogArg append
 * itself, and end in WebLogWrite. Incoming records arrive at PLOG_CustomLog with a handle and are
 * forwarded to the logger registered under it. The handle table is shared by all threads and
 * guarded by its own mutex.
 */
#include "web/server/web_log.h"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "brelvoxa.h"

namespace brelvox::web {
namespace {

void AppendHex(std::string& out, uint64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  out.append(digits, end);
}

void AppendHexBytes(std::string& out, std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7f) {
          // Room for a backslash, "x", two digits and the terminator.
          char escape[5];
          std::snprintf(escape, sizeof escape, "\\x%02x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void LogArg::AppendDefault(std::string& out) const {
  switch (kind_) {
    case Kind::kText: out += text_; break;
    case Kind::kSigned: out += std::to_string(signed_); break;
    case Kind::kUnsigned: out += std::to_string(unsigned_); break;
    // The constructor keeps a flag as 0 or 1 in unsigned_.
    case Kind::kBool: out += unsigned_ ? "true" : "false"; break;
    case Kind::kPointer:
      if (!pointer_) {
        out += "<nil>";
      } else {
        out += "0x";
        AppendHex(out, reinterpret_cast<uintptr_t>(pointer_));
      }
      break;
    case Kind::kTextList: {
      out += '[';
      // For this kind pointer_ holds the address of the caller's vector, which must outlive the
      // argument.
      const auto& list = *static_cast<const std::vector<std::string>*>(pointer_);
      for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ' ';
        out += list[i];
      }
      out += ']';
      break;
    }
    case Kind::kObject: out += text_of_(pointer_); break;
  }
}

// Verbs with a special form for this kind return early; a break leads to the default form at the
// end. So "%q" on a number prints the plain number, while an unknown verb wraps the default form,
// as in "%!z(5)".
void LogArg::Append(std::string& out, char verb, bool sharp) const {
  switch (verb) {
    case 'q':
      if (kind_ == Kind::kText) return AppendQuoted(out, text_);
      if (kind_ == Kind::kObject) return AppendQuoted(out, text_of_(pointer_));
      break;
    case 'x':
      if (kind_ == Kind::kText) return AppendHexBytes(out, text_);
      if (kind_ == Kind::kUnsigned) return AppendHex(out, unsigned_);
      if (kind_ == Kind::kSigned) {
        if (signed_ < 0) out += '-';
        // Negating in unsigned arithmetic also covers the smallest int64_t, whose signed negation
        // would overflow; -255 gives "-ff".
        return AppendHex(out, signed_ < 0 ? 0 - static_cast<uint64_t>(signed_) : static_cast<uint64_t>(signed_));
      }
      break;
    case 'v':
      if (sharp) {
        if (kind_ == Kind::kText) return AppendQuoted(out, text_);
        // literal_of_ is null for types without Literal(), which then fall through to their
        // String() form.
        if (kind_ == Kind::kObject && literal_of_) {
          out += literal_of_(pointer_);
          return;
        }
      }
      break;
    case 's':
    case 'd':
    case 'p':
    case 'w': break;
    default:
      out += "%!";
      out += verb;
      out += '(';
      AppendDefault(out);
      out += ')';
      return;
  }
  AppendDefault(out);
}

// Makes one pass over the format, taking one argument per verb. Mismatches never throw but show up
// in the line: "%d" without arguments gives "%!d(MISSING)", and "%v" with 1, 2 and 3 gives
// "1%!(EXTRA 2, 3)".
std::string FormatLogText(std::string_view format, std::span<const LogArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone "%" at the very end has no verb and is copied as text.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    bool sharp = false;
    char verb = format[++i];
    if (verb == '#' && i + 1 < format.size()) {
      sharp = true;
      verb = format[++i];
    }
    // Handled before the argument check, because "%%" consumes no argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    args[next++].Append(out, verb, sharp);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t i = next; i < args.size(); ++i) {
      if (i > next) out += ", ";
      args[i].Append(out, 'v', false);
    }
    out += ')';
  }
  return out;
}

int32_t WebLogLevel() { return plog_getseverity(); }

void WebLogWrite(int32_t severity, const std::string& text) { plog_any(severity, text.data(), text.size()); }

namespace {

// Registered loggers by handle; lock guards both the counter and the table.
struct CustomLoggers {
  std::mutex lock;
  uintptr_t last = 0;
  std::unordered_map<uintptr_t, std::shared_ptr<CustomLogger>> table;
};

CustomLoggers& Loggers() {
  static CustomLoggers* loggers = new CustomLoggers;  // outlives every static user
  return *loggers;
}

}  // namespace

uintptr_t RegisterCustomLogger(std::shared_ptr<CustomLogger> logger) {
  CustomLoggers& loggers = Loggers();
  std::lock_guard<std::mutex> guard(loggers.lock);
  // Incremented before use, so the first handle is 1 and 0 stays free.
  const uintptr_t handle = ++loggers.last;
  loggers.table.emplace(handle, std::move(logger));
  return handle;
}

}  // namespace brelvox::web

extern "C" void PLOG_CustomLog(uintptr_t handle, int32_t severity, const char* text) {
  using namespace brelvox::web;
  std::shared_ptr<CustomLogger> logger;
  {
    CustomLoggers& loggers = Loggers();
    std::lock_guard<std::mutex> guard(loggers.lock);
    auto found = loggers.table.find(handle);
    if (found == loggers.table.end()) return;
    // Copying the shared pointer keeps the logger alive after the lock is released. Log then runs
    // unlocked, so it may itself register or close a logger without deadlock, and it may still be
    // running when a concurrent close returns.
    logger = found->second;
  }
  // Called through a C interface, so no exception may escape.
  try {
    logger->Log(severity, std::string(text ? text : "(null)"));
  } catch (...) {
    // A logger that fails loses its record; the caller is a logging path.
  }
}

extern "C" void PLOG_CustomLog_Close(uintptr_t handle) {
  using namespace brelvox::web;
  // Declared before the guard so that it is destroyed after it: if this is the last reference, the
  // logger's destructor runs with the mutex already released.
  std::shared_ptr<CustomLogger> logger;
  CustomLoggers& loggers = Loggers();
  std::lock_guard<std::mutex> guard(loggers.lock);
  auto found = loggers.table.find(handle);
  if (found == loggers.table.end()) return;
  logger = std::move(found->second);
  loggers.table.erase(found);
}
