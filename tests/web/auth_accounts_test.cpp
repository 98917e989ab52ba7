/*
 * Runs LoadAccounts against a real CAuthStore through a recording link, and checks what AccessFor,
 * NeedLog and CanLog decide on loaded or hand-made data. A fixture test fills the store directly
 * with Run or Add, loads through ask, and then compares the loaded data, the requests sent, the
 * log and the store's own state. Loading may itself write corrections back, so both sides are
 * looked at. The last test compares the two kinds of password code.
 */
#include <gtest/gtest.h>

#include <functional>

#include "commands/accounts/auth_store.h"
#include "tests/support/log_capture.h"
#include "web/server/auth/accounts.h"

namespace brelvox::web::auth {
namespace {

CParameters Options(std::initializer_list<std::pair<const char*, const char*>> entries) {
  CParameters options;
  for (const auto& [key, value] : entries) options.Set(key, value);
  return options;
}

// The instance's account store behind a link that records every request;
// `answer` may replace an answer (ERROR, time-out) for requests containing a text.
struct Accounts : ::testing::Test {
  CAuthStore store{Options({{"SETUP_USER", "setup"}, {"SETUP_SECRET", "pw"}})};
  std::vector<std::string> requests;
  std::function<std::optional<LinkAnswer>(const std::string&)> answer = [](const std::string&) {
    return std::optional<LinkAnswer>();
  };
  AskLink ask = [this](const std::string& request) {
    // Recorded before `answer` is consulted, so a refused request is listed too, although it never
    // reaches the store.
    requests.push_back(request);
    if (std::optional<LinkAnswer> replaced = answer(request)) return *replaced;
    return LinkAnswer{LinkAnswer::Status::kOk, Run(request)};
  };
  test::LogCapture log{kVerb5};

  // Goes straight to the store, past `ask`: calls made here are not in `requests` and are not
  // touched by FailWhen.
  std::string Run(const std::string& request) {
    JsonValue value;
    EXPECT_TRUE(ParseJson(request, value)) << request;
    return store.ProcessAuthCommand(value["_auth"]).text;
  }
  void Add(const std::string& user, const std::string& rights) {
    Run(AddUserRequest({user, PasswordCode(user, "Authentification is required", "p"),
                        std::make_shared<const Access>(Access::FromText(rights))}));
  }
  std::vector<std::string> Sent(const std::string& verb) const {
    std::vector<std::string> out;
    // Compares the start of the raw JSON, including the verb's closing quote, so "set" does not
    // match a longer verb that begins the same way.
    for (const std::string& r : requests)
      if (r.starts_with("{\"_auth\":{\"" + verb + "\"")) out.push_back(r);
    return out;
  }
  void FailWhen(const std::string& part, LinkAnswer failure) {
    // The lambda outlives this call, so it holds copies of both arguments. The text may occur
    // anywhere in a request, and a later call replaces the earlier condition.
    answer = [part, failure](const std::string& request) {
      return request.find(part) != std::string::npos ? std::optional<LinkAnswer>(failure) : std::nullopt;
    };
  }
};

// The status is kOk because the link itself worked. The refusal is only in the text, unlike a
// time-out or an ended link, which the status reports.
const LinkAnswer kErrorAnswer{LinkAnswer::Status::kOk, R"({"ERROR":{"command":"_auth"},"message":""})"};

// Neither user has A, so the rule raises the first one: "xv" becomes "Axvwsp" while u2 keeps
// "xvw". The setup account holds A as well, yet it does not stop the rule.
TEST_F(Accounts, AdministratorRuleGivesTheFirstUserAdminAndStoresIt) {
  Add("u1", "xv");
  Add("u2", "xvw");
  requests.clear();
  const LoadResult loaded = LoadAccounts(ask, "");
  ASSERT_TRUE(loaded.good) << loaded.error;
  EXPECT_TRUE(loaded.complete);
  EXPECT_EQ(loaded.data.realm, "Authentification is required");
  EXPECT_EQ(loaded.data.setup.user, "setup");
  EXPECT_EQ(loaded.data.setup.access->String(), "SAxvwsp");
  ASSERT_EQ(loaded.data.users->size(), 2u);
  EXPECT_EQ((*loaded.data.users)[0].access->String(), "Axvwsp");
  EXPECT_EQ((*loaded.data.users)[1].access->String(), "xvw");
  EXPECT_EQ(log.Count(kWarn, "Auth Check: no user has write Access, adding to user u1"), 1);
  EXPECT_EQ(Sent("add").size(), 1u);
  // Asks the store itself, which shows that the new rights were saved and not merely changed in
  // the loaded data.
  EXPECT_NE(Run(R"({"_auth":{"get":{"user":"u1"}}})").find(R"("access":"Axvwsp")"), std::string::npos);
  const std::vector<std::string> expected_gets = {
      R"({"_auth":{"get":{"api_version":0}}})",
      R"({"_auth":{"get":{"setup_account":{"user":"","secret":"","access":null,"x":{}}}}})",
      R"({"_auth":{"get":{"realm":""}}})",
      R"({"_auth":{"get":{"setup_is_admin":false}}})",
  };
  ASSERT_GE(requests.size(), expected_gets.size());
  for (size_t i = 0; i < expected_gets.size(); ++i) EXPECT_EQ(requests[i], expected_gets[i]);
  // The list comes after the single values, and the first user request takes its name from that
  // list.
  EXPECT_EQ(requests[4], R"({"_auth":{"list":null}})");
  EXPECT_EQ(requests[5], R"({"_auth":{"get":{"user":"u1","secret":"","access":null,"x":{}}}})");
}

TEST_F(Accounts, OldVersionCorrectsEmptyVisitorsThenSendsTheVersion) {
  Run(R"({"_auth":{"set":{"api_version":1}}})");
  Run(R"({"_auth":{"set":{"unlogged_access":""}}})");
  requests.clear();
  const LoadResult loaded = LoadAccounts(ask, "");
  ASSERT_TRUE(loaded.good);
  EXPECT_EQ(loaded.data.unlogged->String(), "xvws");
  EXPECT_EQ(loaded.data.api_version, 2);
  // Order matters here: the rights go out before the version. Were the load cut off between the
  // two, the store would still hold version 1 and not claim a correction it never received.
  EXPECT_EQ(Sent("set"), (std::vector<std::string>{R"({"_auth":{"set":{"unlogged_access":"xvws"}}})",
                                                   R"({"_auth":{"set":{"api_version":2}}})"}));
  EXPECT_EQ(store.Data().unloggedAccess, "xvws");
  EXPECT_EQ(store.Data().apiVersion, 2);
}

// A stored version above 2 is reported as an error but does not fail the load. Nothing is sent, so
// the store keeps its 3.
TEST_F(Accounts, NewerVersionLoadsWithoutSending) {
  Run(R"({"_auth":{"set":{"api_version":3}}})");
  requests.clear();
  const LoadResult loaded = LoadAccounts(ask, "");
  EXPECT_TRUE(loaded.good);
  EXPECT_EQ(log.Count(kError, "Auth: API version is newer (3 < 2)"), 1);
  EXPECT_TRUE(Sent("set").empty());
  EXPECT_TRUE(Sent("add").empty());
}

// The answer to the rule's save echoes the stored code; it is judged by
// what it is, and never written to the log.
TEST_F(Accounts, AdministratorRuleSaveLogsNoCode) {
  // The user is named ERROR so that a successful answer contains that word. A plain search for it
  // in the answer would take the save for a failure.
  Add("ERROR", "xv");
  const std::string code = PasswordCode("ERROR", "Authentification is required", "p");
  const LoadResult loaded = LoadAccounts(ask, "");
  ASSERT_TRUE(loaded.good);
  EXPECT_EQ(log.Count(kVerb5, "Auth: user ERROR updated"), 1);
  EXPECT_EQ(log.Count(kError, "can not save user"), 0);
  for (const std::string& message : log.Messages()) EXPECT_EQ(message.find(code), std::string::npos) << message;

  // The first load stored Admin for this user. Adding the user again with "xv" takes it away, so
  // the rule has to save once more, this time against a refusal. The load stays good even though
  // that save fails.
  Add("ERROR", "xv");
  log.Clear();
  FailWhen("\"add\"", kErrorAnswer);
  EXPECT_TRUE(LoadAccounts(ask, "").good);
  EXPECT_EQ(log.Count(kError, "Auth: can not save user ERROR"), 1);
  for (const std::string& message : log.Messages()) EXPECT_EQ(message.find(code), std::string::npos) << message;
}

TEST_F(Accounts, FailedRequests) {
  Add("u1", "xv");  // the rule would store u1 with Admin
  // Refused visitors' rights are the one case that leaves the load good. It is still incomplete,
  // and an incomplete load must not write: the administrator rule would otherwise decide on data
  // that was only partly read.
  const struct {
    const char* name;
    std::string part;
    LinkAnswer failure;
    bool good;
  } cases[] = {
      {"setup account refused", "setup_account", kErrorAnswer, false},
      {"every answer refused", "_auth", kErrorAnswer, false},
      {"list refused", "\"list\"", kErrorAnswer, false},
      {"visitors refused", "unlogged_access", kErrorAnswer, true},
      {"time-out", "realm", LinkAnswer{LinkAnswer::Status::kTimeout, ""}, false},
      {"link ended", "storage", LinkAnswer{LinkAnswer::Status::kEnded, ""}, false},
  };
  for (const auto& c : cases) {
    // The store is shared by all cases. They stay independent because none of them writes to it,
    // so u1 still has "xv" in the next one.
    requests.clear();
    FailWhen(c.part, c.failure);
    const LoadResult loaded = LoadAccounts(ask, "");
    EXPECT_EQ(loaded.good, c.good) << c.name;
    EXPECT_FALSE(loaded.complete) << c.name;
    EXPECT_TRUE(Sent("add").empty() && Sent("set").empty()) << c.name << ": nothing written after a failed request";
    // Tried with the policy that opens an instance without users as well: a failed request must
    // not look like "no user exists" and hand a visitor full rights.
    for (const AccessPolicy policy : {AccessPolicy{}, AccessPolicy{.unlogged_admin_no_user = true}})
      EXPECT_NE(AccessFor(loaded.data, loaded.good, policy, "").String(), "Axvwsp") << c.name;
  }
}

TEST(AccountAccess, RequesterRights) {
  AccountsData data;
  data.setup = {"setup", "c0", std::make_shared<const Access>(Access::FromText("S"))};
  data.unlogged = std::make_shared<const Access>(InactiveAccess());
  const AccessPolicy plain, admin_no_user{.unlogged_admin_no_user = true};
  // Without a good load even the setup account gets "-", whatever the data holds.
  EXPECT_EQ(AccessFor(data, false, plain, "setup").String(), "-") << "no good load yet: closed";
  EXPECT_EQ(AccessFor(data, true, plain, "setup").String(), "SAxvwsp");
  EXPECT_EQ(AccessFor(data, true, plain, "").String(), "-");
  EXPECT_TRUE(NeedLog(data, plain));
  // No user list is set yet, which counts as no user, so this policy gives the visitor full rights
  // and CanLog turns false, although a setup account exists.
  EXPECT_EQ(AccessFor(data, true, admin_no_user, "").String(), "Axvwsp");
  EXPECT_FALSE(CanLog(data, admin_no_user));
  // A repeated name and an empty one. The empty name is also how a visitor is passed to AccessFor,
  // so a plain search by name would give visitors the Admin rights of the third entry.
  data.users = std::make_shared<const std::vector<AuthUser>>(std::vector<AuthUser>{
      {"u1", "c1", std::make_shared<const Access>(Access::FromText("xv"))},
      {"u1", "c2", std::make_shared<const Access>(Access::FromText("A"))},
      {"", "c3", std::make_shared<const Access>(Access::FromText("A"))},
  });
  EXPECT_EQ(AccessFor(data, true, admin_no_user, "").String(), "-")
      << "a user exists: the visitors' rights, not those of an entry stored without a name";
  EXPECT_TRUE(CanLog(data, admin_no_user));
  EXPECT_EQ(AccessFor(data, true, plain, "u1").String(), "xv") << "the first entry counts";
  EXPECT_EQ(FindAccount(data, "u1")->secret, "c1");
  EXPECT_EQ(AccessFor(data, true, plain, "stranger").String(), "-");
  // Once visitors have a right of their own, a login is no longer needed, and an unknown name gets
  // the visitors' "x" instead of "-".
  data.unlogged = std::make_shared<const Access>(Access::FromText("x"));
  EXPECT_FALSE(NeedLog(data, plain));
  EXPECT_EQ(AccessFor(data, true, plain, "stranger").String(), "x");
  // Neither a setup account nor users: any name falls back to the visitors' rights, here full
  // ones.
  AccountsData off;
  off.unlogged = std::make_shared<const Access>(AdminAccess());
  EXPECT_EQ(AccessFor(off, true, plain, "anyone").String(), "Axvwsp");
}

TEST(AccountAccess, AuthenticationOffAfterALoad) {
  CAuthStore store{Options({})};
  AskLink ask = [&](const std::string& request) {
    JsonValue value;
    EXPECT_TRUE(ParseJson(request, value));
    return LinkAnswer{LinkAnswer::Status::kOk, store.ProcessAuthCommand(value["_auth"]).text};
  };
  const LoadResult loaded = LoadAccounts(ask, "");
  // The expectations below hold only for a store without a setup account. Whether one exists by
  // default is up to the store, so the test skips itself instead of failing.
  if (!loaded.data.setup.user.empty()) GTEST_SKIP() << "this store makes a setup account by default";
  EXPECT_TRUE(loaded.good);
  EXPECT_EQ(loaded.data.unlogged->String(), "Axvwsp");
}

TEST(PasswordCodes, UnicodeAndLegacy) {
  const std::string realm = "Authentification is required";
  EXPECT_EQ(PasswordCode("u1", realm, "p1").size(), 32u);
  // A password of ASCII characters alone has no separate legacy code, which the empty result
  // tells.
  EXPECT_EQ(LegacyPasswordCode("u1", realm, "pw"), "");
  // U+00E9 is the two bytes C3 A9 in UTF-8, but the legacy code hashes the single byte E9. The
  // codes therefore differ for the same password, and the legacy one equals the code made from
  // "p\xE9".
  const std::string legacy = LegacyPasswordCode("u1", realm, "p\xC3\xA9");
  EXPECT_EQ(legacy.size(), 32u);
  EXPECT_NE(legacy, PasswordCode("u1", realm, "p\xC3\xA9"));
  EXPECT_EQ(legacy, PasswordCode("u1", realm, "p\xE9")) << "one byte per UTF-16 unit";
}

}  // namespace
}  // namespace brelvox::web::auth
