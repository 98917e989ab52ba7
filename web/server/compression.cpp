#include "web/server/compression.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "web/server/text_view.h"

namespace brelvox::web {
namespace {

bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return AsciiLower(a) == AsciiLower(b);
         }) != text.end();
}

// The path of the request target, without query or fragment.
std::string_view TargetPath(const Request& request) {
  const std::string_view target = StdView(request.target());
  return target.substr(0, target.find_first_of("?#"));
}

// Adds "Accept-Encoding" to the answer's "Vary" list.
void VaryOnEncoding(Response& response) {
  const std::string_view vary = StdView(response[http::field::vary]);
  if (vary.empty()) {
    response.set(http::field::vary, "Accept-Encoding");
  } else if (!ContainsNoCase(vary, "accept-encoding")) {
    response.set(http::field::vary, std::string(vary) + ", Accept-Encoding");
  }
}

}  // namespace

bool AcceptsGzip(const Request& request) {
  if (request[http::field::accept_encoding].find("gzip") == std::string_view::npos) return false;
  if (ContainsNoCase(StdView(request[http::field::connection]), "upgrade")) return false;
  const std::string_view path = TargetPath(request);
  for (std::string_view extension : {".png", ".gif", ".jpeg", ".jpg"}) {
    if (path.ends_with(extension)) return false;
  }
  return true;
}

std::optional<std::string> Gzip(std::string_view body) {
  z_stream stream{};
  // 15 + 16: the largest window, with the gzip header and trailer.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const uLong written = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

bool CompressAnswer(const Request& request, Response& response) {
  if (request.method() == http::verb::head || !AcceptsGzip(request)) return false;
  const http::status status = response.result();
  if (status == http::status::not_modified) {
    // Stays bare, but names the header its 200 would have varied on.
    VaryOnEncoding(response);
    return false;
  }
  if (http::to_status_class(status) == http::status_class::informational || status == http::status::no_content ||
      status == http::status::partial_content) {
    return false;
  }
  if (response.find(http::field::content_encoding) != response.end()) return false;
  std::optional<std::string> packed = Gzip(response.body());
  if (!packed) return false;
  response.body() = std::move(*packed);
  response.set(http::field::content_encoding, "gzip");
  VaryOnEncoding(response);
  response.content_length(response.body().size());
  return true;
}

}  // namespace brelvox::web
