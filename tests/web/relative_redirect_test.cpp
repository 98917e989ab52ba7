/*
 * Checks where a redirect sends the browser. GetRelativePage resolves a page against the
 * X-Forwarded-Prefix header or the referrer and otherwise returns a location relative to the
 * request; JoinUrlPath does the path arithmetic, and RedirectCode puts the result into a response.
 * The tables pair request headers with the exact location, so they also fix which source wins.
 */
#include <gtest/gtest.h>

#include <string>

#include "web/server/relative_redirect.h"

namespace brelvox::web {
namespace {

// The prefix is used for GET and HEAD and goes before the referrer; the POST row that has both
// follows the referrer. A referrer's last path segment is dropped before joining:
// "/sub/deep/p.html" with "../login.html" gives "/sub/login.html". Surplus ".." steps stop at the
// root, and the referrer's query is kept, as in "login.html?q=1".
TEST(RelativePage, FromTheReferrerOrTheForwardedPrefix) {
  const struct {
    http::verb method;
    const char* referer;  // none when null
    const char* prefix;   // none when null
    const char* page;
    const char* location;
  } cases[] = {
      {http::verb::post, "http://h/sub/p.html?q=1", nullptr, "login.html", "http://h/sub/login.html?q=1"},
      {http::verb::post, "http://h/sub/", nullptr, "login.html", "http://h/sub/login.html"},
      {http::verb::get, nullptr, nullptr, "login.html", "login.html"},
      {http::verb::get, "", nullptr, "./", "./"},
      {http::verb::post, nullptr, nullptr, ".", "."},
      {http::verb::get, "http://h/sub/p.html", "/px", "login.html", "/px/login.html"},
      {http::verb::head, nullptr, "/px/", "login.html", "/px/login.html"},
      {http::verb::post, "http://h/sub/p.html", "/px", "login.html", "http://h/sub/login.html"},
      {http::verb::get, "http://h/sub/p.html", nullptr, "./", "http://h/sub/"},
      {http::verb::get, "http://h/sub/deep/p.html", nullptr, "../login.html", "http://h/sub/login.html"},
      {http::verb::get, "http://h/p.html", nullptr, "../../login.html", "http://h/login.html"},
      {http::verb::get, "not a url", nullptr, "login.html", "login.html"},
      {http::verb::get, "http://h/sub/p.html", "px", "login.html", "px/login.html"},
      // A first element that would read as a scheme stays a path.
      {http::verb::get, nullptr, "https:evil.example", "login.html", "./https:evil.example/login.html"},
      {http::verb::get, nullptr, "px/a:b", "login.html", "px/a:b/login.html"},
      {http::verb::get, "http://h/sub/p.html", "/a b", "login.html", "/a%20b/login.html"},
      // A prefix that is no URL path leaves the referrer's way.
      {http::verb::get, "http://h/sub/p.html", "/px%zz", "login.html", "http://h/sub/login.html"},
  };
  for (const auto& c : cases) {
    Request request(c.method, "/login", 11);
    // The referrers in the table name the host "h"; without this matching Host header they would
    // be ignored.
    request.set(http::field::host, "h");
    // Null leaves the header out, while "" sends an empty one; the table has both for the
    // referrer.
    if (c.referer) request.set(http::field::referer, c.referer);
    if (c.prefix) request.set("X-Forwarded-Prefix", c.prefix);
    EXPECT_EQ(GetRelativePage(request, c.page, false), c.location)
        << (c.referer ? c.referer : "(no referer)") << " " << (c.prefix ? c.prefix : "") << " " << c.page;
  }
}

// A page of another site that links to "/logout" must not get the browser
// sent back to a page of its own: the referrer counts only when it is this
// server's own origin (scheme, host and port), else the location is relative
// to the request.
TEST(RelativePage, OnlyTheServersOwnOriginIsFollowed) {
  const struct {
    const char* host;  // none when null
    bool tls;
    const char* referer;
    const char* location;
  } cases[] = {
      {"127.0.0.1:8080", false, "http://127.0.0.1:8080/sub/p.html", "http://127.0.0.1:8080/sub/login.html"},
      {"Station.Example", false, "http://station.example:80/p.html", "http://station.example:80/login.html"},
      {"h:8443", true, "https://h:8443/a/b/c.html#top", "https://h:8443/a/b/login.html#top"},
      {"h", true, "https://h:443/", "https://h:443/login.html"},
      {"h:8443", true, "https://h:8443", "https://h:8443/login.html"},
      {"[::1]:8080", false, "http://[::1]:8080/p.html", "http://[::1]:8080/login.html"},
      {"127.0.0.1:8080", false, "https://evil.example/phish/page.html", "login.html"},
      {"127.0.0.1:8080", false, "http://127.0.0.1.evil.example:8080/p.html", "login.html"},
      {"127.0.0.1:8080", false, "http://127.0.0.1:8081/p.html", "login.html"},
      {"127.0.0.1:8080", false, "http://127.0.0.1/p.html", "login.html"},
      {"h:8443", false, "https://h:8443/p.html", "login.html"},
      {"h", true, "http://h/p.html", "login.html"},
      {"h", false, "ftp://h/p.html", "login.html"},
      {"h@evil.example", false, "http://evil.example/p.html", "login.html"},
      {"evil.example/x", false, "http://evil.example/p.html", "login.html"},
      {"", false, "http://h/p.html", "login.html"},
      {nullptr, false, "http://h/p.html", "login.html"},
  };
  for (const auto& c : cases) {
    // No prefix is set here, so GET and POST must both come to the same location.
    for (http::verb method : {http::verb::get, http::verb::post}) {
      Request request(method, "/logout", 11);
      if (c.host) request.set(http::field::host, c.host);
      request.set(http::field::referer, c.referer);
      // The leading "./" of the page disappears in the join, which is why the refused rows expect
      // a plain "login.html".
      EXPECT_EQ(GetRelativePage(request, "./login.html", c.tls), c.location)
          << (c.host ? c.host : "(no host)") << (c.tls ? " tls " : " ") << c.referer;
    }
  }
}

// Repeated slashes and "." segments vanish, and ".." removes the segment before it: "/a/b" with
// "../../../c" uses up both segments, ignores the third step and gives "/c". A relative base stays
// relative, so "x" with "../../y" gives "y" without a slash. A slash at the end of the element is
// kept, and an empty element leaves "/a" as it is.
TEST(RelativePage, JoinUrlPath) {
  const struct {
    const char* base;
    const char* element;
    const char* joined;
  } cases[] = {
      {"/sub", "login.html", "/sub/login.html"},
      {"/sub/", "login.html", "/sub/login.html"},
      {"/", "login.html", "/login.html"},
      {"//a///b", "c", "/a/b/c"},
      {"/a/b", "../../../c", "/c"},
      {"/a", "./b/./c/", "/a/b/c/"},
      {".", "login.html", "login.html"},
      {".", "./", "./"},
      {".", ".", "."},
      {"", "login.html", "login.html"},
      {"x", "../../y", "y"},
      {"/a", "", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinUrlPath(c.base, c.element), c.joined) << c.base << " + " << c.element;
}

TEST(RelativePage, RedirectCodeAnswersWithTheLocation) {
  Request request(http::verb::post, "/login", 11);
  request.set(http::field::host, "127.0.0.1:8080");
  request.set(http::field::referer, "http://127.0.0.1:8080/sub/index.html");
  Response response;
  // The body is filled first to show that RedirectCode clears what an earlier step wrote.
  response.body() = "left over";
  RedirectCode(request, response, http::status::found, "login.html", false);
  EXPECT_EQ(response.result(), http::status::found);
  EXPECT_EQ(response[http::field::location], "http://127.0.0.1:8080/sub/login.html");
  EXPECT_EQ(response.body(), "");
  // The explicit zero tells the client that no body follows; without a length it might wait for
  // the connection to close.
  EXPECT_EQ(response[http::field::content_length], "0");
}

}  // namespace
}  // namespace brelvox::web
