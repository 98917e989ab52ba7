// The JSON port of a running instance without and with the port secret: a
// connection without it keeps the processing values, presets and undo, but
// not the settings that reach outside the processor nor the accounts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "services/json_secret.h"
#include "tests/commands/station_fixture.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/free_port.h"

namespace brelvox {
namespace {

using test::Ask;
using test::Client;
using test::Station;

constexpr char kMetadataGet[] = R"({"get":{"settings":{"metadata":null}}})";

// What reads a file or a share and hands it to whoever asks for the title,
// and the accounts.
const std::vector<std::string> kOutsideSets = {
    R"({"set":{"settings":{"metadata":{"metamode":"File","path":"/etc/hostname"}}}})",
    R"({"set":{"settings":{"metadata":{"script":"copy.lua"}}}})",
    R"({"set":{"settings":{"metadata":{"user":"u","password":"p"}}}})",
    R"({"set":{"processorname":"Z","settings":{"metadata":{"on":true},"metadata":{"path":"/etc/shadow"}}}})",
    R"({"set":{"settings":{"metadata":{"path[0]":"/etc/shadow"}}}})",
    R"({"_auth":{"get":{"setup_account":null}}})",
    R"({"_auth":{"init":{}}})",
    R"({"set":{"settings":{"metadata":{"password":"p"}}}})",
    R"({"set":{"settings[0]":{"metadata[0]":{"path":"/etc/shadow"}}}})",
};

std::string Refusal(const std::string& request) {
  const std::string command = request.substr(2, request.find('"', 2) - 2);
  return R"({"ERROR":{"command":")" + command + R"(","message":"needs the JSON port secret"}})";
}

class PortSecret : public ::testing::Test {
 protected:
  PortSecret() : port_(test::FreePort()) {
    char pattern[] = "/tmp/brelvox_port_secret_XXXXXX";
    directory_ = mkdtemp(pattern);
    station_ = std::make_unique<Station>(directory_, std::vector<std::pair<std::string, std::string>>{}, port_);
  }
  ~PortSecret() override {
    station_.reset();
    std::filesystem::remove_all(directory_);
  }
  std::string Secret() const {
    std::ifstream in(directory_ / services::kJsonPortSecretFileName);
    std::string line;
    std::getline(in, line);
    return line;
  }
  // One request on the connection, its one answer line.
  static std::string Request(Client& client, const std::string& request) {
    client.Send(request + "\n");
    std::vector<std::string> lines = client.ReadLines(1, 5000);
    return lines.empty() ? "(none)" : lines[0];
  }

  uint16_t port_;
  std::filesystem::path directory_;
  std::unique_ptr<Station> station_;
};

TEST_F(PortSecret, OutsideSettingsAndAccountsNeedTheSecret) {
  ASSERT_TRUE(station_->Ready());
  ASSERT_EQ(Secret().size(), 64u);
  Client plain(port_);
  const std::string before = Request(plain, kMetadataGet);
  for (const std::string& request : kOutsideSets) {
    EXPECT_EQ(Request(plain, request), Refusal(request)) << request;
    EXPECT_EQ(Request(plain, kMetadataGet), before) << request;
  }
  EXPECT_EQ(Request(plain, R"({"get":{"processorname":null}})").find("\"Z\""), std::string::npos);

  // With the secret, and for the host's own clients, they are served.
  Client linked(port_);
  EXPECT_EQ(Request(linked, R"({"_link":{"secret":")" + Secret() + R"("}})"), R"({"OK":{"command":"_link"}})");
  EXPECT_EQ(Request(linked, kOutsideSets[0]), R"({"OK":{"command":"set"}})");
  EXPECT_NE(Request(linked, kMetadataGet).find(R"("path":"/etc/hostname")"), std::string::npos);
  EXPECT_NE(Request(linked, R"({"_auth":{"get":{"setup_account":null}}})").rfind(R"({"_auth":)", 0), std::string::npos);
  test::ClientHandle host = station_->NewClient();
  EXPECT_EQ(Ask(host.get(), kOutsideSets[1]), R"({"OK":{"command":"set"}})");
  // The share password a trusted client set stays hidden from every reader.
  EXPECT_EQ(Request(linked, kOutsideSets[2]), R"({"OK":{"command":"set"}})");
  const std::string shown = Request(plain, kMetadataGet);
  EXPECT_NE(shown.find(R"("user":"u")"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(R"("password":"p")"), std::string::npos) << shown;

  // A step puts back what its set changed: the secret guards it as it
  // guards the set, in both directions.
  EXPECT_EQ(Request(linked, R"({"set":{"preset":{"limiter":{"drive":2}},"settings":{"metadata":{"path":"/tmp/x"}}}})"),
            R"({"OK":{"command":"set"}})");
  const std::string guarded = Request(plain, kMetadataGet);
  for (const std::string step : {R"({"undo":null})", R"({"undo":3})"}) {
    EXPECT_EQ(Request(plain, step), Refusal(step));
    EXPECT_EQ(Request(plain, kMetadataGet), guarded) << step;
  }
  EXPECT_EQ(Request(linked, R"({"undo":null})"), R"({"OK":{"command":"undo"}})");
  EXPECT_NE(Request(plain, kMetadataGet).find(R"("path":"/etc/hostname")"), std::string::npos);
  EXPECT_EQ(Request(plain, R"({"redo":null})"), Refusal(R"({"redo":null})"));
  EXPECT_EQ(Request(linked, R"({"redo":null})"), R"({"OK":{"command":"redo"}})");
}

// Everything inside the processor works without the secret as before.
TEST_F(PortSecret, ProcessingSessionsNeedNoSecret) {
  ASSERT_TRUE(station_->Ready());
  Client plain(port_);
  EXPECT_EQ(Request(plain, R"({"set":{"processorname":"Studio"}})"), R"({"OK":{"command":"set"}})");
  EXPECT_EQ(Request(plain, R"({"set":{"settings":{"metadata":{"on":false}},"preset":{"limiter":{"drive":2}}}})"),
            R"({"OK":{"command":"set"}})");
  EXPECT_NE(Request(plain, R"({"get":{"processorname":null}})").find("\"Studio\""), std::string::npos);
  EXPECT_EQ(Request(plain, R"({"undo":null})"), R"({"OK":{"command":"undo"}})");
  EXPECT_EQ(Request(plain, R"({"save":"Mine"})"), R"({"OK":{"command":"save"}})");
  EXPECT_EQ(Request(plain, R"({"load":"Mine"})"), R"({"OK":{"command":"load"}})");
  EXPECT_EQ(Request(plain, R"({"change":null})").rfind(R"({"change":)", 0), 0u);
  // An installed parser script may be chosen.
  EXPECT_EQ(Request(plain, R"({"set":{"settings":{"metadata":{"set_known_scripts":"lines-artist-title"}}}})"),
            R"({"OK":{"command":"set"}})");
}

}  // namespace
}  // namespace brelvox
