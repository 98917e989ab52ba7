// libFuzzer target. Arbitrary bytes as the headers a client controls in a
// request for a site file: lines one to four are "Range", "If-None-Match",
// "Referer" and "X-Forwarded-Prefix" (characters a parsed header cannot hold
// are dropped). The file answer, the cache layer, compression and the
// relative location must stay consistent with the file whatever they hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "web/server/compression.h"
#include "web/server/relative_redirect.h"
#include "web/server/response_cache.h"
#include "web/server/static_site.h"
#include "web/server/text_view.h"

namespace {

using namespace brelvox::web;
using brelvox::test::Check;

// A header value as a parser hands it over: visible characters, blanks,
// tabs and bytes above 0x7f, without blanks or tabs around it.
std::string HeaderValue(std::string_view text) {
  // Dropping comes before trimming, because a dropped byte can leave a blank at the edge:
  // "bytes=0-9 \r" first loses the CR, then the blank, and ends as "bytes=0-9".
  std::string value;
  for (char c : text) {
    // Where char is signed, bytes above 0x7f would be negative, compare below 0x20 and be dropped.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte != 0x7f) || byte == '\t') value += c;
  }
  const size_t first = value.find_first_not_of(" \t");
  // Nothing but blanks gives an empty value, which the caller treats as a header that was not
  // sent.
  if (first == std::string::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// Stricter than HeaderValue: a tab counts as a control here, though it may stand inside a header
// value.
bool HasControl(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// 2010 bytes, with the digits at offsets 1000 to 1009, so a range cut there that is off by one
// shows up in the comparison; inside the runs of equal letters it would not.
const SiteFile& File() {
  static const SiteFile file{std::string(1000, 'a') + "0123456789" + std::string(1000, 'b'), 0777};
  return file;
}

// Judges the answer by its status and must see it as ServeFile left it, before the cache layer and
// compression. Any status other than the three handled here fails.
void CheckFileAnswer(const Request& request, const Response& response) {
  const std::string& content = File().content;
  const std::string_view length = StdView(response[http::field::content_length]);
  switch (response.result()) {
    case http::status::ok:
      Check(response.body() == content);
      Check(length == std::to_string(content.size()));
      break;
    case http::status::partial_content: {
      const std::string_view type = StdView(response[http::field::content_type]);
      if (type.starts_with("multipart/byteranges; boundary=")) {
        const std::string boundary(type.substr(type.find('=') + 1));
        Check(response.body().starts_with("--" + boundary + "\r\n"));
        Check(response.body().ends_with("\r\n--" + boundary + "--\r\n"));
        // Bounds the answer by the length of the request, so many overlapping ranges cannot
        // multiply the file. "bytes=0-1,4-5" has 13 characters, which allows 2010 + 14 * 200 =
        // 4810 bytes.
        Check(response.body().size() <= content.size() + (request[http::field::range].size() + 1) * 200);
      } else {
        // "bytes a-b/size" names exactly the bytes sent.
        const std::string_view range = StdView(response[http::field::content_range]);
        Check(range.starts_with("bytes "));
        const size_t dash = range.find('-');
        const size_t slash = range.find('/');
        Check(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash);
        // For "bytes 0-9/2010" the dash is at 7 and the slash at 9, which gives first 0, last 9
        // and a length of 10. Text that does not start with a number makes stoul throw, which ends
        // the run as well.
        const size_t first = std::stoul(std::string(range.substr(6, dash - 6)));
        const size_t last = std::stoul(std::string(range.substr(dash + 1, slash - dash - 1)));
        // Has to come before the lengths below, as last - first would wrap if first were larger.
        Check(first <= last && last < content.size());
        Check(response.body() == content.substr(first, last - first + 1));
        Check(length == std::to_string(last - first + 1));
      }
      break;
    }
    case http::status::range_not_satisfiable:
      // A request without a Range header must never be told that its range is wrong.
      Check(!request[http::field::range].empty());
      break;
    default:
      Check(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (lines.size() < 4) {
    const size_t end = input.find('\n', start);
    // After a final newline start equals input.size(), which substr accepts and answers with an
    // empty line.
    lines.push_back(HeaderValue(input.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Short inputs are padded with empty lines, so the indexes up to 3 below exist.
  lines.resize(4);

  Request request(http::verb::get, "/credits.xml", 11);
  if (!lines[0].empty()) request.set(http::field::range, lines[0]);
  if (!lines[1].empty()) request.set(http::field::if_none_match, lines[1]);
  if (!lines[2].empty()) request.set(http::field::referer, lines[2]);
  if (!lines[3].empty()) request.set("X-Forwarded-Prefix", lines[3]);
  request.set(http::field::accept_encoding, "gzip");

  Response response = ServeFile(request, File(), "credits.xml");
  CheckFileAnswer(request, response);
  // Kept because the cache layer gets the response next and may change it, while the checks below
  // depend on what ServeFile answered.
  const http::status served = response.result();
  const bool notModified = CacheMiddleware(request, response, false);
  // "Not modified" is allowed only for a full answer whose If-None-Match is exactly the file's
  // tag. The check goes one way: a matching tag does not have to give it.
  Check(!notModified ||
        (served == http::status::ok && StdView(request[http::field::if_none_match]) == EntityTag(File().content)));
  if (notModified) Check(response.body().empty());
  // A partial answer must stay uncompressed, since its Content-Range counts bytes of the plain
  // file.
  if (CompressAnswer(request, response)) Check(served == http::status::ok || served == http::status::range_not_satisfiable);

  for (http::verb method : {http::verb::get, http::verb::post}) {
    request.method(method);
    const std::string location = GetRelativePage(request, "login.html", method == http::verb::post);
    // The Referer and prefix come from the client, and a CR or LF copied into the location could
    // end the header line early.
    Check(!location.empty() && !HasControl(location));
  }
  return 0;
}
