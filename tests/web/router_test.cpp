/*
 * These tests drive the router as a server would: a request goes in through Dispatch, and a
 * callback receives the finished context. Send does this on a private io_context, so handlers that
 * answer at once and handlers that answer later are tested the same way. The cases cover how a
 * path chooses its route, tail or redirect, which layers wrap which route and in what order, and
 * what happens when a handler throws. Routes and layers are registered before the first Send, and
 * their order of registration is part of what is tested.
 */
#include "web/server/router.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <stdexcept>

namespace brelvox::web {
namespace {

// Runs one request through the router and gives the answer.
Response Send(const Router& router, http::verb method, const std::string& target, std::string* tail = nullptr) {
  // The callback captures the locals by reference. That holds because io.run() returns before they
  // go out of scope, and this function's own pointer keeps the context alive throughout.
  boost::asio::io_context io;
  auto context = std::make_shared<Context>();
  context->request = Request(method, target, 11);
  Response answer;
  bool done = false;
  router.Dispatch(context, io.get_executor(), [&](std::shared_ptr<Context> finished) {
    answer = finished->response;
    if (tail) *tail = finished->tail;
    done = true;
  });
  // run() returns once no work is left, so a handler that never finishes its answer shows up as
  // done still being false, not as a test that hangs.
  io.run();
  EXPECT_TRUE(done) << target;
  return answer;
}

std::string Text(const Response& response) { return response.body(); }

TEST(Router, PathsTailsAndRedirects) {
  Router router;
  // Each handler answers with its own name, so the body tells which route was chosen.
  auto named = [](std::string name) { return [name](Context& c) { c.PlainText(http::status::ok, name); }; };
  router.Get("/health", named("health"));
  router.Add("POST", "/login", named("login"));
  router.Any("/json", named("json"));
  router.Any("/json/*any", named("json tail"));
  router.Get("/a/b/*any", named("ab tail"));
  router.Get("/a/*any", named("a tail"));
  router.SetNotFound([](Context& c) { c.PlainText(http::status::not_found, "Not found"); });

  // A path that differs from a route only by its final slash is redirected, with the query kept:
  // 301 for GET, and 307 for POST, which makes the client repeat the method and body. A tail
  // starts with its slash, so "/json/" is a match with tail "/" and not a redirect to "/json",
  // while "/a" is sent to "/a/" because only the tail form is registered there.
  const struct {
    http::verb method;
    std::string target;
    int status;
    std::string body_or_location;
    std::string tail;
  } cases[] = {
      {http::verb::get, "/health", 200, "health", ""},
      {http::verb::get, "/health?x=1", 200, "health", ""},
      {http::verb::get, "/health/", 301, "/health", ""},
      {http::verb::get, "/health/?x=1", 301, "/health?x=1", ""},
      {http::verb::post, "/login/", 307, "/login", ""},
      {http::verb::get, "/login/", 404, "Not found", ""},  // no GET route in either form
      {http::verb::post, "/health", 404, "Not found", ""},
      {http::verb::delete_, "/json", 200, "json", ""},
      {http::verb::get, "/json/", 200, "json tail", "/"},
      {http::verb::put, "/json/set/a/1", 200, "json tail", "/set/a/1"},
      {http::verb::get, "/a/b/c", 200, "ab tail", "/c"},  // the longer prefix wins
      {http::verb::get, "/a/c", 200, "a tail", "/c"},
      {http::verb::get, "/a", 301, "/a/", ""},
      {http::verb::get, "/nope", 404, "Not found", ""},
      {http::verb::get, "/", 404, "Not found", ""},
  };
  for (const auto& c : cases) {
    std::string tail;
    Response answer = Send(router, c.method, c.target, &tail);
    EXPECT_EQ(answer.result_int(), c.status) << c.target;
    if (c.status == 301 || c.status == 307)
      EXPECT_EQ(StdView(answer[http::field::location]), c.body_or_location) << c.target;
    else
      EXPECT_EQ(Text(answer), c.body_or_location) << c.target;
    EXPECT_EQ(tail, c.tail) << c.target;
  }
}

// The way in appends "name<" and the way out ">name", so one string shows the nesting. A layer
// covers just the routes registered after it: "/early" stands between a and b and passes only a,
// while "/late" gives "a<b<h>b>a".
TEST(Router, LayersInOrderForTheRoutesAfterThem) {
  Router router;
  std::string trace;
  auto layer = [&trace](std::string name, bool go_on = true) {
    return Layer{[&trace, name, go_on](Context&) {
                   trace += name + "<";
                   return go_on;
                 },
                 [&trace, name](Context&) { trace += ">" + name; }};
  };
  router.Use(layer("a"));
  router.Get("/early", [&](Context& c) {
    trace += "h";
    c.PlainText(http::status::ok, "early");
  });
  router.Use(layer("b"));
  router.Get("/late", [&](Context& c) {
    trace += "h";
    c.PlainText(http::status::ok, "late");
  });
  // This layer returns false on the way in, so neither the handler of "/stopped" nor the not-found
  // handler runs: no "h" or "nf" is in their traces. The not-found handler is covered by all three
  // layers.
  router.Use(layer("stop", false));
  router.Get("/stopped", [&](Context&) { trace += "h"; });
  router.SetNotFound([&](Context& c) {
    trace += "nf";
    c.PlainText(http::status::not_found, "Not found");
  });

  const struct {
    std::string target;
    std::string trace;
  } cases[] = {
      {"/early", "a<h>a"},
      {"/late", "a<b<h>b>a"},
      {"/stopped", "a<b<stop<>stop>b>a"},  // a layer that answers ends the way in, the way out runs
      {"/none", "a<b<stop<>stop>b>a"},
      {"/early/", ""},  // redirects pass no layer
  };
  for (const auto& c : cases) {
    // The layers write into one shared string, so it has to be emptied before each request.
    trace.clear();
    Send(router, http::verb::get, c.target);
    EXPECT_EQ(trace, c.trace) << c.target;
  }
}

TEST(Router, FailuresAnswer500AndDeferredAnswersComeLater) {
  Router router;
  int after = 0;
  // A layer may lack its way-in function; the request then simply goes on. The counter shows how
  // often the way out ran.
  router.Use(Layer{nullptr, [&after](Context&) { ++after; }});
  router.Get("/throw", [](Context&) -> void { throw std::runtime_error("handler failed"); });
  router.Get("/later", [](Context& c) {
    // After Defer the handler may return without an answer; the way out and the final callback
    // wait until resume is called. The posted function uses the context by reference, so the
    // context has to live until then, which Send ensures.
    auto resume = c.Defer();
    boost::asio::post(c.Executor(), [&c, resume] {
      c.PlainText(http::status::ok, "later");
      resume();
      resume();  // a second call does nothing
    });
  });
  // The router writes the exception's text to stderr. Capture starts just before the failing
  // request and must be ended by GetCapturedStderr, which also returns the text.
  testing::internal::CaptureStderr();
  Response failed = Send(router, http::verb::get, "/throw");
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.result(), http::status::internal_server_error);
  EXPECT_NE(written.find("handler failed"), std::string::npos) << written;
  EXPECT_EQ(after, 0);  // the failed request's layers do not run on the failure answer

  Response later = Send(router, http::verb::get, "/later");
  EXPECT_EQ((std::pair{later.result_int(), Text(later)}), (std::pair{200u, std::string("later")}));
  // One way out for one request: had the second resume() taken effect, the count would be 2.
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace brelvox::web
