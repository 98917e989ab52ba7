/*
 * Gives each LinkError a text and wraps them in one std::error_category, so link failures travel
 * as ordinary std::error_code values.
 */
#include "web/server/task/link_error.h"

#include <string>

namespace brelvox::web {
namespace {

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "link"; }
  std::string message(int value) const override {
    switch (static_cast<LinkError>(value)) {
      case LinkError::kClosedPipe: return "io: read/write on closed pipe";
      case LinkError::kClosedNetwork: return "use of closed network connection";
      case LinkError::kEndOfStream: return "EOF";
      case LinkError::kTimeout: return "Timeout";
      case LinkError::kNoPendingCommand: return "No pending command";
      case LinkError::kServerError: return "Server returned Error";
      case LinkError::kJsonParsing: return "JSON Parsing Error";
      case LinkError::kAnswerTooLong: return "token too long";
      case LinkError::kConnectFailed: return "connection failed";
      case LinkError::kLinkSecretRefused: return "link secret refused";
    }
    // Reached for numbers outside the enumeration, such as 0. The switch has no default, which
    // lets compilers warn about an enumerator without a text.
    return "link error";
  }
};

}  // namespace

const std::error_category& LinkErrorCategory() {
  // Categories are equal only when they are the same object, so Is depends on this single
  // instance.
  static const Category category;
  return category;
}

}  // namespace brelvox::web
