#include "web/server/cookie_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "tests/support/log_capture.h"

namespace brelvox::web {
namespace {

using Clock = std::chrono::system_clock;

SessionKey KeyOf(unsigned char fill) {
  SessionKey key;
  key.fill(fill);
  return key;
}

Clock::time_point At(int64_t seconds) { return Clock::time_point(std::chrono::seconds(seconds)); }

TEST(CookieStore, SignsAndRefuses) {
  const CookieStore store(KeyOf(1), ServerOptions{});
  SessionValues session{1000, {{"user", "ann"}, {"q", "a\"b;c"}}, {"Login failed"}};
  const std::string text = store.Encode(session).value();
  EXPECT_EQ(store.Decode(text, At(1000)), session);
  EXPECT_EQ(text.find_first_of("+/=;, "), std::string::npos) << text;

  // Issued 30 days before: still good; one second more: refused.
  EXPECT_TRUE(store.Decode(text, At(1000 + 30 * 86400)));
  EXPECT_FALSE(store.Decode(text, At(1000 + 30 * 86400 + 1)));

  const size_t dot = text.find('.');
  std::string payload_changed = text;
  payload_changed[dot / 2] = payload_changed[dot / 2] == 'A' ? 'B' : 'A';
  std::string signature_changed = text;
  signature_changed.back() = signature_changed.back() == 'A' ? 'B' : 'A';
  const CookieStore other(KeyOf(2), ServerOptions{});
  for (const std::string& bad : {payload_changed, signature_changed, text.substr(0, dot), text + "x",
                                 std::string("."), std::string()})
    EXPECT_FALSE(store.Decode(bad, At(1000))) << bad;
  EXPECT_FALSE(other.Decode(text, At(1000)));

  // A cookie past 4096 bytes is neither written nor read.
  SessionValues big{1000, {{"v", std::string(3100, 'x')}}, {}};
  EXPECT_FALSE(store.Encode(big));
  big.values["v"].resize(2900);
  ASSERT_TRUE(store.Encode(big));
  EXPECT_LE(store.Encode(big)->size(), CookieStore::kMaxBytes);
  EXPECT_FALSE(store.Decode(std::string(CookieStore::kMaxBytes + 1, 'a'), At(1000)));
}

TEST(CookieStore, Attributes) {
  auto options = [](auto change) {
    ServerOptions o;
    change(o);
    return o;
  };
  const struct {
    ServerOptions options;
    bool tls;
    std::string expected;
  } cases[] = {
      {ServerOptions{}, false, "n=v; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax"},
      {ServerOptions{}, true, "n=v; Path=/; Max-Age=86400; HttpOnly; Secure; SameSite=Lax"},
      {options([](ServerOptions& o) { o.cookie_secure = true; }), false,
       "n=v; Path=/; Max-Age=86400; HttpOnly; Secure; SameSite=Lax"},
      {options([](ServerOptions& o) {
         o.cookie_samesite = SameSite::kUnset;
         o.cookie_path = "/app";
         o.cookie_domain = "example.org";
       }),
       false, "n=v; Path=/app; Domain=example.org; Max-Age=86400; HttpOnly"},
      {options([](ServerOptions& o) { o.cookie_samesite = SameSite::kStrict; }), false,
       "n=v; Path=/; Max-Age=86400; HttpOnly; SameSite=Strict"},
      {options([](ServerOptions& o) { o.cookie_samesite = SameSite::kNone; }), true,
       "n=v; Path=/; Max-Age=86400; HttpOnly; Secure; SameSite=None"},
  };
  for (const auto& c : cases) EXPECT_EQ(CookieStore(KeyOf(1), c.options).SetCookie("n", "v", c.tls), c.expected);
}

TEST(SessionKey, FileRules) {
  test::LogCapture capture(kVerb5);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("session_key_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "web-session.key").string();

  const SessionKey created = LoadSessionKey({{"SESSION_KEY_FILE", path}}, "", "h: ");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_size, 32);
  EXPECT_EQ(LoadSessionKey({{"SESSION_KEY_FILE", path}}, "", "h: "), created);
  EXPECT_EQ(LoadSessionKey({}, path, "h: "), created);  // the caller's default path
  EXPECT_TRUE(capture.Records().empty());

  const struct {
    mode_t mode;
    size_t size;
    std::string reason;
  } unusable[] = {{0644, 32, "readable by group or others"}, {0640, 32, "readable by group or others"},
                  {0600, 31, "size 31 bytes, 32 expected"}, {0600, 33, "size 33 bytes, 32 expected"}};
  for (const auto& c : unusable) {
    capture.Clear();
    std::filesystem::remove(path);
    std::ofstream(path) << std::string(c.size, 'k');
    chmod(path.c_str(), c.mode);
    const SessionKey first = LoadSessionKey({{"SESSION_KEY_FILE", path}}, "", "h: ");
    EXPECT_NE(first, LoadSessionKey({{"SESSION_KEY_FILE", path}}, "", "h: "));  // random each time
    EXPECT_EQ(capture.Count(kError, "h: Session key file " + path + " unusable: " + c.reason), 2) << c.reason;
  }

  // A FIFO in the file's place is refused at once, not waited on.
  capture.Clear();
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::future<SessionKey> fifo =
      std::async(std::launch::async, [&] { return LoadSessionKey({{"SESSION_KEY_FILE", path}}, "", "h: "); });
  const bool answered = fifo.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!answered) std::ofstream{path};  // a writer ends the wait
  fifo.get();
  EXPECT_TRUE(answered) << "the key load waits on a FIFO";
  EXPECT_EQ(capture.Count(kError, "h: Session key file " + path + " unusable: not a regular file"), 1);

  capture.Clear();
  EXPECT_NE(LoadSessionKey({}, "", "h: "), LoadSessionKey({}, "", "h: "));
  EXPECT_EQ(capture.Count(kInfo, "h: Session key not persistent: logins end when the web server stops"), 2);
  std::filesystem::remove_all(dir);
}

// A writer that ends while it writes the new key file (here at the file
// size limit's signal, as at a kill in that moment) leaves nothing that the
// next load refuses: that load makes the key, and the one after reads it.
TEST(SessionKey, AWriterEndedMidWriteLeavesNoUnusableFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("session_key_cut_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "web-session.key").string();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_DFL);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
    LoadSessionKey({{"SESSION_KEY_FILE", path}}, "", "h: ");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not stopped: " << status;

  test::LogCapture capture(kVerb5);
  const SessionKey made = LoadSessionKey({{"SESSION_KEY_FILE", path}}, "", "h: ");
  EXPECT_EQ(LoadSessionKey({{"SESSION_KEY_FILE", path}}, "", "h: "), made);
  EXPECT_EQ(std::filesystem::file_size(path), made.size());
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brelvox::web
