// "_auth" through the host's JSON clients on a running instance: the
// accounts made from the options, the generated password, the refusals, and
// the accounts-changed report of every client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/accounts/auth_store.h"
#include "presets/provider_directory.h"
#include "tests/commands/accounts/account_checks.h"
#include "tests/commands/station_fixture.h"
#include "tests/presets/temp_directory.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Ask;

// Starts a whole station on a temporary directory, sends request texts through its clients and
// compares the answers, the log and the files left on disk. The options or an accounts file put
// there beforehand decide how the account store starts. The directory is declared before the
// station, so it outlives it. The refusals checked here have the same text with an empty message,
// so the tests look at the list, the file and the "change" answer to see that nothing else
// happened.
constexpr const char* kRefused = R"({"ERROR":{"command":"_auth"},"message":""})";

// The setup account's secret as the store answers it.
std::string SetupSecret(brelvoxa_client* client) {
  JsonValue answer = test::Parsed(Ask(client, R"({"_auth":{"get":{"setup_account":0}}})"));
  // A refusal has "ERROR" in place of "_auth", so it gives "(none)" instead of a lookup of members
  // that don't exist.
  if (!answer.IsObject() || !answer.HasMember("_auth")) return "(none)";
  const JsonValue& account = answer["_auth"]["get"]["setup_account"];
  return std::string(account["secret"].GetString(), account["secret"].GetStringLength());
}

TEST(AuthJsonCommand, GivenSecretMakesTheSetupDigest) {
  test::TempDirectory storage;
  test::Station station(storage.Root(), {{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}});
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  int32_t needSave = 0;
  // The value 0 in the request plays no part in the answer; the member name picks what is read. A
  // read must not ask the host to save, so needSave stays 0.
  EXPECT_EQ(Ask(client.get(), R"({"_auth":{"get":{"setup_account":0}}})", &needSave),
            R"({"_auth":{"get":{"setup_account":{"user":"alice","secret":"bab5925361ce99a1ac21c7804a35085f",)"
            R"("access":"","x":null}}}})");
  EXPECT_EQ(needSave, 0);
  EXPECT_EQ(test::FileMode(storage.Root() / kAuthFileName), "600");
  EXPECT_FALSE(std::filesystem::exists(storage.Root() / kSetupPasswordFileName));
}

TEST(AuthJsonCommand, GeneratedPasswordLeavesNoTraceOutsideItsFile) {
  test::TempDirectory storage;
  // The capture is set up before the station because the password is generated during the start,
  // and the lines logged then must be searched too.
  test::LogCapture log(kDebug);
  std::vector<std::string> answers;
  std::string digest;
  {
    // The inner block ends the station before the log and the files are searched, so what is
    // written while it stops is covered as well.
    test::Station station(storage.Root(), {{"SETUP_USER", "alice"}});
    ASSERT_TRUE(station.Ready());
    test::ClientHandle client = station.NewClient();
    digest = SetupSecret(client.get());
    for (const char* request :
         {R"({"get":null})", R"({"change":null})", R"({"_auth":{"list":null}})",
          R"({"_auth":{"add":{"user":"bob","secret":"h","access":"r"}}})", R"({"_auth":{"get":{"user":"bob"}}})",
          R"({"_auth":{"set":{"setup_account":{"user":"alice"}}}})", R"({"change":null})", R"({"_info":null})"})
      answers.push_back(Ask(client.get(), request));
    // Saves the state so that its files are part of the search below.
    EXPECT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  }
  test::LogCapture::FlushRing();
  // A refused request would have given "(none)", six characters, and the searches for a password
  // that fits this digest would then prove nothing.
  ASSERT_EQ(digest.size(), 32u);
  const std::string kept = storage.Get(kSetupPasswordFileName);
  EXPECT_EQ(test::FileMode(storage.Root() / kSetupPasswordFileName), "600");
  // The search must find the password once in its own file; this shows that the zero hits expected
  // below mean absence and not a search that finds nothing.
  EXPECT_EQ(test::PasswordHits(kept, "alice", digest), 1);
  EXPECT_EQ(log.Count(kInfo, "Generated Setup password, written to " +
                                 (storage.Root() / kSetupPasswordFileName).string()),
            1);
  for (const std::string& answer : answers) EXPECT_EQ(test::PasswordHits(answer, "alice", digest), 0) << answer;
  for (const std::string& line : log.Messages()) EXPECT_EQ(test::PasswordHits(line, "alice", digest), 0) << line;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(storage.Root())) {
    // The password file is the one place where the password may stand, so it is left out of the
    // search.
    if (!entry.is_regular_file() || entry.path().filename() == kSetupPasswordFileName) continue;
    files.push_back(entry.path().filename().string());
    const std::string text = storage.Get(std::filesystem::relative(entry.path(), storage.Root()));
    EXPECT_EQ(test::PasswordHits(text, "alice", digest), 0) << entry.path();
  }
  // Makes sure that the walk over the directory really came across the accounts file.
  EXPECT_NE(std::find(files.begin(), files.end(), kAuthFileName), files.end());
}

TEST(AuthJsonCommand, RefusalsAndFileFaults) {
  struct Case {
    const char* name;
    const char* authFile;  // null: none at start
    std::vector<std::pair<std::string, std::string>> options;
    bool saveFails;
  };
  const std::vector<std::pair<std::string, std::string>> alice = {{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}};
  // "disabled" has no user, and "damaged" has JSON that breaks off. "read-only" gives no user in
  // the options but has a setup account in its file, so its list can still be read. "failing save"
  // starts normally and gets its fault afterwards.
  const Case cases[] = {
      {"disabled", nullptr, {}, false},
      {"damaged", R"({"list":[{"user":"bob","secret":"h"},)", alice, false},
      {"read-only", R"({"list":[{"user":"bob","secret":"h"}],"setup_account":{"user":"alice","secret":"s"}})",
       {{"STORAGE_RO", "1"}}, false},
      {"failing save", nullptr, alice, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDirectory storage;
    if (c.authFile) storage.Put(kAuthFileName, c.authFile);
    test::Station station(storage.Root(), c.options);
    ASSERT_TRUE(station.Ready());
    test::ClientHandle client = station.NewClient();
    // The save's temporary file cannot be made.
    const StorageFileCalls failingAuthFile{
        [](const char* path, int flags, mode_t mode) {
          // rfind with position 0 tests for a prefix: a name that starts with "auth.json." fails
          // with EACCES, while "auth.json" itself and other files go to the real open.
          if (std::filesystem::path(path).filename().string().rfind(std::string(kAuthFileName) + ".", 0) == 0)
            return errno = EACCES, -1;
          return PosixStorageFileCalls().open(path, flags, mode);
        },
        ::write, ::fsync, ::close, ::rename, ::unlink};
    // The fault is set after the station is ready, so the save made at the start still works.
    if (c.saveFails) SetStorageFileCalls(&failingAuthFile);
    const std::string before = Ask(client.get(), R"({"_auth":{"list":null}})");
    const std::string file = storage.Get(kAuthFileName);
    for (const char* change : {R"({"_auth":{"add":{"user":"eve","secret":"h"}}})",
                               R"({"_auth":{"set":{"unlogged_access":"r"}}})", R"({"_auth":{"remove":{"user":"bob"}}})"})
      EXPECT_EQ(Ask(client.get(), change), kRefused) << change;
    // The list and the file must equal what they were before the three changes, so a change that
    // was refused but half applied would show here.
    EXPECT_EQ(Ask(client.get(), R"({"_auth":{"list":null}})"), before);
    EXPECT_EQ(storage.Get(kAuthFileName), file);
    const std::string change = Ask(client.get(), R"({"change":null})");
    EXPECT_EQ(change.find("_auth_changed_"), std::string::npos);
    // These two stores refuse even the "list" command. The other two answer it and refuse just the
    // changes.
    if (std::string(c.name) == "disabled" || std::string(c.name) == "damaged") {
      EXPECT_EQ(before, kRefused);
    }
    // The station stops before the real file calls come back. They must be back before the
    // iteration ends, because failingAuthFile is local to it and the pointer would dangle.
    station.Stop();
    SetStorageFileCalls(nullptr);
  }
}

TEST(AuthJsonCommand, EveryClientHearsOfAChangeOnce) {
  test::TempDirectory storage;
  test::Station station(storage.Root(), {{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}});
  ASSERT_TRUE(station.Ready());
  std::vector<test::ClientHandle> clients;
  // The clients exist before the change is made, and each one keeps its own note of what it has
  // been told.
  for (int i = 0; i < 3; ++i) clients.push_back(station.NewClient());
  // Asking is not neutral: a "change" request that reports the change also uses the report up for
  // that client.
  auto changed = [](brelvoxa_client* client) {
    JsonValue answer = test::Parsed(Ask(client, R"({"change":null})"));
    return answer.IsObject() && answer.HasMember("_auth_changed_") && answer["_auth_changed_"].IsTrue();
  };
  // The accounts made at the start are not news to a new client.
  for (auto& client : clients) EXPECT_FALSE(changed(client.get()));
  EXPECT_EQ(Ask(clients[0].get(), R"({"_auth":{"add":{"user":"bob","secret":"h","access":"rw"}}})"),
            R"({"_auth":{"add":{"user":"bob","secret":"h","access":"rw","x":null},"_auth_changed_":true}})");
  // An answer that changes nothing is not reported.
  EXPECT_EQ(Ask(clients[0].get(), R"({"_auth":{"remove":{"user":"nobody"}}})"), kRefused);
  // The first question gets the report and the second does not. This includes client 0, although
  // the answer to its own "add" already carried the flag.
  for (auto& client : clients) {
    EXPECT_TRUE(changed(client.get()));
    EXPECT_FALSE(changed(client.get()));
  }
}

}  // namespace
}  // namespace brelvox
