#include "commands/state_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "services/plugin_json.h"
#include "tests/instance/processing_fixture.h"
#include "tests/support/dates.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/state_reports.h"

namespace brelvox {
namespace {

using services::CJsonClientContext;
using test::Json;
using test::MemberNames;
using test::Text;

// A plugin that answers every request with one fixed text and keeps the
// requests it was sent.
class FixedAnswerContext : public PluginClientContext {
 public:
  FixedAnswerContext(std::string pluginName, std::string fixedAnswer) : answer(std::move(fixedAnswer)) {
    name = std::move(pluginName);
  }
  std::string Exchange(std::string_view request) override {
    requests.emplace_back(request);
    return answer;
  }

  std::string answer;
  std::vector<std::string> requests;
};

class StateAnswers : public ::testing::Test {
 protected:
  // The status refresh of the next request runs (its limit is 16 ms).
  void NextPoll() { test::ProcessingHooksScope::Advance(20000000); }
  FixedAnswerContext& AddPlugin(const char* name, std::string answer) {
    auto context = std::make_shared<FixedAnswerContext>(name, std::move(answer));
    client_.pluginContexts.push_back(context);
    return *context;
  }
  std::string WholeTree() {
    JsonValue whole;
    EXPECT_TRUE(processing_.GetJSON(whole, BindExistingOnly | BindNoStatusRefresh).ok);
    return Text(whole);
  }

  test::ScopedTimeZone zone_{"UTC"};
  test::ProcessingHooksScope hooks_{true};
  CProcessingInstance processing_{false, CParameters(), 64};
  CJsonClientContext client_;
};

TEST_F(StateAnswers, GetJsonRefreshesTheStatusUnlessTold) {
  struct Case {
    BindFlags mode;
    const char* request;
    int refreshes;
    const char* error;  // empty: success
  };
  const Case cases[] = {
      {BindExistingOnly, R"({"status":{"delay_frames":null}})", 1, ""},
      {BindExistingOnly | BindNoStatusRefresh, R"({"status":{"delay_frames":null}})", 0, ""},
      {BindNoStatusRefresh | BindStorageMembers | BindFileForm, "null", 0, ""},
      {BindExistingOnly, "5", 1, "Invalid JSON syntax: waiting for an object but has Number (5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    test::LogCapture log;
    hooks_.chain->mainDelay = {480, 48000};
    NextPoll();
    const int before = hooks_.chain->readStatus;
    JsonValue answer = Json(c.request);
    const CJsonResult result = processing_.GetJSON(answer, c.mode);
    EXPECT_EQ(hooks_.chain->readStatus - before, c.refreshes);
    EXPECT_EQ(result.ToString(), c.error);
    EXPECT_EQ(log.Count(kError, std::string("GetJSON:") + c.error), *c.error ? 1 : 0);
    if (c.refreshes > 0 && result.ok) {
      EXPECT_EQ(Text(answer), R"({"status":{"delay_frames":480}})");
    }
  }
}

// Instance members first, in their own order, then the plugins' answers in
// request order; a name matches a plugin only exactly.
TEST_F(StateAnswers, GetAndChangeWithPlugins) {
  FixedAnswerContext& a = AddPlugin("A", R"({"get":{"a":1}})");
  AddPlugin("B", R"({"get":[2]})");
  struct Case {
    const char* request;
    std::vector<std::string> members;  // of the answer; "*" stands for the whole tree
  };
  const Case cases[] = {
      {"null", {"*", "A", "B"}},
      {R"({"settings":null,"A":null})", {"settings", "A"}},
      {R"({"A":null,"settings":null})", {"settings", "A"}},
      {R"({"B":null,"A":null})", {"B", "A"}},
      {R"({"A[0]":null,"processorname":null})", {"A[0]", "processorname"}},  // not a question to A
  };
  std::vector<std::string> whole = MemberNames(Json(WholeTree()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    JsonValue answer = Json(c.request);
    const CJsonResult result = processing_.BuildGetAnswer(client_, answer, BindExistingOnly, false, false);
    ASSERT_TRUE(result.ok) << result.ToString();
    std::vector<std::string> expected;
    for (const std::string& name : c.members) {
      if (name == "*")
        expected.insert(expected.end(), whole.begin(), whole.end());
      else
        expected.push_back(name);
    }
    EXPECT_EQ(MemberNames(answer), expected);
    if (answer.HasMember("A")) {
      EXPECT_EQ(Text(answer["A"]), R"({"a":1})");
    }
    if (answer.HasMember("B")) {
      EXPECT_EQ(Text(answer["B"]), "[2]");
    }
  }
  EXPECT_EQ(a.requests.size(), 4u);  // "A[0]" went to the instance
  EXPECT_EQ(a.requests.front(), R"({"get":null})");

  // Only plugins named: no status refresh, the own writer does not run.
  NextPoll();
  const int before = hooks_.chain->readStatus;
  JsonValue onlyA = Json(R"({"A":{"x":[1]}})");
  ASSERT_TRUE(processing_.BuildGetAnswer(client_, onlyA, BindExistingOnly, false, false).ok);
  EXPECT_EQ(Text(onlyA), R"({"A":{"a":1}})");
  EXPECT_EQ(a.requests.back(), R"({"get":{"x":[1]}})");
  EXPECT_EQ(hooks_.chain->readStatus, before);

  // "change": the client's first report is whole, the next one carries only
  // the plugins' answers.
  a.answer = R"({"change":{"a":2}})";
  client_.pluginContexts[1] = std::make_shared<FixedAnswerContext>("B", R"({"change":null})");
  JsonValue first;
  ASSERT_TRUE(processing_.BuildGetAnswer(client_, first, BindExistingOnly, true, true).ok);
  std::vector<std::string> wholeAndA = whole;
  wholeAndA.push_back("A");
  EXPECT_EQ(MemberNames(first), wholeAndA);
  EXPECT_EQ(a.requests.back(), R"({"change":null})");
  JsonValue next;
  ASSERT_TRUE(processing_.BuildGetAnswer(client_, next, BindExistingOnly, false, true).ok);
  EXPECT_EQ(Text(next), R"({"A":{"a":2}})");
}

TEST_F(StateAnswers, PluginAnswerFailures) {
  struct Case {
    const char* answerOfA;
    const char* request;
    bool change;
    const char* answer;  // compact text after success
    const char* error;   // empty: success
  };
  const Case cases[] = {
      {R"({"OK":true})", "null", false, "", "answer parse error: The document is empty. in A"},
      {R"({"OK":true})", R"({"A":null,"processorname":null})", false, R"({"processorname":"My Processor Name"})",
       ""},
      {"\xEF\xBB\xBF{\"get\":{\"a\":1}}", R"({"A":null})", false, R"({"A":{"a":1}})", ""},
      {R"({"get":null})", R"({"A":null})", false, "{}", ""},
      {R"({"get":1} x)", R"({"A":null})", false, "",
       "ProcessJson parse error: The document root must not be followed by other values. in A"},
      {"", R"({"A":null})", false, "", "ProcessJson parse error: The document is empty. in A"},
      {R"({"ERROR":{"command":"get","message":"not now"}})", R"({"processorname":null,"A":null})", false, "",
       "not now in A"},
      {R"({"other":1})", R"({"A":null})", false, "", R"(bad plugin answer: {"other":1} in A)"},
      // A template that is not an object is refused, with or without plugins.
      {R"({"get":1})", "5", false, "", "Invalid JSON syntax: waiting for an object but has Number (5)"},
      {R"({"change":1})", "[]", true, "", "Invalid JSON syntax: waiting for an object but has Array ([])"},
      {R"({"get":1})", R"("A")", false, "", R"(Invalid JSON syntax: waiting for an object but has String ("A"))"},
  };
  FixedAnswerContext& a = AddPlugin("A", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answerOfA) + " to " + c.request);
    a.answer = c.answerOfA;
    a.requests.clear();
    JsonValue answer = Json(c.request);
    const CJsonResult result = processing_.BuildGetAnswer(client_, answer, BindExistingOnly, false, c.change);
    EXPECT_EQ(result.ToString(), c.error);
    EXPECT_EQ(result.ok, *c.error == 0);
    if (result.ok) {
      EXPECT_EQ(Text(answer), c.answer);
    }
    if (std::string_view(c.error).starts_with("Invalid")) {
      EXPECT_TRUE(a.requests.empty());
    }
    EXPECT_TRUE(JsonToText(answer).has_value());  // well formed after a failure too
  }
}

// The answer step on the text a call gave.
TEST_F(StateAnswers, PluginAnswerTexts) {
  struct Case {
    PluginCallResult call;
    bool wholeTree;
    const char* reply;
    const char* error;
  };
  const Case cases[] = {
      {{true, ""}, true, "null", "answer parse error: The document is empty. in A"},
      {{true, ""}, false, "null", ""},
      {{true, "\xEF\xBB\xBF {\"a\":1}\n"}, true, R"({"a":1})", ""},
      {{true, "\xBB\xBF" "7"}, false, "7", ""},
      {{true, "{} []"}, false, "null", "answer parse error: The document root must not be followed by other values. in A"},
      {{true, "{"}, false, "null", "answer parse error: Missing a name for object member. in A"},
      {{false, "no plugin"}, false, "null", "no plugin in A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.text);
    test::LogCapture log(kVerb3);
    JsonValue reply = Json("true");
    const CJsonResult result = ReadPluginAnswer(c.call, "A", c.wholeTree, reply);
    EXPECT_EQ(result.ToString(), c.error);
    EXPECT_EQ(Text(reply), c.reply);
    const bool parseError = std::string_view(c.error).starts_with("answer parse error");
    EXPECT_EQ(log.Count(kVerb3, "  message was: " + c.call.text), parseError ? 1 : 0);
  }
}

// --- change reports --------------------------------------------------------------------

// One client record as the dispatcher keeps it: its full-report flag is
// cleared after every report, and the client applies what it is sent.
struct ReportingClient {
  CJsonClientContext record;
  JsonValue copy;

  JsonValue Report(CCloudProcessing& processing, const char* request = "null") {
    JsonValue target = Json(request);
    const CJsonResult result = DiffToJSON(processing, record, target, BindExistingOnly, record.firstRequest);
    EXPECT_TRUE(result.ok) << result.ToString();
    record.firstRequest = false;
    if (!target.IsNull()) test::ApplyReport(copy, target);
    return target;
  }
};

TEST_F(StateAnswers, EightClientsFollowTheInstance) {
  std::vector<ReportingClient> clients(8);
  std::mt19937 rng(21);
  for (int step = 0; step < 200; ++step) {
    {
      std::lock_guard<std::mutex> lock(processing_.ParameterLock());
      test::ChangeStateAtRandom(processing_.State(), rng, step);
    }
    // The status changes by itself: each step's first report refreshes it.
    hooks_.chain->mainDelay = {static_cast<int32_t>(rng() % 9600), 48000};
    NextPoll();
    for (size_t c = 0; c < clients.size(); ++c) {
      if (rng() % 3 != 0) continue;
      SCOPED_TRACE("step " + std::to_string(step) + " client " + std::to_string(c));
      ReportingClient& client = clients[c];
      client.Report(processing_);
      const JsonValue whole = Json(test::WholeDocument(processing_.State()));
      ASSERT_TRUE(client.copy == whole) << Text(client.copy) << "\n" << Text(whole);
      const JsonValue again = client.Report(processing_);
      ASSERT_TRUE(again.IsNull()) << Text(again);
    }
  }
}

TEST_F(StateAnswers, FirstChangeNamingStatusThenTheRest) {
  hooks_.chain->mainDelay = {96, 48000};
  processing_.State().processorname = "On air";
  ReportingClient client;
  const JsonValue first = client.Report(processing_, R"({"status":null})");
  EXPECT_EQ(Text(first), R"({"status":{"preset_changed":false,"delay_frames":96,"auxiliary_audio":[],"version":"2.0.2"}})");
  const JsonValue next = client.Report(processing_);
  std::vector<std::string> rest = MemberNames(Json(WholeTree()));
  std::erase(rest, "status");
  EXPECT_EQ(MemberNames(next), rest);
  EXPECT_EQ(Text(next["processorname"]), R"("On air")");
  EXPECT_TRUE(client.Report(processing_).IsNull());
}

TEST_F(StateAnswers, ChangeReportFailures) {
  struct Case {
    const char* request;
    bool fullReport;
    const char* error;
  };
  const Case cases[] = {
      {"5", false, "Invalid JSON syntax: waiting for an object but has Number (5)"},
      {"[]", true, "Invalid JSON syntax: waiting for an object but has Array ([])"},
      {R"({"factorylist[0]":null})", false, "Indexing is not possible for checking changes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    test::LogCapture log;
    CJsonClientContext record;
    JsonValue target = Json(c.request);
    const CJsonResult result = DiffToJSON(processing_, record, target, BindExistingOnly, c.fullReport);
    EXPECT_EQ(result.ToString(), c.error);
    EXPECT_EQ(log.Count(kError, std::string("DiffToJSON:") + c.error), 1);
  }
}

}  // namespace
}  // namespace brelvox
