// The web account store: set-up from the options, the generated password,
// the "_auth" sub-commands, a damaged accounts file, read-only storage and
// failed saves, the reload after a change on disk.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "commands/accounts/auth_store.h"
#include "instance/processing.h"
#include "presets/provider_directory.h"
#include "presets/provider_memory.h"
#include "tests/commands/accounts/account_checks.h"
#include "tests/presets/temp_directory.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

// Tests the account store directly, without a station, on a real directory or on a memory storage
// that can be made to fail. A test builds a store from options, calls LoadAuth and sends
// sub-commands through Run, then compares the answer, the data in memory and the accounts file.
// Stores made one after another on the same directory act as later starts of the program, so files
// left by one decide what the next does. The last test goes through a processing instance to see
// how account changes are counted.
constexpr const char* kRefused = R"({"ERROR":{"command":"_auth"},"message":""})";
constexpr const char* kAliceDigest = "bab5925361ce99a1ac21c7804a35085f";  // alice:Authentification is required:pw

// A memory storage whose reads of "auth.json" and whose commits can be made
// to fail.
class FaultyStorage : public CPreset_Provider_Memory {
 public:
  // An errno value that reads of the accounts file fail with; 0 lets them through. Other files are
  // not affected.
  int readError = 0;
  // While this is set, commits of every file fail, not just those of the accounts file.
  bool failCommits = false;
  // A failing read gives a null stream and leaves the reason in the last error, which is how the
  // store can tell a missing file from one that can't be read.
  std::unique_ptr<std::istream> OpenRead(const std::filesystem::path& name, std::ios_base::openmode mode) override {
    if (readError != 0 && name == kAuthFileName) {
      SetLastError(readError);
      return nullptr;
    }
    return CPreset_Provider_Memory::OpenRead(name, mode);
  }
  // The failure comes before the base class sees the text, so the content committed earlier stays
  // in place, as on a full disk.
  bool CommitFile(const std::filesystem::path& name, std::string_view text, FileAccess access) override {
    if (failCommits) {
      SetLastError(ENOSPC);
      return false;
    }
    return CPreset_Provider_Memory::CommitFile(name, text, access);
  }
  // Calls the base class by name and so goes round readError: a test can look at the file while
  // the store is unable to read it.
  std::string Get(const std::filesystem::path& name) {
    std::unique_ptr<std::istream> stream = CPreset_Provider_Memory::OpenRead(name, std::ios_base::in);
    if (!stream) return "(none)";
    return std::string(std::istreambuf_iterator<char>(*stream), {});
  }
};

CParameters Options(std::initializer_list<std::pair<const char*, const char*>> entries) {
  CParameters options;
  for (const auto& [key, value] : entries) options.Set(key, value);
  return options;
}

class AuthStore : public ::testing::Test {
 protected:
  // The sleep between storage retries does nothing, so tests with failing storage don't wait, and
  // the answer about containers does not depend on the machine that runs them.
  void SetUp() override {
    hooks_.runningInContainer = [] { return false; };
    hooks_.sleep = [](int) {};
    SetStorageRetryHooks(&hooks_);
  }
  // The hooks were handed over as a pointer to a member of the fixture, so they must be taken back
  // before the fixture is destroyed.
  void TearDown() override { SetStorageRetryHooks(nullptr); }

  // A store on the test directory.
  std::unique_ptr<CAuthStore> OnDirectory(const CParameters& options) {
    // The store is returned without being loaded, so that a test can check the result of LoadAuth
    // itself and can put files in the directory first.
    auto storage = std::make_shared<CPreset_Provider_Directory>();
    EXPECT_TRUE(storage->CheckStateDirectory(directory_.Root()));
    auto store = std::make_unique<CAuthStore>(options);
    store->SetStorage(storage);
    return store;
  }
  // A store on a memory storage with faults, loaded with alice/pw.
  std::unique_ptr<CAuthStore> OnFaulty() {
    // The storage is also kept in the fixture, so a test can switch a fault on after this first
    // load has succeeded.
    faulty_ = std::make_shared<FaultyStorage>();
    auto store = std::make_unique<CAuthStore>(Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}}));
    store->SetStorage(faulty_);
    EXPECT_TRUE(store->LoadAuth());
    return store;
  }
  // The request is what would stand inside "_auth", while the answer text comes back with the
  // "_auth" member around it.
  static AuthCommandAnswer Run(CAuthStore& store, const char* request) {
    return store.ProcessAuthCommand(Json(request));
  }


  // Each request answers the error answer, reports no change and leaves
  // the store as it was.
  static void ExpectRefusedAndUnchanged(CAuthStore& store, std::initializer_list<const char*> requests) {
    // One copy serves for the whole series: since no request may change the store, it must still
    // equal this copy after the last one.
    const AuthAccountsData before = store.Data();
    for (const char* request : requests) {
      SCOPED_TRACE(request);
      AuthCommandAnswer answer = Run(store, request);
      EXPECT_EQ(answer.text, kRefused);
      EXPECT_FALSE(answer.accountsChanged);
      EXPECT_TRUE(store.Data() == before);
    }
  }

  test::TempDirectory directory_;
  // Null until OnFaulty is called; tests on the directory don't use it.
  std::shared_ptr<FaultyStorage> faulty_;
  StorageRetryHooks hooks_;
};

// The first two are the well-known MD5 values of the empty text and of "abc". The third fixes what
// is digested: user, realm and password joined by colons.
TEST(AccountDigest, IsLowercaseHexMd5) {
  EXPECT_EQ(Md5HexOfText(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5HexOfText("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(AccountDigest("alice", kDefaultAuthRealm, "pw"), kAliceDigest);
}

TEST_F(AuthStore, GivenUserAndSecretMakeTheSetupAccount) {
  struct Case {
    CParameters options;
    const char* user;
    const char* password;
    bool admin;
  };
  // In the second row just the admin user is given, so its own secret "adm" counts and
  // SETUP_SECRET is ignored. In the third row both users are given: the setup user wins and
  // setup_is_admin is false.
  const Case cases[] = {
      {Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}}), "alice", "pw", false},
      {Options({{"ADMIN_USER", "carol"}, {"ADMIN_SECRET", "adm"}, {"SETUP_SECRET", "pw"}}), "carol", "adm", true},
      {Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}, {"ADMIN_USER", "carol"}, {"ADMIN_SECRET", "adm"}}),
       "alice", "pw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // An accounts file left by the row before would be loaded in place of the options, and the row
    // would test the wrong account.
    std::filesystem::remove(directory_.Root() / kAuthFileName);
    std::unique_ptr<CAuthStore> store = OnDirectory(c.options);
    ASSERT_TRUE(store->LoadAuth());
    EXPECT_EQ(test::FileMode(directory_.Root() / kAuthFileName), "600");
    const std::string secret = AccountDigest(c.user, kDefaultAuthRealm, c.password);
    EXPECT_EQ(Run(*store, R"({"get":{"setup_account":0}})").text,
              std::string(R"({"_auth":{"get":{"setup_account":{"user":")") + c.user + R"(","secret":")" + secret +
                  R"(","access":"","x":null}}}})");
    EXPECT_EQ(Run(*store, R"({"get":{"setup_is_admin":0}})").text,
              std::string(R"({"_auth":{"get":{"setup_is_admin":)") + (c.admin ? "true" : "false") + "}}}");
    // The file holds what the store holds.
    AuthAccountsData stored;
    ASSERT_TRUE(ReadJsonAccountsDoc(Json(directory_.Get(kAuthFileName)), stored, BindRequired).ok);
    EXPECT_TRUE(stored == store->Data());
    EXPECT_FALSE(std::filesystem::exists(directory_.Root() / kSetupPasswordFileName));
  }
  // The expected digests in the loop come from AccountDigest itself, so a fixed value is needed to
  // catch a mistake in that function.
  EXPECT_EQ(AccountDigest("alice", kDefaultAuthRealm, "pw"), kAliceDigest);
}

TEST_F(AuthStore, GeneratedPasswordIsWrittenOnlyToItsPrivateFile) {
  test::LogCapture log(kDebug);
  std::unique_ptr<CAuthStore> store = OnDirectory(Options({{"SETUP_USER", "alice"}}));
  ASSERT_TRUE(store->LoadAuth());
  // The digest is all that the store keeps. The password itself is known just from the file, and
  // the searches below recognise it by this digest.
  const std::string digest = store->Data().setupAccount.secret;

  const std::filesystem::path passwordFile = directory_.Root() / kSetupPasswordFileName;
  EXPECT_EQ(test::FileMode(passwordFile), "600");
  const std::string kept = directory_.Get(kSetupPasswordFileName);
  // 16 password characters and one more byte at the end, which substr leaves off.
  ASSERT_EQ(kept.size(), 17u);
  const std::string password = kept.substr(0, 16);
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // have.
  for (char c : password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << password;
  // Ties the file to the store: the password that was written down is the one that the setup
  // account accepts.
  EXPECT_EQ(AccountDigest("alice", kDefaultAuthRealm, password), digest);
  // The log line names the path of the file and not the password.
  EXPECT_EQ(log.Count(kInfo, "Generated Setup password, written to " + passwordFile.string()), 1);

  std::vector<std::string> answers;
  // The "add" makes the store save while the password file exists, so the accounts file searched
  // below is one written after a change.
  for (const char* request : {R"({"get":{"setup_account":0}})", R"({"add":{"user":"bob","secret":"h","access":"r"}})",
                              R"({"list":null})", R"({"get":{"user":"bob"}})", R"({"get":{"storage":0}})"})
    answers.push_back(Run(*store, request).text);
  for (const std::string& answer : answers) EXPECT_EQ(test::PasswordHits(answer, "alice", digest), 0) << answer;
  for (const std::string& line : log.Messages()) EXPECT_EQ(test::PasswordHits(line, "alice", digest), 0) << line;
  for (const auto& entry : std::filesystem::directory_iterator(directory_.Root())) {
    if (entry.path().filename() == kSetupPasswordFileName) continue;
    EXPECT_EQ(test::PasswordHits(directory_.Get(entry.path().filename()), "alice", digest), 0) << entry.path();
  }

  // A later start with a given secret sets the password and removes the file.
  std::filesystem::remove(directory_.Root() / kAuthFileName);
  // With the accounts file gone, this store sets itself up from the options again, while the
  // password file is still there from the first start.
  std::unique_ptr<CAuthStore> again = OnDirectory(Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}}));
  ASSERT_TRUE(again->LoadAuth());
  EXPECT_EQ(again->Data().setupAccount.secret, kAliceDigest);
  EXPECT_FALSE(std::filesystem::exists(passwordFile));
}

TEST_F(AuthStore, WithoutUserTheStoreIsDisabled) {
  test::LogCapture log(kDebug);
  std::unique_ptr<CAuthStore> store = OnDirectory(CParameters());
  // Having no user is not an error: the load succeeds and writes a default accounts file.
  ASSERT_TRUE(store->LoadAuth());
  // Parsing the file and writing it again takes out differences in spacing before the texts are
  // compared.
  EXPECT_EQ(Text(Json(directory_.Get(kAuthFileName))),
            R"({"list":[],"unlogged_access":"","realm":"Authentification is required",)"
            R"("setup_account":{"user":"","secret":"","access":"","x":null},"setup_is_admin":false,)"
            R"("api_version":0,"storage":null})");
  EXPECT_EQ(log.Count(kInfo, "SETUP_USER/ADMIN_USER not set, no authentication"), 1);
  // The unknown "frob" and the malformed "get" are logged as disabled too, which shows that this
  // check comes before the sub-command is looked at.
  for (const char* refused : {R"({"list":null})", R"({"get":{"user":"bob"}})", R"({"add":{"user":"bob"}})",
                              R"({"set":{"storage":1}})", R"({"frob":null})", R"({"get":5})"}) {
    SCOPED_TRACE(refused);
    // Cleared for each request, so that the count of one below belongs to this request alone.
    log.Clear();
    AuthCommandAnswer answer = Run(*store, refused);
    EXPECT_EQ(answer.text, kRefused);
    EXPECT_FALSE(answer.accountsChanged);
    EXPECT_EQ(log.Count(kError, "Auth is disabled"), 1);
  }
  // The realm can be read even while the store is disabled.
  EXPECT_EQ(Run(*store, R"({"get":{"realm":1}})").text,
            R"({"_auth":{"get":{"realm":"Authentification is required"}}})");
  // A setup account given by "init" enables it.
  AuthCommandAnswer enabled =
      Run(*store, R"({"init":{"setup_account":{"user":"dave","secret_clear":"pw2","access":"A"}}})");
  // "init" answers with a short OK and does not echo the request as "add" and "set" do.
  EXPECT_EQ(enabled.text, R"({"OK":{"command":"init"}})");
  EXPECT_TRUE(enabled.accountsChanged);
  // The clear password "pw2" is not stored; what is stored is its digest with the user and the
  // realm.
  EXPECT_EQ(store->Data().setupAccount.secret, AccountDigest("dave", kDefaultAuthRealm, "pw2"));
  EXPECT_EQ(store->Data().setupAccount.access, "A");
  // The same "list" was refused above. Now it gives an empty array, because the store has a setup
  // user.
  EXPECT_EQ(Run(*store, R"({"list":null})").text, R"({"_auth":{"list":[]}})");
}

TEST_F(AuthStore, SubCommandsAnswerAndSave) {
  std::unique_ptr<CAuthStore> store = OnDirectory(Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}}));
  ASSERT_TRUE(store->LoadAuth());
  struct Step {
    const char* request;
    const char* answer;
    bool changed;
  };
  // The steps run in order on one store, so later rows rest on earlier ones. Adding "bob" a second
  // time replaces his account and moves it to the end, so the list is "eve", "bob". Adding "alice"
  // changes the setup account instead and leaves the list alone. An "init" that sets the value
  // already held answers OK but reports no change. A "remove" echoes extra members of the request
  // such as "note".
  const Step steps[] = {
      {R"({"init":{}})", R"({"_auth":{}})", false},
      {R"({"init":5})", R"({"_auth":{}})", false},
      {R"({"init":{"setup_is_admin":false}})", R"({"OK":{"command":"init"}})", false},
      {R"({"init":{"setup_is_admin":"yes"}})", kRefused, false},
      {R"({"add":{"user":"bob","secret":"h1","access":"rw"}})",
       R"({"_auth":{"add":{"user":"bob","secret":"h1","access":"rw","x":null},"_auth_changed_":true}})", true},
      {R"({"add":{"user":"eve","secret":"h2","access":"r","x":{"n":1}}})",
       R"({"_auth":{"add":{"user":"eve","secret":"h2","access":"r","x":{"n":1}},"_auth_changed_":true}})", true},
      {R"({"add":{"user":"bob","secret":"h3","access":"r"}})",
       R"({"_auth":{"add":{"user":"bob","secret":"h3","access":"r","x":null},"_auth_changed_":true}})", true},
      {R"({"list":null})", R"({"_auth":{"list":["eve","bob"]}})", false},
      {R"({"add":{"user":"alice","secret":"s9","access":"ignored"}})",
       R"({"_auth":{"add":{"user":"alice","secret":"s9","access":"ignored","x":null},"_auth_changed_":true}})", true},
      {R"({"list":null})", R"({"_auth":{"list":["eve","bob"]}})", false},
      {R"({"get":{"user":"eve"}})", R"({"_auth":{"get":{"user":"eve","secret":"h2","access":"r","x":{"n":1}}}})",
       false},
      {R"({"get":{"user":"nobody"}})", kRefused, false},
      {R"({"get":{"user":5}})", kRefused, false},
      {R"({"remove":{"user":"nobody"}})", kRefused, false},
      {R"({"remove":{"user":"eve","note":[1]}})", R"({"_auth":{"remove":{"user":"eve","note":[1]},"_auth_changed_":true}})",
       true},
      {R"({"remove":{"user":1}})", kRefused, false},
      {R"({"set":{"unlogged_access":null}})", R"({"_auth":{"set":{"unlogged_access":null},"_auth_changed_":true}})",
       true},
      {R"({"get":{"unlogged_access":0}})", R"({"_auth":{"get":{"unlogged_access":null}}})", false},
      {R"({"set":{"api_version":2.5}})", kRefused, false},
      {R"({"set":{"api_version":7}})", R"({"_auth":{"set":{"api_version":7},"_auth_changed_":true}})", true},
      {R"({"get":{"api_version":0}})", R"({"_auth":{"get":{"api_version":7}}})", false},
      {R"({"set":{"unlogged_access":5,"storage":{"a":1}}})",
       R"({"_auth":{"set":{"unlogged_access":5,"storage":{"a":1}},"_auth_changed_":true}})", true},
      {R"({"get":{"storage":0}})", R"({"_auth":{"get":{"storage":{"a":1}}}})", false},
      {R"({"set":{"other":1}})", kRefused, false},
      {R"({"frob":{}})", kRefused, false},
      {R"({})", kRefused, false},
      {R"([])", kRefused, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.request);
    AuthCommandAnswer answer = Run(*store, step.request);
    EXPECT_EQ(answer.text, step.answer);
    // The flag is what the caller acts on, so it is checked apart from the "_auth_changed_" text
    // in the answer.
    EXPECT_EQ(answer.accountsChanged, step.changed);
  }
  AuthAccountsData data = store->Data();
  // Left by the "add" for "alice": her secret became "s9", but the access "ignored" was just
  // echoed and the setup account's own empty access stayed.
  EXPECT_EQ(data.setupAccount.secret, "s9");
  EXPECT_EQ(data.setupAccount.access, "");
  // The two "set" steps gave null and then 5 for this member, and the store holds "-" after them.
  // "get" showed that state as null after the first one.
  EXPECT_EQ(data.unloggedAccess, "-");
  AuthAccountsData stored;
  // Compared once after the whole series, so a step that changed the memory without saving, with
  // no later save to cover it, would show here.
  ASSERT_TRUE(ReadJsonAccountsDoc(Json(directory_.Get(kAuthFileName)), stored, BindRequired).ok);
  EXPECT_TRUE(stored == data);

  // "set" with a null setup account empties it but keeps its access.
  ASSERT_TRUE(Run(*store, R"({"init":{"setup_account":{"user":"alice","secret":"s","access":"A"}}})").accountsChanged);
  AuthCommandAnswer emptied = Run(*store, R"({"set":{"setup_account":null}})");
  EXPECT_EQ(emptied.text, R"({"_auth":{"set":{"setup_account":null},"_auth_changed_":true}})");
  EXPECT_EQ(store->Data().setupAccount.user, "");
  EXPECT_EQ(store->Data().setupAccount.secret, "");
  EXPECT_EQ(store->Data().setupAccount.access, "A");
  // Without a setup user the store is disabled again, as it is when it starts without one.
  EXPECT_EQ(Run(*store, R"({"list":null})").text, kRefused);
}

TEST_F(AuthStore, ClearPasswordsNeverComeBack) {
  std::unique_ptr<CAuthStore> store = OnDirectory(Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}}));
  ASSERT_TRUE(store->LoadAuth());
  struct Case {
    const char* request;
    const char* answer;
  };
  // The echo of a request loses "secret_clear" at any depth shown here: inside the setup account,
  // inside an object in an array, where [{"secret_clear":"hunter2"}] becomes [{}], and at the top
  // of a "remove".
  const Case cases[] = {
      {R"({"set":{"setup_account":{"user":"dave","secret_clear":"hunter2"}}})",
       R"({"_auth":{"set":{"setup_account":{"user":"dave"}},"_auth_changed_":true}})"},
      {R"({"set":{"setup_account":{"user":"dave","secret_clear":"hunter2"},"x":[{"secret_clear":"hunter2"}]}})",
       R"({"_auth":{"set":{"setup_account":{"user":"dave"},"x":[{}]},"_auth_changed_":true}})"},
      {R"({"remove":{"user":"bob","secret_clear":"hunter2"}})",
       R"({"_auth":{"remove":{"user":"bob"},"_auth_changed_":true}})"},
  };
  // Bob must exist for the last row, since removing an unknown user is refused.
  ASSERT_TRUE(Run(*store, R"({"add":{"user":"bob","secret":"h"}})").accountsChanged);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Run(*store, c.request).text, c.answer);
    // This holds for the "remove" row too: the setup account for "dave" was made by the rows
    // before it and is not touched.
    EXPECT_EQ(store->Data().setupAccount.secret, AccountDigest("dave", kDefaultAuthRealm, "hunter2"));
  }
  EXPECT_EQ(directory_.Get(kAuthFileName).find("hunter2"), std::string::npos);
}

// A request or a file whose account data does not read is logged with where
// and why, never with the values: a password or code of the wrong type
// stays out of the log.
TEST_F(AuthStore, AccountDataThatDoesNotReadIsLoggedWithoutItsValues) {
  std::unique_ptr<CAuthStore> store = OnDirectory(Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}}));
  ASSERT_TRUE(store->LoadAuth());
  struct Case {
    const char* request;
    const char* line;
  };
  // The same digits stand for the secret in every row, once as a number and otherwise as text
  // inside a value of the wrong type, so one search covers them. The line may name the member that
  // failed, but not what it held.
  const Case cases[] = {
      {R"({"set":{"setup_account":{"user":"dave","secret_clear":73915824}}})",
       "Auth set : failed to read JSON (secret_clear):"},
      {R"({"init":{"setup_account":{"user":"dave","secret_clear":["73915824"]}}})",
       "Auth init : failed to read JSON (secret_clear):"},
      {R"({"set":{"setup_account":["dave","73915824"]}})", "Auth set : failed to read JSON (setup_account):"},
      {R"({"add":{"user":"bob","secret":{"code":"73915824"}}})", "Auth add : failed to read JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // A new capture for each row, so that the count does not include lines from the rows before.
    test::LogCapture log(kDebug);
    Run(*store, c.request);
    EXPECT_EQ(log.Count(kError, c.line), 1);
    for (const std::string& line : log.Messages()) EXPECT_EQ(line.find("73915824"), std::string::npos) << line;
  }

  test::LogCapture log(kDebug);
  // The file is valid JSON, but "list" is an object. The parse itself succeeds, and the secret is
  // already in memory when the failure text is made.
  directory_.Put(kAuthFileName, R"({"list":{"bob":{"secret":"73915824"}}})");
  std::unique_ptr<CAuthStore> damaged = OnDirectory(Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}}));
  // The options would be enough for a new setup account, but an existing file that fails to read
  // stops the load instead.
  EXPECT_FALSE(damaged->LoadAuth());
  EXPECT_EQ(log.Count(kError, "LoadAuth auth.json: failed to parse"), 1);
  for (const std::string& line : log.Messages()) EXPECT_EQ(line.find("73915824"), std::string::npos) << line;
}

// Only a missing file starts afresh; a file that exists but does not read
// stays as it is and the store refuses every command until it reads.
TEST_F(AuthStore, DamagedFileIsKeptAndRefusesCommands) {
  // The contents are, in order, JSON that breaks off, nothing, blanks, a list of the wrong type, a
  // document that is no object, a user of the wrong type, and bytes that can't be UTF-8.
  const char* contents[] = {R"({"list":[{"user":"bob","secret":"h"})", "", "   ", R"({"list":{}})", "[1]",
                            R"({"setup_account":{"user":5}})", "\xff\xfe"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    test::LogCapture log(kDebug);
    directory_.Put(kAuthFileName, content);
    std::unique_ptr<CAuthStore> store = OnDirectory(Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}}));
    EXPECT_FALSE(store->LoadAuth());
    EXPECT_EQ(log.Count(kError, "LoadAuth auth.json"), 1);
    EXPECT_FALSE(store->Loaded());
    // Even the realm is refused here, although a store that is merely disabled answers it: nothing
    // from an unread file is given out.
    for (const char* request : {R"({"get":{"realm":0}})", R"({"get":{"setup_account":0}})", R"({"list":null})",
                                R"({"add":{"user":"eve","secret":"h"}})", R"({"init":{"setup_account":null}})"}) {
      AuthCommandAnswer answer = Run(*store, request);
      EXPECT_EQ(answer.text, kRefused) << request;
      EXPECT_FALSE(answer.accountsChanged);
    }
    // The file must not be replaced by defaults or by an account from the options, or the accounts
    // in it would be lost for good.
    EXPECT_EQ(directory_.Get(kAuthFileName), content);
    // A reload that fails must leave the damaged file alone just as the first load did.
    EXPECT_FALSE(store->ReloadFromDisk());
    EXPECT_EQ(directory_.Get(kAuthFileName), content);

    // Once the file reads, the store works from it.
    directory_.Put(kAuthFileName, R"({"list":[{"user":"bob","secret":"h"}],"setup_account":{"user":"alice","secret":"s"}})");
    // One reload is enough to bring the refusing store back, and it is reported as a change.
    EXPECT_TRUE(store->ReloadFromDisk());
    EXPECT_EQ(Run(*store, R"({"list":null})").text, R"({"_auth":{"list":["bob"]}})");
    // The secret comes from the file and not from the "pw" in the options, which count just when
    // there is no file.
    EXPECT_EQ(store->Data().setupAccount.secret, "s");
  }

  // A read error other than a missing file, the same.
  std::shared_ptr<FaultyStorage> storage = std::make_shared<FaultyStorage>();
  const std::string good = R"({"setup_account":{"user":"alice","secret":"s"}})";
  // Written before the fault is switched on. The file names "alice" and the options name "bob", so
  // an account made from the options by mistake would be noticed.
  ASSERT_TRUE(storage->CommitFile(kAuthFileName, good, FileAccess::kPrivate));
  storage->readError = EIO;
  CAuthStore store(Options({{"SETUP_USER", "bob"}, {"SETUP_SECRET", "pw"}}));
  store.SetStorage(storage);
  EXPECT_FALSE(store.LoadAuth());
  EXPECT_EQ(Run(store, R"({"get":{"setup_account":0}})").text, kRefused);
  EXPECT_EQ(storage->Get(kAuthFileName), good);
  storage->readError = 0;
  // No load is called for between clearing the error and this request, so the command itself tries
  // the load again.
  EXPECT_EQ(Run(store, R"({"get":{"setup_account":0}})").text,
            R"({"_auth":{"get":{"setup_account":{"user":"alice","secret":"s","access":"","x":null}}}})");
}

// A user name is stored up to a zero byte, so a name holding one would be
// stored as another account's name: such a name is refused, the setup
// account and the other accounts stay as they were.
TEST_F(AuthStore, UserNamesWithAZeroByteAreRefused) {
  std::unique_ptr<CAuthStore> store = OnFaulty();
  ASSERT_TRUE(Run(*store, R"({"add":{"user":"bob","secret":"h"}})").accountsChanged);
  ExpectRefusedAndUnchanged(*store, {R"({"add":{"user":"alice\u0000x","secret":"h2"}})",
                                      R"({"add":{"user":"bob\u0000","secret":"h3","access":"rw"}})",
                                      R"({"set":{"setup_account":{"user":"zed\u0000y","secret_clear":"pw"}}})",
                                      R"({"init":{"setup_account":{"user":"zed\u0000y","secret":"s"}}})"});
}

// A setup user name from the options that is not UTF-8 would go into an
// accounts file that no later start can read: the first start refuses it as
// the next would, and writes nothing.
TEST_F(AuthStore, SetupUserFromTheOptionsThatIsNotUtf8IsRefused) {
  for (const char* key : {"SETUP_USER", "ADMIN_USER"}) {
    SCOPED_TRACE(key);
    // The byte E9 opens a three-byte sequence in UTF-8, and nothing follows it here. Both secrets
    // are given so that neither key lacks its password.
    const CParameters options = Options({{key, "Jos\xE9"}, {"SETUP_SECRET", "pw"}, {"ADMIN_SECRET", "pw"}});
    test::LogCapture log(kDebug);
    // The store is a temporary that is gone at the end of the statement, so the next line is a
    // real second start on the same directory.
    const bool first = OnDirectory(options)->LoadAuth();
    EXPECT_EQ(OnDirectory(options)->LoadAuth(), first);
    EXPECT_FALSE(first);
    // No accounts file exists after both starts; the directory helper answers "(none)" for it.
    EXPECT_EQ(directory_.Get(kAuthFileName), "(none)");
    // One line for each of the two starts.
    EXPECT_EQ(log.Count(kError, std::string("The ") + key + " option is not UTF-8"), 2);
  }
}

TEST_F(AuthStore, ReadOnlyStorageRefusesChangesFirst) {
  std::unique_ptr<CAuthStore> store = OnFaulty();
  ASSERT_TRUE(Run(*store, R"({"add":{"user":"bob","secret":"h"}})").accountsChanged);
  // Switched on after "bob" was added, so there is an account that the "remove" below could really
  // have taken out.
  faulty_->SetReadOnly(true);
  const std::string file = faulty_->Get(kAuthFileName);
  test::LogCapture log(kDebug);
  ExpectRefusedAndUnchanged(*store, {R"({"add":{"user":"eve","secret":"h"}})", R"({"remove":{"user":"bob"}})",
                                      R"({"set":{"api_version":3}})", R"({"init":{"setup_account":null}})",
                                      R"({"set":{"setup_account":{"user":"x","secret_clear":"y"}}})"});
  // One line for each of the five requests, whichever sub-command it was.
  EXPECT_EQ(log.Count(kError, "refused: the storage is read-only"), 5);
  EXPECT_EQ(faulty_->Get(kAuthFileName), file);
  // Reading still works while the storage is read-only.
  EXPECT_EQ(Run(*store, R"({"list":null})").text, R"({"_auth":{"list":["bob"]}})");
}

TEST_F(AuthStore, FailedSaveLeavesTheStoreAsBefore) {
  std::unique_ptr<CAuthStore> store = OnFaulty();
  ASSERT_TRUE(Run(*store, R"({"add":{"user":"bob","secret":"h"}})").accountsChanged);
  // From here on the changes are made as usual and fail at the save, so the store has to go back
  // to its earlier data.
  faulty_->failCommits = true;
  test::LogCapture log(kDebug);
  ExpectRefusedAndUnchanged(*store, {R"({"add":{"user":"eve","secret":"h"}})", R"({"remove":{"user":"bob"}})",
                                      R"({"set":{"storage":[1]}})", R"({"init":{"setup_account":null}})",
                                      R"({"add":{"user":"alice","secret":"new"}})",
                                      R"({"init":{"setup_account":{"user":"zed"},"setup_is_admin":7}})"});
  // Six requests but five failed saves: in the last one "setup_is_admin" is 7 and not a boolean,
  // so it is refused before any save. Its setup user "zed" must not stay behind either.
  EXPECT_EQ(log.Count(kError, "SaveAuth failed to save auth.json ("), 5);
  faulty_->failCommits = false;
  // The same "remove" succeeds once commits work, so the earlier failures left nothing that blocks
  // later changes.
  EXPECT_TRUE(Run(*store, R"({"remove":{"user":"bob"}})").accountsChanged);
  EXPECT_TRUE(store->Data().accounts.empty());
}

TEST_F(AuthStore, ReloadReportsOnlyRealChanges) {
  std::unique_ptr<CAuthStore> store = OnDirectory(Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}}));
  ASSERT_TRUE(store->LoadAuth());
  ASSERT_TRUE(Run(*store, R"({"add":{"user":"bob","secret":"h"}})").accountsChanged);
  test::LogCapture log(kDebug);
  // The store's own save comes back unchanged.
  EXPECT_FALSE(store->ReloadFromDisk());
  // A reload that finds the same data is silent as well as unreported.
  EXPECT_TRUE(log.Messages().empty());

  // Members such as "access" and "realm" are missing on purpose from this edit; the file is still
  // accepted.
  const std::string edited = R"({"list":[{"user":"bob","secret":"h"},{"user":"eve","secret":"e","x":[2]}],)"
                             R"("setup_account":{"user":"alice","secret":"s2"},"storage":{"w":1}})";
  directory_.Put(kAuthFileName, edited);
  EXPECT_TRUE(store->ReloadFromDisk());
  EXPECT_EQ(log.Count(kInfo, "Authentication changed on disk"), 1);
  AuthAccountsData data = store->Data();
  ASSERT_EQ(data.accounts.size(), 2u);
  EXPECT_EQ(Text(data.accounts[1].x), "[2]");
  EXPECT_EQ(data.setupAccount.secret, "s2");
  EXPECT_EQ(Text(data.storage), R"({"w":1})");
  // The edit was taken over by the reload before, so the same file is no change now.
  EXPECT_FALSE(store->ReloadFromDisk());

  log.Clear();
  // A store that has already loaded treats a bad file as a warning and keeps its data, unlike a
  // first load, which fails with an error.
  directory_.Put(kAuthFileName, R"({"list":7})");
  EXPECT_FALSE(store->ReloadFromDisk());
  EXPECT_EQ(log.Count(kWarn, "Load auth.json has invalid content, no update:JSON is not an array but"), 1);
  std::filesystem::remove(directory_.Root() / kAuthFileName);
  // A missing file is no reason to start afresh at this point: the reload warns, and the data
  // compared below are still those of the last good file.
  EXPECT_FALSE(store->ReloadFromDisk());
  EXPECT_EQ(log.Count(kWarn, "Load auth.json failed ("), 1);
  EXPECT_TRUE(store->Data() == data);
}

TEST_F(AuthStore, InstanceCountsAccountChanges) {
  CCloudProcessing processing(false, Options({{"SETUP_USER", "alice"}, {"SETUP_SECRET", "pw"}}));
  auto storage = std::make_shared<CPreset_Provider_Directory>();
  ASSERT_TRUE(storage->CheckStateDirectory(directory_.Root()));
  processing.SetStorage(storage);
  // No state file yet: the state step reports it; the accounts load all the same.
  processing.LoadStoredState();
  // The accounts are ready even though the load of the state had no file to read.
  EXPECT_TRUE(processing.AuthStore().Loaded());
  // A second load of the state does not read the accounts again.
  const std::string saved = directory_.Get(kAuthFileName);
  // Puts another setup user on disk so that a second read of the file would show up as "zed"
  // instead of "alice".
  directory_.Put(kAuthFileName, R"({"setup_account":{"user":"zed","secret":"s"}})");
  processing.LoadStoredState();
  EXPECT_EQ(processing.AuthStore().Data().setupAccount.user, "alice");
  // Puts the store's own save back, so that the file and the memory agree again before the
  // commands below.
  directory_.Put(kAuthFileName, saved);
  EXPECT_EQ(test::FileMode(directory_.Root() / kAuthFileName), "600");
  // Loading the accounts, and making them from the options, does not count as a change.
  EXPECT_EQ(AccountChangeCount(processing), 0u);
  EXPECT_EQ(ProcessAuthRequest(processing, Json(R"({"get":{"setup_account":0}})")),
            std::string(R"({"_auth":{"get":{"setup_account":{"user":"alice","secret":")") + kAliceDigest +
                R"(","access":"","x":null}}}})");
  EXPECT_EQ(AccountChangeCount(processing), 0u);
  // Adding "bob" makes the count 1, and the refused "remove" of an unknown user leaves it there.
  // Removing "bob" then makes it 2.
  ProcessAuthRequest(processing, Json(R"({"add":{"user":"bob","secret":"h"}})"));
  ProcessAuthRequest(processing, Json(R"({"remove":{"user":"nobody"}})"));
  EXPECT_EQ(AccountChangeCount(processing), 1u);
  ProcessAuthRequest(processing, Json(R"({"remove":{"user":"bob"}})"));
  EXPECT_EQ(AccountChangeCount(processing), 2u);
}

}  // namespace
}  // namespace brelvox
