// Share reads against a private smbd (tests/services/smb_share_server.sh):
// every share path form, multi-block files, the size limit, guest reads and
// the failures of a wrong password or a missing file, with the password in
// no log record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "services/file_reader.h"
#include "tests/services/loop_fixture.h"
#include "tests/services/read_outcome.h"
#include "tests/support/log_capture.h"

namespace brelvox::services {
namespace {

using test::LoopThread;
using test::PatternBytes;
using Outcome = test::ReadOutcome;

// An unset variable reads as an empty string: building a std::string from the null that getenv
// returns would be undefined. Callers can't tell unset from empty.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class ShareReads : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, but TearDown still runs, so loop_ can be null there.
    if (const std::string reason = Env("BRELVOX_SMB_SKIP"); !reason.empty()) GTEST_SKIP() << reason;
    root_ = Env("BRELVOX_SMB_ROOT");
    if (root_.empty()) GTEST_SKIP() << "no smbd: run through smb_share_server.sh";
    user_ = Env("BRELVOX_SMB_USER");
    password_ = Env("BRELVOX_SMB_PASSWORD");
    loop_ = std::make_unique<LoopThread>(handle_);
    ASSERT_TRUE(loop_->Started());
    services_ = handle_.GetServicesShared();
  }
  void TearDown() override {
    if (loop_) loop_->Stop();
  }

  void Put(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // read through the share begins.
    std::ofstream(path, std::ios::binary) << content;
  }

  // One read through a new reader on the update thread.
  void Read(const std::string& path, const std::string& user, const std::string& password, Outcome& outcome,
            uint64_t limit = 0) {
    // The local reader goes out of scope as the lambda ends, so the read has to finish with no
    // owner here. The recorder points into outcome, which must therefore outlive the read.
    loop_->OnLoop([&] {
      auto reader = services_->NewFileReader();
      reader->SetCredentials(user, password);
      // A limit of 0 leaves the reader's own size limit in place.
      if (limit) reader->SetSizeLimit(limit, "Too large here");
      reader->ReadAsync(path, outcome.Recorder());
    });
    // A failed assertion leaves only this helper. The test goes on, and its own checks then see an
    // outcome without a report.
    ASSERT_TRUE(outcome.Arrived(15000)) << path;
  }

  std::string root_, user_, password_;
  CServicesHandle handle_;
  std::unique_ptr<LoopThread> loop_;
  std::shared_ptr<CEventServices> services_;
};

TEST_F(ShareReads, TheRightPasswordReadsEveryPathForm) {
  const std::string song = "<song><artist>Ann</artist><title>Blue</title></song>";
  Put("meta/now.xml", song);
  // The space and the percent sign would go wrong if the path were escaped or unescaped once too
  // often on its way to the share.
  Put("meta/sub dir/a b%.xml", "spaced");
  // With blocks of 16384 bytes, 40000 is 16384 + 16384 + 7232, while 32768 ends exactly on a block
  // border, where only a further empty read shows the end.
  Put("meta/big.bin", PatternBytes(40000));  // three blocks, the last one short
  Put("meta/exact.bin", PatternBytes(32768));  // two full blocks, then the end
  Put("open/now.xml", song);
  const struct {
    std::string path;
    std::string user;
    std::string expected;
  } cases[] = {
      {"\\\\127.0.0.1\\meta\\now.xml", user_, song},
      {"//127.0.0.1/meta/now.xml", user_, song},
      {"\\\\?\\UNC\\127.0.0.1\\meta\\now.xml", user_, song},
      {"//127.0.0.1/meta/sub dir/a b%.xml", user_, "spaced"},
      {"//127.0.0.1/meta/big.bin", user_, PatternBytes(40000)},
      {"//127.0.0.1/meta/exact.bin", user_, PatternBytes(32768)},
      {"//127.0.0.1/meta/now.xml", "WORKGROUP\\" + user_, song},
      {"//127.0.0.1/open/now.xml", "", song},  // guest
  };
  for (const auto& c : cases) {
    Outcome outcome;
    Read(c.path, c.user, password_, outcome);
    // The recorder writes on the update thread, so the fields are read under its lock.
    std::lock_guard<std::mutex> hold(outcome.lock);
    EXPECT_EQ(outcome.calls, 1) << c.path;
    EXPECT_TRUE(outcome.ok) << c.path << ": " << outcome.error;
    EXPECT_EQ(outcome.content, c.expected) << c.path;
  }
}

TEST_F(ShareReads, FailuresGiveATextAndNoLogLineHoldsThePassword) {
  Put("meta/now.xml", "<song/>");
  Put("meta/big.bin", PatternBytes(40001));
  test::LogCapture capture(kDebug);
  // The wrong password contains the right one, so a log line that showed either of them is found
  // by the one search for password_.
  const std::string wrong = "wrong-" + password_;
  const struct {
    std::string path;
    std::string user;
    std::string password;
    uint64_t limit;
    std::string error;  // empty: any text
  } cases[] = {
      {"//127.0.0.1/meta/now.xml", user_, wrong, 0, ""},
      {"//127.0.0.1/meta/now.xml", "", "", 0, ""},  // guest on a share for root only
      {"//127.0.0.1/meta/missing.xml", user_, password_, 0, "No such file or directory"},
      {"//127.0.0.1/nosuchshare/now.xml", user_, password_, 0, ""},
      {"//127.0.0.1/meta/big.bin", user_, password_, 40000, "Too large here"},
  };
  for (const auto& c : cases) {
    Outcome outcome;
    Read(c.path, c.user, c.password, outcome, c.limit);
    std::lock_guard<std::mutex> hold(outcome.lock);
    EXPECT_FALSE(outcome.ok) << c.path;
    EXPECT_TRUE(outcome.content.empty()) << c.path;
    EXPECT_FALSE(outcome.error.empty()) << c.path;
    if (!c.error.empty()) {
      EXPECT_EQ(outcome.error, c.error) << c.path;
    }
    // The password must not be empty here: find would report an empty text at position 0 of every
    // message.
    EXPECT_EQ(outcome.error.find(password_), std::string::npos);
  }
  // Records still waiting in the ring are moved to the capture first; otherwise the search below
  // would miss them.
  test::LogCapture::FlushRing();
  for (const std::string& message : capture.Messages()) {
    EXPECT_EQ(message.find(password_), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace brelvox::services
