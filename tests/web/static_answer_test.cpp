/*
 * These tests check the answer ServeFile builds for one file held in memory: content type, length,
 * and above all the handling of the Range header. Every request is for the same 36-byte file,
 * whose characters make the offsets easy to read off. A Range leads to one of four results: a 206
 * with one piece, a 206 with several pieces as multipart, a 200 with the whole file, or a 416. The
 * tests call no cache or compression layer, so the headers seen here are those of ServeFile alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/server/static_site.h"
#include "web/server/text_view.h"

namespace brelvox::web {
namespace {

// Digits stand at their own offset, the letters start at offset 10, and "z" is at 35, the last
// one. One static object serves all tests, so the returned reference stays valid.
const SiteFile& File() {
  static const SiteFile file{"0123456789abcdefghijklmnopqrstuvwxyz", 0777};  // 36 bytes
  return file;
}

// An empty range leaves the header out altogether, which is how the tables ask for the whole file.
Request Get(std::string_view range = {}, http::verb method = http::verb::get) {
  Request request(method, "/f.xml", 11);
  if (!range.empty()) request.set(http::field::range, BeastView(range));
  return request;
}

// The extension is matched without regard to case and is taken from the last path component only:
// the dot in "dir.v2/README" belongs to the directory, so that file has no extension. No extension
// or an unknown one gives application/octet-stream.
TEST(StaticAnswer, ContentTypeByExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"credits.xml", "text/xml; charset=utf-8"},
      {"credits.xsl", "application/xslt+xml"},
      {"lib/ws.js", "text/javascript; charset=utf-8"},
      {"theme/round.CSS", "text/css; charset=utf-8"},
      {"a.html", "text/html; charset=utf-8"},
      {"images/logo.png", "image/png"},
      {"gear.gif", "image/gif"},
      {"icon.svg", "image/svg+xml"},
      {"fonts/poppins.woff2", "font/woff2"},
      {"data.json", "application/json"},
      {"dir.v2/README", "application/octet-stream"},
      {"archive.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeOf(c.path), c.type) << c.path;
}

TEST(StaticAnswer, WholeFileAndHead) {
  const Response get = ServeFile(Get(), File(), "f.xml");
  EXPECT_EQ(get.result(), http::status::ok);
  EXPECT_EQ(get.body(), File().content);
  EXPECT_EQ(get[http::field::content_length], "36");
  EXPECT_EQ(get[http::field::content_type], "text/xml; charset=utf-8");
  EXPECT_EQ(get[http::field::accept_ranges], "bytes");
  EXPECT_EQ(get.find(http::field::last_modified), get.end());

  const Response head = ServeFile(Get({}, http::verb::head), File(), "f.xml");
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head.body(), "");
  // HEAD announces the length that GET would send, while the body stays empty.
  EXPECT_EQ(head[http::field::content_length], "36");
  EXPECT_EQ(head[http::field::content_type], "text/xml; charset=utf-8");

  const Response headRange = ServeFile(Get("bytes=0-9", http::verb::head), File(), "f.xml");
  EXPECT_EQ(headRange.result(), http::status::partial_content);
  EXPECT_EQ(headRange.body(), "");
  // A range applies to HEAD as well: bytes 0 to 9 inclusive are 10 bytes, and that is the length
  // announced.
  EXPECT_EQ(headRange[http::field::content_length], "10");
}

// Both ends of a range are inclusive. "-4" means the last four bytes, so it starts at 36 - 4 = 32;
// "-100" is longer than the file and starts at 0; an end past the file, as in "34-99", is cut to
// 35. Ranges that add up to more than the file are ignored: "0-35,1-2" asks for 36 + 2 = 38 bytes
// and gets a plain 200.
TEST(StaticAnswer, SingleRanges) {
  const struct {
    const char* range;
    http::status status;
    const char* body;           // whole file when null
    const char* contentRange;   // none when empty
  } cases[] = {
      {"bytes=0-9", http::status::partial_content, "0123456789", "bytes 0-9/36"},
      {"bytes=30-", http::status::partial_content, "uvwxyz", "bytes 30-35/36"},
      {"bytes=-4", http::status::partial_content, "wxyz", "bytes 32-35/36"},
      {"bytes=-100", http::status::partial_content, nullptr, "bytes 0-35/36"},
      {"bytes=34-99", http::status::partial_content, "yz", "bytes 34-35/36"},
      {"bytes= 2-3 ", http::status::partial_content, "23", "bytes 2-3/36"},
      {"bytes=40-,2-3", http::status::partial_content, "23", "bytes 2-3/36"},  // the range past the end is dropped
      {"bytes=0-35,1-2", http::status::ok, nullptr, ""},                       // more than the file: sent whole
      {"", http::status::ok, nullptr, ""},
  };
  for (const auto& c : cases) {
    const Response response = ServeFile(Get(c.range), File(), "f.xml");
    EXPECT_EQ(response.result(), c.status) << c.range;
    EXPECT_EQ(response.body(), c.body ? c.body : File().content) << c.range;
    // Reading a field that isn't set gives an empty string, so an empty table entry checks that
    // Content-Range is absent.
    EXPECT_EQ(response[http::field::content_range], c.contentRange) << c.range;
    EXPECT_EQ(response[http::field::content_length], std::to_string(response.body().size())) << c.range;
    if (c.status == http::status::partial_content) {
      EXPECT_EQ(response[http::field::content_type], "text/xml; charset=utf-8") << c.range;
    }
  }
}

// Two kinds of 416 are told apart. A well-formed range that touches no byte, such as "36-" when
// the last offset is 35, or "-0", names the file's size in Content-Range so that the client can
// ask again. A range that can't be parsed, has its ends reversed or uses another unit gets the
// shorter message and no Content-Range.
TEST(StaticAnswer, UnsatisfiableRanges) {
  const struct {
    const char* range;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"bytes=36-", "invalid range: failed to overlap\n", "bytes */36"},
      {"bytes=100-200,50-", "invalid range: failed to overlap\n", "bytes */36"},
      {"bytes=-0", "invalid range: failed to overlap\n", "bytes */36"},
      {"bytes=5-2", "invalid range\n", ""},
      {"bytes=a-b", "invalid range\n", ""},
      {"bytes=7", "invalid range\n", ""},
      {"bytes=-", "invalid range\n", ""},
      {"bytes=--3", "invalid range\n", ""},
      {"items=0-1", "invalid range\n", ""},
  };
  for (const auto& c : cases) {
    const Response response = ServeFile(Get(c.range), File(), "f.xml");
    EXPECT_EQ(response.result(), http::status::range_not_satisfiable) << c.range;
    EXPECT_EQ(response.body(), c.body) << c.range;
    EXPECT_EQ(response[http::field::content_range], c.contentRange) << c.range;
  }
}

// The same range without If-Range gives a 206 above, so the 200 comes from the If-Range value,
// which doesn't lead to a partial answer here.
TEST(StaticAnswer, IfRangeSendsTheWholeFile) {
  Request request = Get("bytes=0-9");
  request.set(http::field::if_range, "abc123");
  const Response response = ServeFile(request, File(), "f.xml");
  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response.body(), File().content);
}

// Three ranges of two bytes each, 6 of 36, stay below the file's size and are sent as separate
// parts in the order asked for. "-2" becomes 34-35.
TEST(StaticAnswer, SeveralRangesAsMultipartByteranges) {
  const Response response = ServeFile(Get("bytes=0-1,4-5,-2"), File(), "f.xml");
  ASSERT_EQ(response.result(), http::status::partial_content);
  // This view points into the response's own header, so it is valid only while that response
  // exists unchanged.
  const std::string_view type = StdView(response[http::field::content_type]);
  const std::string_view kPrefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(kPrefix)) << type;
  const std::string boundary(type.substr(kPrefix.size()));
  EXPECT_EQ(boundary.size(), 60u);
  const std::string part = "\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n";
  // Every byte is compared, because a multipart reader depends on the exact line breaks: each
  // later delimiter starts with its own CRLF, which isn't part of the data before it, and the
  // closing one ends in two extra dashes.
  const std::string expected = "--" + boundary + "\r\nContent-Range: bytes 0-1/36" + part + "01" +
                               "\r\n--" + boundary + "\r\nContent-Range: bytes 4-5/36" + part + "45" +
                               "\r\n--" + boundary + "\r\nContent-Range: bytes 34-35/36" + part + "yz" +
                               "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(response.body(), expected);
  EXPECT_EQ(response[http::field::content_length], std::to_string(expected.size()));
  // Each part carries its own Content-Range, so the answer as a whole has none.
  EXPECT_EQ(response.find(http::field::content_range), response.end());
  // Each answer has a boundary of its own.
  EXPECT_NE(StdView(ServeFile(Get("bytes=0-1,4-5"), File(), "f.xml")[http::field::content_type]), type);
}

}  // namespace
}  // namespace brelvox::web
