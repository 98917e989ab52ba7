// The host setting metadata, the audio thread and a TCP feeder at once on a
// real instance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/instance/metadata_input_fixture.h"

namespace brelvox {
namespace {

using namespace std::chrono_literals;

TEST(MetadataConcurrency, HostAudioThreadAndTcpFeederAtOnce) {
  test::MetadataInstance m;
  ASSERT_TRUE(m.Ready());
  const uint16_t port = test::FreePort();
  // Splits "artist|title" at the first bar and sends at once. A line without a bar yields nil and
  // is ignored.
  const char* script =
      R"x(UseLineParser() function OnLineReceived(line) local a, t = string.match(line, "^(.-)|(.*)$") )x"
      R"x(if a then meta:Set("artist", a) meta:Set("title", t) SendMetaNow() end end)x";
  m.SetSettings(std::string(R"x({"rds":)x") + test::kMustShowRds +
                R"x(,"metadata":{"on":true,"metamode":"TCP Server","port":)x" + std::to_string(port) +
                R"x(,"script":)x" + test::JsonString(script) + "}}");
  std::atomic<bool> done{false};
  std::atomic<int> fed{0};
  std::thread feeder([&] {
    std::unique_ptr<test::Client> client;
    // The listener comes up some time after the settings are taken, so the connection is tried
    // again until it holds.
    if (!test::WaitFor([&] {
          client = std::make_unique<test::Client>(port);
          return client->Connected();
        }))
      return;
    for (int i = 0; !done; ++i) {
      if (!client->Send("Feed|Song " + std::to_string(i % 10) + "\n")) break;
      ++fed;
      std::this_thread::sleep_for(2ms);
    }
  });
  std::thread host([&] {
    for (int i = 0; !done; ++i) {
      brelvoxa_SetMetadata(m.Handle(), "artist", ("Host " + std::to_string(i % 7)).c_str());
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  int groups = 0;
  while (std::chrono::steady_clock::now() < end) {
    // This thread plays the audio thread: 16 groups bring two processed chunks. The status is read
    // on every 16th pass, so that JSON queries overlap with both writers.
    m.Play(16);
    groups += 16;
    if (groups % 256 == 0) m.Status();
  }
  // Both loops test this flag, so it must be set before the joins or they would not return.
  done = true;
  feeder.join();
  host.join();
  EXPECT_GT(fed.load(), 0);
  // Either writer may have set the artist last, so only the fixed start of the text can be
  // checked.
  EXPECT_TRUE(test::WaitFor([&] {
    m.Play(8);
    return m.RtVu().rfind("Now: ", 0) == 0;
  }));
  EXPECT_EQ(m.MetadataText("error"), "false") << m.MetadataText("error_string");
}

}  // namespace
}  // namespace brelvox
