#include "web/server/response_cache.h"

#include <zlib.h>

#include <cstdio>

namespace brelvox::web {

std::string EntityTag(std::string_view body) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB a call; answers held here are far smaller.
  crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  char text[9];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(crc));
  return text;
}

bool CacheMiddleware(const Request& request, Response& response, bool flushed) {
  if (flushed || response.result() != http::status::ok) return false;
  // An answer that must not be kept (a one-time nonce) is left as it is.
  if (const auto control = response.find(http::field::cache_control);
      control != response.end() && control->value() == "no-store")
    return false;
  const std::string& body = response.body();
  if (body.size() > kCacheHeldBytes || body.size() <= kCacheUntaggedBytes) return false;
  const std::string tag = EntityTag(body);
  response.set(http::field::etag, tag);
  response.set(http::field::cache_control, "public,no-cache");
  const auto match = request.find(http::field::if_none_match);
  if (match == request.end() || match->value() != tag) return false;
  response.result(http::status::not_modified);
  response.body().clear();
  response.erase(http::field::content_length);
  return true;
}

}  // namespace brelvox::web
