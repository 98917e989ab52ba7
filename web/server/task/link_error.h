// The errors of the process link and its manager, as one error category whose
// kinds callers test.
#pragma once

#include <system_error>

namespace brelvox::web {

enum class LinkError {
  kClosedPipe = 1,
  kClosedNetwork,
  kEndOfStream,
  kTimeout,
  kNoPendingCommand,
  kServerError,
  kJsonParsing,
  kAnswerTooLong,
  kConnectFailed,
  kLinkSecretRefused,
};

const std::error_category& LinkErrorCategory();

inline std::error_code MakeError(LinkError kind) { return {static_cast<int>(kind), LinkErrorCategory()}; }

inline bool Is(const std::error_code& error, LinkError kind) { return error == MakeError(kind); }

}  // namespace brelvox::web

template <>
struct std::is_error_code_enum<brelvox::web::LinkError> : std::true_type {};
