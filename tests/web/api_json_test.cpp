/*
 * Checks how an HTTP request to /json becomes one command line for the processing side, and how
 * the line that comes back becomes a status and a body. Requests are built in memory and
 * dispatched through a Router, so no HTTP port is open, while the link to the LinePeer is a real
 * TCP connection on the loopback address. The peer records what it gets and echoes it by default,
 * which lets a test compare what was sent with what was answered. FakeRights decides what the
 * caller may do, and the tests change its fields between requests. Recorded lines pile up in the
 * peer until TakeLines empties them.
 */
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/web/api_test_support.h"
#include "tests/web/link_test_support.h"
#include "web/server/api/json_api.h"
#include "web/server/link/line_scanner.h"
#include "web/server/json/json_writer.h"
#include "web/server/link/tcp_link.h"

namespace brelvox::web::api {
namespace {

using namespace std::chrono_literals;

// Runs the request through the router until its deferred answer is complete.
Response RunRequest(const Router& router, std::shared_ptr<Context> context) {
  boost::asio::io_context io;
  // The answer may come after Dispatch has returned. Without this guard io.run() could find
  // nothing to do and return before the answer is there.
  auto work = boost::asio::make_work_guard(io);
  Response answer;
  router.Dispatch(std::move(context), io.get_executor(), [&](std::shared_ptr<Context> finished) {
    answer = finished->response;
    // Releases io.run() once the answer is copied. If the callback were never called, run() would
    // block for good.
    work.reset();
  });
  io.run();
  return answer;
}

class JsonApiTest : public ::testing::Test {
 protected:
  Response Send(http::verb method, const std::string& target, const std::string& body = "",
                const std::string& type = "") {
    auto context = std::make_shared<Context>();
    context->request = Request(method, target, 11);
    if (!type.empty()) context->request.set(http::field::content_type, type);
    // prepare_payload() sets the Content-Length from the body, so a request without a body goes
    // out without that header.
    if (!body.empty()) {
      context->request.body() = body;
      context->request.prepare_payload();
    }
    return RunRequest(router, context);
  }

  void SetUp() override {
    // Commands in the query or the body use /json itself and commands in the path use the wildcard
    // below it, so both routes lead to the same handler.
    router.Any("/json", [this](Context& c) { api->Handle(c); });
    router.Any("/json/*any", [this](Context& c) { api->Handle(c); });
  }

  // Declared before api, whose initialiser reads the peer's port. Members are destroyed in reverse
  // order, so the fixture lets go of the api before the peer ends.
  LinePeer peer;
  std::shared_ptr<FakeRights> rights = std::make_shared<FakeRights>();
  std::shared_ptr<JsonApi> api = std::make_shared<JsonApi>(NewTcpConn("127.0.0.1", peer.Port(), ""), rights,
                                                           JsonApiLimits{5000ms, 500ms, 8});
  Router router;
};

TEST_F(JsonApiTest, CommandsFromPathQueryAndBody) {
  struct Case {
    http::verb method;
    const char* target;
    const char* body;
    const char* type;
    const char* sent;  // "" nothing sent
    http::status status;
  };
  constexpr auto GET = http::verb::get;
  constexpr auto POST = http::verb::post;
  constexpr auto ok = http::status::ok;
  constexpr auto bad = http::status::bad_request;
  const char* form = "application/x-www-form-urlencoded";
  // Path elements nest: /json/set/agc/drive_max/3.5 becomes {"set":{"agc":{"drive_max":3.5}}}. The
  // last element stays a number if it reads as one and is a string otherwise, as with Jazz and
  // inf. In the path null and nil mean null, but get=null in a query gives the string "null". A
  // query wins over the path and over a form body, and of two load parameters the first counts.
  const Case cases[] = {
      {GET, "/json/get", "", "", "{\"get\":null}", ok},
      {GET, "/json/get/agc/null", "", "", "{\"get\":{\"agc\":null}}", ok},
      {GET, "/json/change/nil", "", "", "{\"change\":null}", ok},
      {GET, "/json/get/agc/drive_max", "", "", "{\"get\":{\"agc\":{\"drive_max\":null}}}", ok},
      {GET, "/json/set/agc/drive_max/3.5", "", "", "{\"set\":{\"agc\":{\"drive_max\":3.5}}}", ok},
      {GET, "/json/set/agc/drive_max/Jazz", "", "", "{\"set\":{\"agc\":{\"drive_max\":\"Jazz\"}}}", ok},
      {GET, "/json/set/agc/drive_max/inf", "", "", "{\"set\":{\"agc\":{\"drive_max\":\"inf\"}}}", ok},
      {GET, "/json/set/a%22b/x%5C", "", "", "{\"set\":{\"a\\\"b\":\"x\\\\\"}}", ok},
      {GET, "/json/undo", "", "", "{\"undo\":1}", ok},
      {GET, "/json/undo/3", "", "", "{\"undo\":3}", ok},
      {GET, "/json/redo/agc", "", "", "{\"redo\":{\"agc\":1}}", ok},
      {GET, "/json/load/Jazz", "", "", "{\"load\":\"Jazz\"}", ok},
      // An escaped "/" is part of its element.
      {GET, "/json/load/Rock%2FPop", "", "", "{\"load\":\"Rock/Pop\"}", ok},
      {GET, "/json/set/processorname/AC%2fDC", "", "", "{\"set\":{\"processorname\":\"AC/DC\"}}", ok},
      {GET, "/json/rename/Jazz/Rock", "", "", "{\"rename\":{\"name\":\"Rock\",\"preset\":\"Jazz\"}}", ok},
      {GET, "/json?load=Jazz", "", "", "{\"load\":\"Jazz\"}", ok},
      {GET, "/json?get=null", "", "", "{\"get\":\"null\"}", ok},
      {GET, "/json?set=%7B%22a%22:1%7D", "", "", "{\"set\":{\"a\":1}}", ok},
      {GET, "/json?set=%7Bbroken", "", "", "", bad},
      {GET, "/json?load=a%22,%22x%22:%22", "", "", "{\"load\":\"a\\\",\\\"x\\\":\\\"\"}", ok},
      {GET, "/json/get?load=Jazz&get=1", "", "", "{\"load\":\"Jazz\"}", ok},
      {GET, "/json?load=A&get=1&load=B", "", "", "{\"load\":\"A\"}", ok},
      {GET, "/json?load=%zz", "", "", "", bad},
      {POST, "/json", "{ \"get\" : null }", "", "{ \"get\" : null }", ok},
      {POST, "/json", "load=Jazz", form, "{\"load\":\"Jazz\"}", ok},
      {POST, "/json?load=Q", "load=Jazz", form, "{\"load\":\"Q\"}", ok},
      {GET, "/json/set/x", "", "", "", bad},
      {GET, "/json/load", "", "", "", bad},
      {GET, "/json/rename/a", "", "", "", bad},
      {GET, "/json/nosuch/a", "", "", "", bad},
      {GET, "/json", "", "", "", bad},
      {POST, "/json/", "", "", "", bad},
      {http::verb::delete_, "/json", "", "", "", http::status::method_not_allowed},
      {http::verb::head, "/json/get", "", "", "", http::status::method_not_allowed},
  };
  for (const Case& c : cases) {
    const Response answer = Send(c.method, c.target, c.body, c.type);
    EXPECT_EQ(answer.result(), c.status) << c.target;
    // Taking the lines also empties the record, so the next case sees only its own.
    const std::vector<std::string> sent = peer.TakeLines();
    if (*c.sent == '\0') {
      EXPECT_TRUE(sent.empty()) << c.target << " sent " << (sent.empty() ? "" : sent[0]);
      EXPECT_TRUE(answer.body().empty()) << c.target;
    } else {
      ASSERT_EQ(sent.size(), 1u) << c.target;
      EXPECT_EQ(sent[0], c.sent) << c.target;
      // The expected text is built with the function the peer's echo uses, so the escapes agree:
      // {"get":null} comes back as {"echo":"{\"get\":null}"}.
      std::string echoed = "{\"echo\":";
      AppendJsonString(echoed, c.sent);
      EXPECT_EQ(answer.body(), echoed + "}") << c.target;
      EXPECT_EQ(answer[http::field::content_type], "application/json; charset=utf-8");
    }
  }
}

TEST_F(JsonApiTest, RightsRefusalsAndChallenges) {
  rights->access = auth::Access::FromText("x");
  // Under these rights the line arrives in compact form, while the same body went out with its
  // spaces under the fixture's admin rights in the test above.
  EXPECT_EQ(Send(http::verb::post, "/json", "{ \"get\" : null }").result(), http::status::ok);
  EXPECT_EQ(peer.TakeLines(), std::vector<std::string>{"{\"get\":null}"});

  struct Case {
    const char* body;
    bool anonymous;
    http::status status;
    bool challenged;
  };
  // A refusal is a plain 401 for a known caller and a 401 with a WWW-Authenticate header for an
  // anonymous one. The empty body shows the difference best: an anonymous POST is challenged, a
  // known caller's is a bad request.
  const Case cases[] = {
      {"{\"_auth\":{\"list\":null}}", false, http::status::unauthorized, false},
      {"{\"_auth\":{\"list\":null}}", true, http::status::unauthorized, true},
      {"{\"save\":\"Jazz\"}", true, http::status::unauthorized, true},
      {"", true, http::status::unauthorized, true},  // POST without a command: challenged
      {"", false, http::status::bad_request, false},
  };
  for (const Case& c : cases) {
    // Makes DigestChallengeAnonymous set the header and return true. When it is false the response
    // is left as it was.
    rights->anonymous = c.anonymous;
    const Response answer = Send(http::verb::post, "/json", c.body);
    EXPECT_EQ(answer.result(), c.status) << c.body;
    EXPECT_EQ(answer.count(http::field::www_authenticate), c.challenged ? 1u : 0u) << c.body;
    EXPECT_TRUE(peer.TakeLines().empty()) << c.body;
  }
  // The last case left anonymous false, so this shows that the _auth command is refused here even
  // with AdminAccess().
  rights->access = auth::AdminAccess();
  EXPECT_EQ(Send(http::verb::post, "/json", "{\"_auth\":{\"list\":null}}").result(), http::status::unauthorized);
  // A GET without a command is never challenged.
  rights->anonymous = true;
  EXPECT_EQ(Send(http::verb::get, "/json").result(), http::status::bad_request);
}

// A request that comes in before the accounts' first load waits for it
// within the connection's time; without a load it is refused as Inactive.
TEST_F(JsonApiTest, ARequestBeforeTheFirstLoadWaitsForIt) {
  rights->anonymous = true;
  for (const bool loads : {true, false}) {
    SCOPED_TRACE(loads ? "loaded meanwhile" : "never loaded");
    // Both time limits are well above the loader's 150ms, so a load made meanwhile comes in time,
    // and without one the wait still ends soon.
    auto api_now = std::make_shared<JsonApi>(NewTcpConn("127.0.0.1", peer.Port(), ""), rights,
                                             JsonApiLimits{400ms, 500ms, 1});
    Router quick;
    // Not owned by the route: the last owner must not be the API's own pool thread.
    quick.Any("/json/*any", [api = api_now.get()](Context& c) { api->Handle(c); });
    // GetAccess now gives InactiveAccess(), and WaitLoaded blocks until SetLoaded is called or its
    // deadline passes.
    rights->loaded = false;
    std::thread loader([&] {
      std::this_thread::sleep_for(150ms);
      if (loads) rights->SetLoaded();
    });
    auto context = std::make_shared<Context>();
    context->request = Request(http::verb::get, "/json/get", 11);
    const Response answer = RunRequest(quick, context);
    // The thread uses this round's loads by reference, and a std::thread destroyed while still
    // joinable ends the program.
    loader.join();
    EXPECT_EQ(answer.result(), loads ? http::status::ok : http::status::unauthorized);
    EXPECT_EQ(answer.count(http::field::www_authenticate), loads ? 0u : 1u);
    EXPECT_EQ(peer.TakeLines(), loads ? std::vector<std::string>{"{\"get\":null}"} : std::vector<std::string>{});
  }
  rights->SetLoaded();
}

TEST_F(JsonApiTest, AnswersGiveTheStatus) {
  struct Case {
    const char* rights;
    const char* answer;  // nullptr: none
    http::status status;
    const char* body;
  };
  // The x characters alone fill kMaxAnswerLineBytes, and the 8 characters around them push the
  // line over it.
  const std::string too_long = "{\"a\":\"" + std::string(kMaxAnswerLineBytes, 'x') + "\"}";
  // A filled ERROR gives 400 and keeps its body, while an ERROR of null counts as success. Bodies
  // come back with sorted members, so {"z":1,"ERROR":null} returns as {"ERROR":null,"z":1}, and
  // _auth_changed_ is taken out. A line that is no JSON or is too long gives 502, an empty line or
  // silence gives 504. For the last case the body is not compared.
  const Case cases[] = {
      {"A", "{\"ERROR\":{\"command\":\"x\",\"message\":\"m\"}}", http::status::bad_request,
       "{\"ERROR\":{\"command\":\"x\",\"message\":\"m\"}}"},
      {"A", "{\"z\":1,\"ERROR\":null}", http::status::ok, "{\"ERROR\":null,\"z\":1}"},
      {"A", "{\"FORBIDDEN\":\"Send\"}", http::status::unauthorized, "{\"FORBIDDEN\":\"Send\"}"},
      {"A", "{\"change\":{},\"_auth_changed_\":true}", http::status::ok, "{\"change\":{}}"},
      {"x", "{\"get\":{\"preset\":{},\"settings\":{\"general\":{},\"rds\":{}}}}", http::status::ok,
       "{\"get\":{\"settings\":{\"general\":{}}}}"},
      {"-", "{\"get\":{}}", http::status::unauthorized, ""},  // refused before sending
      {"A", "not json", http::status::bad_gateway, ""},
      {"A", too_long.c_str(), http::status::bad_gateway, ""},
      {"A", "", http::status::gateway_timeout, ""},
      {"A", nullptr, http::status::gateway_timeout, ""},
      {"A", "[1]", http::status::internal_server_error, nullptr},
  };
  for (const Case& c : cases) {
    rights->access = auth::Access::FromText(c.rights);
    // Keeps nullptr apart from "": on nullopt the peer sends nothing, while "" goes out as an
    // empty line.
    const std::optional<std::string> reply = c.answer ? std::optional<std::string>(c.answer) : std::nullopt;
    peer.Answer([reply](const std::string&) { return reply; });
    const int reloads = rights->reloads;
    const Response answer = Send(http::verb::get, "/json/get");
    const std::string what = c.answer ? std::string(c.answer).substr(0, 60) : "(none)";
    EXPECT_EQ(answer.result(), c.status) << what;
    if (c.body) {
      EXPECT_EQ(answer.body(), c.body) << what;
    }
    // The right side is a bool that compares as 0 or 1: one reload for the answer with
    // _auth_changed_, none for the others.
    EXPECT_EQ(rights->reloads - reloads, c.answer && std::string(c.answer).find("_auth_changed_") != std::string::npos);
  }
  peer.TakeLines();
}

TEST(JsonApi, NoProcessingSideIs503) {
  // Nothing in this test listens on the port, so the link cannot connect. That must give 503,
  // unlike the 504 of a peer that is connected but silent.
  int closed_port = test::FreePort();
  auto rights = std::make_shared<FakeRights>();
  auto api = std::make_shared<JsonApi>(NewTcpConn("127.0.0.1", closed_port, ""), rights,
                                       JsonApiLimits{300ms, 300ms, 1});
  Router router;
  router.Any("/json/*any", [api = api.get()](Context& c) { api->Handle(c); });
  auto context = std::make_shared<Context>();
  context->request = Request(http::verb::get, "/json/get", 11);
  const Response answer = RunRequest(router, context);
  EXPECT_EQ(answer.result(), http::status::service_unavailable);
  EXPECT_TRUE(answer.body().empty());
}

}  // namespace
}  // namespace brelvox::web::api
