/*
 * These tests pin down the layers that act on a finished answer: the CRC tag, the cache middleware
 * and gzip compression. Most of them build a request and an answer by hand, pass them to one layer
 * and check both its return value and the headers it left. CacheMiddleware returns true when it
 * has turned the answer into a 304, and CompressAnswer returns true when it has replaced the body
 * by its gzip form. The last test chains ServeFile, CacheMiddleware and CompressAnswer in that
 * order, which matters because the tag must be computed on the uncompressed bytes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "web/server/compression.h"
#include "web/server/response_cache.h"
#include "web/server/static_site.h"
#include "web/server/text_view.h"

namespace brelvox::web {
namespace {

// Version 11 is Beast's number for HTTP/1.1. The target matters only to the compression tests,
// which look at its extension.
Request Get(std::string_view target = "/page") { return Request(http::verb::get, BeastView(target), 11); }

// prepare_payload sets Content-Length from the body, so an answer enters a layer with a length
// that the layer must correct or remove when it changes the body.
Response Answer(http::status status, std::string body) {
  Response response(status, 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

// The bytes of a gzip stream, inflated; the stream must be whole.
std::string Gunzip(const std::string& packed) {
  z_stream stream{};
  // 15 is the largest window, 32 KiB, and adding 16 makes zlib accept a gzip header and trailer; a
  // bare zlib or deflate stream would fail to inflate.
  EXPECT_EQ(inflateInit2(&stream, 16 + 15), Z_OK);  // gzip wrapper only
  // The inflated size isn't known beforehand, so the buffer allows for twenty times the packed
  // size plus 64 bytes. Z_FINISH wants everything in one call: a body that shrinks further than
  // that wouldn't fit, and the Z_STREAM_END check would fail although the stream is good.
  std::string out(packed.size() * 20 + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  // No input may be left over, so stray bytes after the gzip trailer fail the test as well.
  EXPECT_EQ(stream.avail_in, 0u);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(EntityTag, LowerCaseHexOfTheCrcWithoutLeadingZeros) {
  EXPECT_EQ(EntityTag("The quick brown fox jumps over the lazy dog"), "414fa339");
  EXPECT_EQ(EntityTag("body 25 of the answer"), "6231af");  // CRC 0x006231af
  // The CRC of no bytes is 0, and it prints as one digit, not as an empty tag.
  EXPECT_EQ(EntityTag(""), "0");
}

// A tag needs status 200, an answer not yet flushed, and a body of more than 20 bytes up to and
// including kCacheHeldBytes. The rows sit on both sides of each size limit: 20 against 21, and
// kCacheHeldBytes against one byte more.
TEST(CacheMiddleware, WhichAnswersGetATag) {
  const struct {
    const char* what;
    http::status status;
    size_t size;
    bool flushed;
    bool tagged;
  } cases[] = {
      {"20 bytes", http::status::ok, 20, false, false},
      {"21 bytes", http::status::ok, 21, false, true},
      {"2 MiB", http::status::ok, kCacheHeldBytes, false, true},
      {"2 MiB and 1 byte", http::status::ok, kCacheHeldBytes + 1, false, false},
      {"404", http::status::not_found, 100, false, false},
      {"206", http::status::partial_content, 100, false, false},
      {"flushed", http::status::ok, 100, true, false},
  };
  for (const auto& c : cases) {
    Response response = Answer(c.status, std::string(c.size, 'a'));
    // False is expected in the tagged rows too: the request has no If-None-Match, so adding a tag
    // must not be reported as a revalidation, and status and body stay as they were.
    EXPECT_FALSE(CacheMiddleware(Get(), response, c.flushed)) << c.what;
    EXPECT_EQ(response.result(), c.status) << c.what;
    EXPECT_EQ(response.body().size(), c.size) << c.what;
    if (c.tagged) {
      EXPECT_EQ(response[http::field::etag], EntityTag(response.body())) << c.what;
      EXPECT_EQ(response[http::field::cache_control], "public,no-cache") << c.what;
    } else {
      EXPECT_EQ(response.find(http::field::etag), response.end()) << c.what;
      EXPECT_EQ(response.find(http::field::cache_control), response.end()) << c.what;
    }
  }
}

// An answer that sets a cookie (a renewed login) is for its caller alone: a
// shared cache must not keep it and hand the cookie to someone else.
TEST(CacheMiddleware, AnAnswerSettingACookieIsPrivate) {
  Response response = Answer(http::status::ok, std::string(100, 'a'));
  response.insert(http::field::set_cookie, "login_session_8080=x; Path=/; HttpOnly");
  EXPECT_FALSE(CacheMiddleware(Get(), response, false));
  // The cookie changes only the Cache-Control scope from public to private; the answer still gets
  // its tag and can be revalidated by its caller.
  EXPECT_EQ(response[http::field::etag], EntityTag(response.body()));
  EXPECT_EQ(response[http::field::cache_control], "private,no-cache");
}

// If-None-Match is compared as one whole string with the bare hex tag that the server sends.
// Quotes, a W/ prefix, a list or a star make the string differ, and the full answer goes out with
// status 200.
TEST(CacheMiddleware, OnlyTheExactTagRevalidates) {
  const std::string body = "an answer of more than twenty bytes";
  const std::string tag = EntityTag(body);
  const struct {
    std::string ifNoneMatch;
    bool notModified;
  } cases[] = {
      {tag, true},
      {"\"" + tag + "\"", false},
      {"W/" + tag, false},
      {tag + ", abc", false},
      {"*", false},
  };
  for (const auto& c : cases) {
    Request request = Get();
    request.set(http::field::if_none_match, c.ifNoneMatch);
    Response response = Answer(http::status::ok, body);
    EXPECT_EQ(CacheMiddleware(request, response, false), c.notModified) << c.ifNoneMatch;
    if (c.notModified) {
      EXPECT_EQ(response.result(), http::status::not_modified);
      EXPECT_EQ(response.body(), "");
      // Answer() had set Content-Length for the full body, so the 304 must drop the field;
      // otherwise it would announce bytes that don't follow.
      EXPECT_EQ(response.find(http::field::content_length), response.end());
    } else {
      EXPECT_EQ(response.result(), http::status::ok) << c.ifNoneMatch;
      EXPECT_EQ(response.body(), body) << c.ifNoneMatch;
    }
    // The tag is on the answer in both outcomes, so a 304 repeats it for the client.
    EXPECT_EQ(response[http::field::etag], tag) << c.ifNoneMatch;
  }
}

// The encoding test is a plain search for "gzip" in the header. A Connection header that names an
// upgrade, in either letter case and anywhere in its list, rules compression out. So do the
// extensions of packed image formats, judged on the path without its query: "/a.jpg?size=2" counts
// as a jpg, while "/png" has no extension at all.
TEST(Compression, WhichRequestsAccept) {
  const struct {
    const char* target;
    const char* acceptEncoding;
    const char* connection;
    bool accepts;
  } cases[] = {
      {"/page", "gzip, deflate, br", "", true},
      {"/page", "deflate", "", false},
      {"/page", "", "", false},
      {"/page", "x-gzip", "", true},  // holds "gzip"
      {"/wscloud", "gzip", "Upgrade", false},
      {"/wscloud", "gzip", "keep-alive, upgrade", false},
      {"/images/logo.png", "gzip", "", false},
      {"/a.gif", "gzip", "", false},
      {"/a.jpeg", "gzip", "", false},
      {"/a.jpg?size=2", "gzip", "", false},
      {"/a.svg", "gzip", "", true},
      {"/png", "gzip", "", true},
  };
  for (const auto& c : cases) {
    Request request = Get(c.target);
    // An empty string in the table means that the header is absent, not that it is sent with an
    // empty value.
    if (*c.acceptEncoding) request.set(http::field::accept_encoding, c.acceptEncoding);
    if (*c.connection) request.set(http::field::connection, c.connection);
    EXPECT_EQ(AcceptsGzip(request), c.accepts) << c.target << " " << c.acceptEncoding << " " << c.connection;
  }
}

TEST(Compression, CompressesWithTheGzipWrapper) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += "line " + std::to_string(i) + " of a text answer\n";
  Request request = Get();
  request.set(http::field::accept_encoding, "gzip");
  Response response = Answer(http::status::ok, body);
  // With a Vary value already present the layer has to append to it; replacing it would lose
  // "Origin" and let caches mix answers for different origins.
  response.set(http::field::vary, "Origin");
  ASSERT_TRUE(CompressAnswer(request, response));
  EXPECT_EQ(response[http::field::content_encoding], "gzip");
  EXPECT_EQ(response[http::field::vary], "Origin, Accept-Encoding");
  EXPECT_LT(response.body().size(), body.size());
  EXPECT_EQ(response[http::field::content_length], std::to_string(response.body().size()));
  // gzip magic, deflate method.
  ASSERT_GE(response.body().size(), 3u);
  EXPECT_EQ(response.body().substr(0, 3), std::string("\x1f\x8b\x08", 3));
  EXPECT_EQ(Gunzip(response.body()), body);

  // Nine bytes with a 404 are compressed too: there is no lower size limit, and an error status
  // alone doesn't prevent it. Without an earlier Vary the field holds just the one name.
  Response again = Answer(http::status::not_found, "Not found");
  ASSERT_TRUE(CompressAnswer(request, again));
  EXPECT_EQ(again[http::field::vary], "Accept-Encoding");
  EXPECT_EQ(Gunzip(again.body()), "Not found");
}

TEST(Compression, AnswersThatStayAsTheyAre) {
  const struct {
    const char* what;
    http::verb method;
    http::status status;
    const char* encoding;
  } cases[] = {
      {"HEAD", http::verb::head, http::status::ok, ""},
      {"204", http::verb::get, http::status::no_content, ""},
      {"206", http::verb::get, http::status::partial_content, ""},
      {"101", http::verb::get, http::status::switching_protocols, ""},
      {"encoded already", http::verb::get, http::status::ok, "br"},
  };
  // Each request accepts gzip and each answer has a body, even where the status normally allows
  // none, so a refusal can come only from the method, the status or the existing encoding.
  for (const auto& c : cases) {
    Request request(c.method, "/page", 11);
    request.set(http::field::accept_encoding, "gzip");
    Response response(c.status, 11);
    response.body() = "some body that would compress";
    if (*c.encoding) response.set(http::field::content_encoding, c.encoding);
    EXPECT_FALSE(CompressAnswer(request, response)) << c.what;
    EXPECT_EQ(response.body(), "some body that would compress") << c.what;
    EXPECT_EQ(response.find(http::field::vary), response.end()) << c.what;
  }
}

TEST(ResponseLayers, TagsCoverTheUncompressedFile) {
  // The cache layer sits inside compression: a file's tag is the CRC of its
  // bytes, and the revalidation of a compressed answer is a bare 304.
  SiteFile file{std::string(500, 'x') + "end of file", 0777};
  Request request(http::verb::get, "/credits.xml", 11);
  request.set(http::field::accept_encoding, "gzip");
  Response response = ServeFile(request, file, "credits.xml");
  // Cache first, compression second. In the other order the tag would be the CRC of the gzip bytes
  // and the comparison with the file's content below would fail.
  CacheMiddleware(request, response, false);
  ASSERT_TRUE(CompressAnswer(request, response));
  EXPECT_EQ(response[http::field::etag], EntityTag(file.content));
  EXPECT_EQ(Gunzip(response.body()), file.content);

  request.set(http::field::if_none_match, EntityTag(file.content));
  Response revalidated = ServeFile(request, file, "credits.xml");
  EXPECT_TRUE(CacheMiddleware(request, revalidated, false));
  // The 304 has no body to compress, so the call returns false, yet the answer ends up with Vary:
  // Accept-Encoding, as the 200 for the same address depends on that header.
  EXPECT_FALSE(CompressAnswer(request, revalidated));
  EXPECT_EQ(revalidated.result(), http::status::not_modified);
  EXPECT_EQ(revalidated.body(), "");
  EXPECT_EQ(revalidated.find(http::field::content_encoding), revalidated.end());
  EXPECT_EQ(revalidated[http::field::vary], "Accept-Encoding");

  // A range answer carries no tag and stays uncompressed.
  Request ranged(http::verb::get, "/credits.xml", 11);
  ranged.set(http::field::accept_encoding, "gzip");
  ranged.set(http::field::range, "bytes=0-9");
  Response part = ServeFile(ranged, file, "credits.xml");
  // Both layers leave the 206 alone, since its body is only a piece of the file: a tag over
  // "xxxxxxxxxx" would name the wrong bytes.
  EXPECT_FALSE(CacheMiddleware(ranged, part, false));
  EXPECT_FALSE(CompressAnswer(ranged, part));
  EXPECT_EQ(part.body(), "xxxxxxxxxx");
  EXPECT_EQ(part.find(http::field::etag), part.end());
}

}  // namespace
}  // namespace brelvox::web
