// The connect loop against a scripted JSON port whose accounts are the
// instance's own store: information, options and accounts read at each
// connect, a failed read retried after a restart of the link.
#include <gtest/gtest.h>

#include <atomic>

#include "commands/accounts/auth_store.h"
#include "tests/support/log_capture.h"
#include "tests/web/link_test_support.h"
#include "web/server/connect_loop.h"
#include "web/server/link/json_manager.h"
#include "web/server/link/tcp_link.h"

namespace brelvox::web {
namespace {

using namespace std::chrono_literals;
using test::FakePeer;

constexpr char kVarsXml[] =
    "<process><options><create_preset_wizard><intro>\n  Hello  \n</intro></create_preset_wizard></options></process>";

struct Instance {
  CAuthStore store{[] {
    CParameters options;
    options.Set("SETUP_USER", "setup");
    options.Set("SETUP_SECRET", "pw");
    return options;
  }()};
  std::atomic<int> info_failures{0};  // "_info" answers refused before a good one

  std::string Answer(const std::string& line) {
    JsonValue request;
    if (!ParseJson(line, request) || !request.IsObject() || request.ObjectEmpty()) return R"({"ERROR":{}})";
    const std::string name = request.MemberBegin()->name.GetString();
    if (name == "_auth") return store.ProcessAuthCommand(request["_auth"]).text;
    if (name == "_info") {
      if (info_failures.fetch_sub(1) > 0) return R"({"ERROR":{"command":"_info","message":"busy"}})";
      // No "use_presets", "default_name" nor "devmode": the defaults stay.
      return R"({"_info":{"product":"Brelvox","version":"2.0.2","_modules_":["","plug"],)"
             R"("_modules_infos_":{"plug":{"product":"Plug","use_undoredo":false}}}})";
    }
    if (name == "_vars_xml") {
      std::string answer = R"({"_vars_xml":)";
      AppendText(answer, kVarsXml);
      return answer + "}";
    }
    return R"({"ERROR":{"command":"x","message":"unknown command"}})";
  }
  static void AppendText(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
      if (c == '\n') out += "\\n";
      else if (c == '"') out += "\\\"";
      else out += c;
    }
    out += '"';
  }
};

TEST(ConnectLoop, ReadsTheInformationThenTheAccountsAndRetriesAfterAFailure) {
  Instance instance;
  instance.info_failures = 1;
  FakePeer peer([&](int fd, FakePeer&) {
    std::string line;
    while (FakePeer::ReadLine(fd, line)) FakePeer::Send(fd, instance.Answer(line) + "\n");
  });
  test::LogCapture log(kVerb5);
  auto conn = NewTcpConn("127.0.0.1", peer.Port(), "");
  conn->SetLogHeader("[c] ");
  auto manager = std::make_shared<JsonManager>(std::stop_token{}, std::stop_token{}, conn);
  GlobalData global("1.0", "brelvox");
  auth::AuthMux accounts(auth::AskThrough(manager), "[c] ");
  const std::shared_ptr<const ProcessRecord> before = global.Process();
  EXPECT_TRUE(before->info.use_presets);
  EXPECT_EQ(global.Modules(), std::vector<std::string>{""});
  {
    ConnectLoop loop(*manager, global, accounts, "[c] ");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!accounts.Loaded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(accounts.Loaded());
    EXPECT_EQ(accounts.AccessOf("setup").String(), "SAxvwsp");
    EXPECT_EQ(log.Count(kError, "[c] Info: Can not get Process information: "), 1);
    EXPECT_EQ(log.Count(kVerb3, "[c] Generated Mux error while loading: "), 1);
    EXPECT_EQ(log.Count(kVerb3, "[c] Generated Mux restarting all connections... sleep"), 1);
    EXPECT_GE(log.Count(kVerb3, "[c] Mux connected, regenerating pages"), 2);
    EXPECT_EQ(peer.Accepted(), 2) << "the failure restarted the link's connection";
    const auto accepted = peer.AcceptTimes();
    EXPECT_GE(accepted[1] - accepted[0], 1s) << "one second's pause before the retry";

    const std::shared_ptr<const ProcessRecord> record = global.Process();
    EXPECT_EQ(record->info.product, "Brelvox");
    EXPECT_TRUE(record->info.use_presets);
    EXPECT_TRUE(record->info.default_name.empty());
    EXPECT_FALSE(record->info.devmode);
    EXPECT_EQ(global.Modules(), (std::vector<std::string>{"", "plug"}));
    EXPECT_FALSE(record->info.module_infos.at("plug").use_undoredo);
    EXPECT_EQ(record->options.GetHtml("create_preset_wizard.intro"), "Hello");
    EXPECT_EQ(before->info.product, "") << "a published record never changes";

    // Every connect reloads: an account added while the link is down is known after the next one.
    JsonValue add;
    ASSERT_TRUE(ParseJson(R"({"user":"u1","secret":"c1","access":"xv","x":{}})", add));
    JsonValue request(rapidjson::kObjectType);
    request.AddMember("add", add, JsonAlloc());
    instance.store.ProcessAuthCommand(request);
    EXPECT_FALSE(accounts.IsUser("u1"));
    manager->RestartConnections();
    while (!accounts.IsUser("u1") && std::chrono::steady_clock::now() < deadline + 5s)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(accounts.IsUser("u1"));
    manager->Close();
  }
  EXPECT_GE(log.Count(kVerb3, "[c] Generated Mux disconnected"), 1);
}

// While the link stays up the accounts are read again now and then: a user
// added, lowered or removed by another route (the JSON port, another web
// server) is known here without a login or a reconnect.
TEST(ConnectLoop, AccountsChangedByAnotherRouteAreReadWhileConnected) {
  Instance instance;
  FakePeer peer([&](int fd, FakePeer&) {
    std::string line;
    while (FakePeer::ReadLine(fd, line)) FakePeer::Send(fd, instance.Answer(line) + "\n");
  });
  auto manager = std::make_shared<JsonManager>(std::stop_token{}, std::stop_token{},
                                               NewTcpConn("127.0.0.1", peer.Port(), ""));
  GlobalData global("1.0", "brelvox");
  auth::AuthMux accounts(auth::AskThrough(manager), "");
  auto auth = [&](const char* text) {
    JsonValue request;
    ASSERT_TRUE(ParseJson(text, request));
    EXPECT_TRUE(instance.store.ProcessAuthCommand(request).accountsChanged) << text;
  };
  // u1's rights as this side knows them, "" once it is no user.
  auto await = [&](const std::string& rights) {
    auto known = [&] { return accounts.IsUser("u1") ? accounts.AccessOf("u1").String() : std::string(); };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (known() != rights && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return known();
  };
  auth(R"({"add":{"user":"ua","secret":"ca","access":"A","x":{}}})");
  {
    ConnectLoop loop(*manager, global, accounts, "", nullptr, 100ms);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!accounts.Loaded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(accounts.Loaded());
    auth(R"({"add":{"user":"u1","secret":"c1","access":"xvw","x":{}}})");
    EXPECT_EQ(await("xvw"), "xvw") << "an added user";
    auth(R"({"add":{"user":"u1","secret":"c1","access":"x","x":{}}})");
    EXPECT_EQ(await("x"), "x") << "a lowered right";
    auth(R"({"remove":{"user":"u1"}})");
    EXPECT_EQ(await(""), "") << "a removed user";
    EXPECT_EQ(peer.Accepted(), 1) << "no reconnect";
    manager->Close();
  }
}

// A link that connects again while the loop reads (here while the accounts
// are read) is read again in full: what came over the previous connection
// may be stale.
TEST(ConnectLoop, AReconnectDuringTheLoadLoadsAgain) {
  Instance instance;
  std::atomic<int> connections{0};
  FakePeer peer([&](int fd, FakePeer&) {
    const bool first = ++connections == 1;
    std::string line;
    while (FakePeer::ReadLine(fd, line)) {
      if (first && line.find("\"_info\"") != std::string::npos) {
        FakePeer::Send(fd, R"({"_info":{"product":"Old","version":"2.0.1","use_presets":false,"_modules_":[""]}})"
                           "\n");
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      FakePeer::Send(fd, instance.Answer(line) + "\n");
    }
  });
  auto manager = std::make_shared<JsonManager>(std::stop_token{}, std::stop_token{},
                                               NewTcpConn("127.0.0.1", peer.Port(), ""));
  GlobalData global("1.0", "brelvox");
  const auth::AskLink through = auth::AskThrough(manager);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auth::AuthMux accounts(
      [&](const std::string& request) {
        while (manager->Connects() < 2 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(10ms);
        return through(request);
      },
      "");
  {
    ConnectLoop loop(*manager, global, accounts, "");
    // The information is published before the accounts are read: wait for both.
    while ((global.Process()->info.product != "Brelvox" || !accounts.Loaded()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(global.Process()->info.product, "Brelvox");
    EXPECT_TRUE(global.Process()->info.use_presets);
    EXPECT_TRUE(accounts.Loaded());
    EXPECT_EQ(peer.Accepted(), 2);
    manager->Close();
  }
}

TEST(ConnectLoop, EndsWithItsManager) {
  FakePeer peer([](int fd, FakePeer&) {
    std::string line;
    while (FakePeer::ReadLine(fd, line)) FakePeer::Send(fd, "{\"ERROR\":{}}\n");
  });
  auto manager = std::make_shared<JsonManager>(std::stop_token{}, std::stop_token{},
                                               NewTcpConn("127.0.0.1", peer.Port(), ""));
  GlobalData global;
  auth::AuthMux accounts(auth::AskThrough(manager), "");
  ConnectLoop loop(*manager, global, accounts, "");
  std::this_thread::sleep_for(300ms);
  manager->Close();
  const auto start = std::chrono::steady_clock::now();
  loop.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(accounts.Loaded());
}

}  // namespace
}  // namespace brelvox::web
