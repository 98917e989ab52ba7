// The response cache layer: entity tags on whole answers, and 304 when the
// client's copy is current.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "web/server/http_types.h"

namespace brelvox::web {

// Answers larger than this pass without a tag.
inline constexpr size_t kCacheHeldBytes = 2097152;
// Answers of this size or less get no tag.
inline constexpr size_t kCacheUntaggedBytes = 20;

// The entity tag of body: CRC-32 (IEEE) in lower-case hexadecimal, no
// leading zeros, no quotes.
std::string EntityTag(std::string_view body);

// Runs after the inner handlers, on the whole answer. flushed: the handler
// streamed its answer (it went straight through). A 200 answer of more than
// 20 bytes and at most 2 MiB gets "Etag" and "Cache-Control: public,no-cache";
// when the request's "If-None-Match" equals the tag exactly, the answer
// becomes 304 without a body (keeping those two headers). Returns true when
// it did so. An answer already marked "Cache-Control: no-store" passes untouched.
bool CacheMiddleware(const Request& request, Response& response, bool flushed);

}  // namespace brelvox::web
