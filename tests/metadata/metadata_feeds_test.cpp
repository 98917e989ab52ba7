// The metadata network sources against a recording sink: the TCP server on
// real loopback sockets, the URL source against the python test server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <climits>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/options.h"
#include "metadata/metadata_feeds.h"
#include "services/tcp_server.h"
#include "tests/services/http_fixture.h"
#include "tests/support/held_port.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using namespace std::chrono_literals;
using test::ChildServer;
using test::Client;

// Records what a source calls: "C:<name>", "D:<bytes>", "X", "E:<text>", "R".
class RecordingSink : public IMetadataSourceSink {
 public:
  explicit RecordingSink(services::CEventServices& services) : services_(services) {}

  void OnSourceEvent(SourceEvent event, std::string_view data, std::string_view text) override {
    switch (event) {
      case SourceConnected:
        Add("C:" + std::string(data));
        break;
      case SourceData:
        Add("D:" + std::string(data));
        break;
      case SourceClosed:
        Add("X");
        break;
      case SourceFailed:
        Add("F:" + std::string(text));
        break;
    }
  }
  void SetSourceError(const std::string& text) override { Add("E:" + text); }
  void SetSourceRunning() override { Add("R"); }
  services::CEventServices& Services() override { return services_; }
  const CParameters& Options() const override { return *options; }
  std::weak_ptr<const void> SourceToken() const override { return token_; }
  void RescanScripts(const std::string&) override {}
  void ScriptDirectoryFailed() override {}

  void RenewToken() { token_ = std::make_shared<int>(0); }
  void Add(std::string entry) {
    events.push_back(std::move(entry));
    times.push_back(std::chrono::steady_clock::now());
  }
  // The data of every event joined, as a stream reaches the dispatcher.
  std::string Data() const {
    std::string joined;
    for (const std::string& e : events)
      if (e.rfind("D:", 0) == 0) joined += e.substr(2);
    return joined;
  }
  // Events without the data events.
  std::vector<std::string> Framing() const {
    std::vector<std::string> kept;
    for (const std::string& e : events)
      if (e.rfind("D:", 0) != 0) kept.push_back(e);
    return kept;
  }
  int CountPrefix(const std::string& prefix) const {
    int n = 0;
    for (const std::string& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }

  std::unique_ptr<CParameters> options = std::make_unique<CParameters>();
  std::vector<std::string> events;
  std::vector<std::chrono::steady_clock::time_point> times;

 private:
  services::CEventServices& services_;
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

// A blocking connect to address:port (IPv4 or IPv6 literal); the socket, or
// -1 when the connection is refused.
int ConnectTo(const char* address, uint16_t port) {
  sockaddr_storage target{};
  socklen_t length;
  int family;
  if (inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in*>(&target)->sin_addr) == 1) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
    v4->sin_family = family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
    inet_pton(AF_INET6, address, &v6->sin6_addr);
    v6->sin6_family = family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  }
  int fd = socket(family, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

sockaddr_in V4(const char* text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

sockaddr_in6 V6(const char* text) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &address.sin6_addr);
  return address;
}

TEST(MetadataAllowList, PrefixesMatchPeers) {
  sockaddr_in a = V4("192.168.1.77"), loop = V4("127.0.0.1");
  sockaddr_in6 b = V6("fd00::5"), mapped = V6("::ffff:192.168.1.77"), one = V6("::1");
  struct Case {
    const char* prefix;
    const void* peer;
    int length;
    bool match;
  } cases[] = {
      {"192.168.1.77", &a, sizeof a, true},      {"192.168.1.76", &a, sizeof a, false},
      {"192.168.1.64/26", &a, sizeof a, true},   {"192.168.1.80/28", &a, sizeof a, false},
      {"192.168.0.0/23", &a, sizeof a, true},    {"0.0.0.0/0", &a, sizeof a, true},
      {"192.168.1.0/24", &mapped, sizeof mapped, true},
      {"fd00::/8", &b, sizeof b, true},          {"fe00::/8", &b, sizeof b, false},
      {"fd00::5", &b, sizeof b, true},           {"192.168.1.77", &b, sizeof b, false},
      {"::1", &one, sizeof one, true},           {"::1", &loop, sizeof loop, false},
      {"127.0.0.1", &loop, 8, false},            {"127.0.0.1", nullptr, 0, false},
      // IPv4-mapped entries match the IPv4 peers they name.
      {"::ffff:127.0.0.0/104", &loop, sizeof loop, true},
      {"::ffff:192.168.1.77", &a, sizeof a, true},
      {"::ffff:192.168.1.77", &mapped, sizeof mapped, true},
      {"::ffff:10.0.0.0/104", &a, sizeof a, false},
  };
  for (const Case& c : cases) {
    std::optional<AddressPrefix> prefix = ParseAddressPrefix(c.prefix);
    ASSERT_TRUE(prefix) << c.prefix;
    EXPECT_EQ(PrefixMatches(*prefix, static_cast<const sockaddr*>(c.peer), c.length), c.match) << c.prefix;
  }
  for (const char* bad : {"", "x", "1.2.3.4/33", "::/129", "1.2.3.4/", "1.2.3.4/-1", "1.2.3.4/a", "1.2.3", "localhost"})
    EXPECT_FALSE(ParseAddressPrefix(bad)) << bad;
}

TEST(MetadataServerOptions, ReadFromTheOptionMap) {
  struct Case {
    const char *key, *value;
    uint32_t limit;
    std::vector<std::string> bind;
    size_t allow;
    bool beyond;
    const char* error;
  } cases[] = {
      {nullptr, nullptr, 1, {"127.0.0.1"}, 0, false, ""},
      {"Metadata_server_maxclient", "0x2", 2, {"127.0.0.1"}, 0, false, ""},
      {"Metadata_server_maxclient", "0X3", 3, {"127.0.0.1"}, 0, false, ""},
      {"Metadata_server_maxclient", "010", 8, {"127.0.0.1"}, 0, false, ""},
      {"Metadata_server_maxclient", "0", 0, {"127.0.0.1"}, 0, false, ""},
      {"Metadata_server_maxclient", "-1", 0xFFFFFFFFu, {"127.0.0.1"}, 0, false, ""},
      {"Metadata_server_maxclient", "3 ", 1, {"127.0.0.1"}, 0, false, ""},
      {"Metadata_server_maxclient", "two", 1, {"127.0.0.1"}, 0, false, ""},
      {"Metadata_server_maxclient", "", 1, {"127.0.0.1"}, 0, false, ""},
      {"Metadata_server_bind", "0.0.0.0,::", 1, {"0.0.0.0", "::"}, 0, true, ""},
      {"Metadata_server_bind", " 127.0.0.2 , ::1 ", 1, {"127.0.0.2", "::1"}, 0, false, ""},
      {"Metadata_server_bind", "", 1, {"127.0.0.1"}, 0, false, ""},
      {"Metadata_server_bind", "192.0.2.1", 1, {"192.0.2.1"}, 0, true, ""},
      {"Metadata_server_bind", "::ffff:127.0.0.1", 1, {"::ffff:127.0.0.1"}, 0, false, ""},
      {"Metadata_server_bind", "127.0.0.1,host", 1, {}, 0, false, "Invalid Metadata_server_bind 'host'"},
      {"Metadata_server_bind", "10.0.0.0/8", 1, {}, 0, false, "Invalid Metadata_server_bind '10.0.0.0/8'"},
      {"Metadata_server_allow", "10.0.0.0/8, ::1", 1, {"127.0.0.1"}, 2, false, ""},
      {"Metadata_server_allow", "10.0.0.1,1.2.3.4/33", 1, {}, 0, false,
       "Invalid Metadata_server_allow '1.2.3.4/33'"},
      // The error goes into the status: a byte of another code page is replaced.
      {"Metadata_server_bind", "caf\xe9", 1, {}, 0, false, "Invalid Metadata_server_bind 'caf\xef\xbf\xbd'"},
      {"Metadata_server_allow", "10.0.0.\xb9", 1, {}, 0, false,
       "Invalid Metadata_server_allow '10.0.0.\xef\xbf\xbd'"},
  };
  for (const Case& c : cases) {
    CParameters options;
    if (c.key) options.Set(c.key, c.value);
    MetadataServerOptions read = ReadMetadataServerOptions(options);
    std::string row = std::string(c.key ? c.key : "-") + "=" + (c.value ? c.value : "");
    EXPECT_EQ(read.error, c.error) << row;
    if (*c.error) continue;
    EXPECT_EQ(read.clientLimit, c.limit) << row;
    EXPECT_EQ(read.bind, c.bind) << row;
    EXPECT_EQ(read.allow.size(), c.allow) << row;
    EXPECT_EQ(read.beyondLoopback, c.beyond) << row;
  }
}

TEST(MetadataPollInterval, FromPolltime) {
  struct Case {
    double polltime;
    int ms;
  } cases[] = {{0.05, 100}, {0.0, 100}, {-3.0, 100}, {0.1, 100}, {0.1234, 123}, {2.5, 2500},
               {std::nan(""), 100}, {1e12, INT_MAX}};
  for (const Case& c : cases) EXPECT_EQ(MetadataPollIntervalMs(c.polltime), c.ms) << c.polltime;
}

class MetadataTcpFeed : public test::HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    sink_ = std::make_unique<RecordingSink>(services_);
    port_ = test::FreePort();
  }
  void TearDown() override {
    source_.reset();
    HttpTest::TearDown();
  }
  void Start(int32_t port) {
    MetadataSettings settings;
    settings.port = port;
    source_ = StartTcpServerSource(*sink_, settings);
  }
  services::CTcpServer& Server() { return static_cast<CMetadataTcpSource&>(*source_).Server(); }
  // Runs the loop for ms milliseconds.
  void Idle(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Pump([&] { return std::chrono::steady_clock::now() >= end; });
  }
  std::string Peer(const Client& client) { return "127.0.0.1:" + std::to_string(client.LocalPort()); }

  std::unique_ptr<RecordingSink> sink_;
  std::unique_ptr<IMetadataSource> source_;
  uint16_t port_ = 0;
};

// A line cut over two reads reaches the sink in order between one connect
// and one disconnect, named by the peer.
TEST_F(MetadataTcpFeed, SessionFeedsConnectDataClose) {
  test::LogCapture log;
  Start(port_);
  ASSERT_TRUE(source_);
  EXPECT_EQ(sink_->events, std::vector<std::string>{"R"});
  EXPECT_EQ(log.Count(kInfo, "Metadata server listening now on port " + std::to_string(port_) + " ..."), 1);
  EXPECT_EQ(log.Count(kWarn, "accepts song text from any host"), 0);
  {
    Client client(port_);
    ASSERT_TRUE(client.Connected());
    std::string peer = Peer(client);
    client.Send("Ann|Bl");
    ASSERT_TRUE(Pump([&] { return sink_->Data() == "Ann|Bl"; }));
    std::this_thread::sleep_for(50ms);
    client.Send("ue\n");
    ASSERT_TRUE(Pump([&] { return sink_->Data() == "Ann|Blue\n"; }));
    client.Close();
    ASSERT_TRUE(Pump([&] { return sink_->CountPrefix("X") == 1; }));
    EXPECT_EQ(sink_->Framing(), (std::vector<std::string>{"R", "C:" + peer, "X"}));
  }
  // A peer that sends nothing leaves no trace.
  sink_->events.clear();
  { Client silent(port_); }
  Idle(100);
  EXPECT_TRUE(sink_->events.empty());
  EXPECT_EQ(Server().ConnectionCount(), 0);
}

// Which addresses listen, per Metadata_server_bind, and the warning for a
// port open beyond loopback without an allow list.
TEST_F(MetadataTcpFeed, BindAddresses) {
  struct Case {
    const char* bind;
    const char* allow;
    std::vector<const char*> open, closed;
    bool warns;
  } cases[] = {
      {nullptr, nullptr, {"127.0.0.1"}, {"127.0.0.2", "::1"}, false},
      {"127.0.0.2", nullptr, {"127.0.0.2"}, {"127.0.0.1", "::1"}, false},
      {"::1", nullptr, {"::1"}, {"127.0.0.1"}, false},
      {"0.0.0.0,::", nullptr, {"127.0.0.1", "127.0.0.2", "::1"}, {}, true},
      {"0.0.0.0", "127.0.0.0/8", {"127.0.0.1", "127.0.0.2"}, {"::1"}, false},
      {"::ffff:127.0.0.1", nullptr, {"127.0.0.1"}, {"127.0.0.2", "::1"}, false},
      {"0.0.0.0", "::ffff:127.0.0.0/104", {"127.0.0.1", "127.0.0.2"}, {"::1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind ? c.bind : "default");
    test::LogCapture log;
    sink_->options = std::make_unique<CParameters>();
    if (c.bind) sink_->options->Set("Metadata_server_bind", c.bind);
    if (c.allow) sink_->options->Set("Metadata_server_allow", c.allow);
    port_ = test::FreePort();
    Start(port_);
    ASSERT_TRUE(source_);
    for (const char* address : c.open) {
      int fd = ConnectTo(address, port_);
      EXPECT_GE(fd, 0) << address;
      if (fd >= 0) close(fd);
    }
    for (const char* address : c.closed) {
      int fd = ConnectTo(address, port_);
      EXPECT_LT(fd, 0) << address;
      if (fd >= 0) close(fd);
    }
    EXPECT_EQ(log.Count(kWarn, "Metadata server port " + std::to_string(port_) + " accepts song text from any host"),
              c.warns ? 1 : 0);
    source_.reset();
  }
}

// Start failures: each leaves its text and no source.
TEST_F(MetadataTcpFeed, StartFailures) {
  test::HeldPort held;
  ASSERT_NE(held.Port(), 0);
  struct Case {
    int32_t port;
    const char *key, *value;
    const char* error;
  } cases[] = {
      {0, nullptr, nullptr, "Bad listening port"},
      {-1, nullptr, nullptr, "Bad listening port"},
      {70000, nullptr, nullptr, "Bad listening port"},
      {held.Port(), nullptr, nullptr, "Failed to setup metadata listening server"},
      {port_, "Metadata_server_bind", "127.0.0.1,server", "Invalid Metadata_server_bind 'server'"},
      {port_, "Metadata_server_allow", "127.0.0.2/40", "Invalid Metadata_server_allow '127.0.0.2/40'"},
  };
  for (const Case& c : cases) {
    sink_->events.clear();
    sink_->options = std::make_unique<CParameters>();
    if (c.key) sink_->options->Set(c.key, c.value);
    Start(c.port);
    EXPECT_FALSE(source_) << c.error;
    EXPECT_EQ(sink_->events, std::vector<std::string>{std::string("E:") + c.error});
  }
}

// Session limit: a client beyond it replaces the oldest (which disconnects
// once it had sent data), unless the limit leaves room.
TEST_F(MetadataTcpFeed, ClientLimit) {
  struct Case {
    const char* maxclient;
    bool replaces;
  } cases[] = {{nullptr, true}, {"0x2", false}, {"0", true}, {"-1", false}, {"abc", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxclient ? c.maxclient : "missing");
    test::LogCapture log;
    sink_->options = std::make_unique<CParameters>();
    if (c.maxclient) sink_->options->Set("Metadata_server_maxclient", c.maxclient);
    port_ = test::FreePort();
    sink_->events.clear();
    Start(port_);
    ASSERT_TRUE(source_);
    Client first(port_);
    first.Send("a");
    ASSERT_TRUE(Pump([&] { return sink_->Data() == "a"; }));
    Client second(port_);
    second.Send("b");
    ASSERT_TRUE(Pump([&] { return sink_->Data() == "ab"; }));
    std::string newText = "Metadata: client " + Peer(second) + " replaces " + Peer(first);
    if (c.replaces) {
      EXPECT_TRUE(first.WaitClosed(1000));
      EXPECT_EQ(Server().ConnectionCount(), 1);
      EXPECT_EQ(sink_->Framing(), (std::vector<std::string>{"R", "C:" + Peer(first), "X", "C:" + Peer(second)}));
      EXPECT_EQ(log.Count(kInfo, newText), 1);
    } else {
      first.Send("c");
      ASSERT_TRUE(Pump([&] { return sink_->Data() == "abc"; }));
      EXPECT_EQ(Server().ConnectionCount(), 2);
      EXPECT_EQ(sink_->Framing(), (std::vector<std::string>{"R", "C:" + Peer(first), "C:" + Peer(second)}));
      EXPECT_EQ(log.Count(kInfo, "replaces"), 0);
    }
    source_.reset();
  }
  // A silent session pushed out never connected, so it does not disconnect.
  sink_->options = std::make_unique<CParameters>();
  sink_->events.clear();
  Start(port_);
  ASSERT_TRUE(source_);
  Client silent(port_);
  ASSERT_TRUE(Pump([&] { return Server().ConnectionCount() == 1; }));
  Client next(port_);
  next.Send("n");
  ASSERT_TRUE(Pump([&] { return sink_->Data() == "n"; }));
  EXPECT_TRUE(silent.WaitClosed(1000));
  EXPECT_EQ(sink_->Framing(), (std::vector<std::string>{"R", "C:" + Peer(next)}));
}

// With bind 127.0.0.1 and allow 127.0.0.2 a peer at 127.0.0.1 is refused
// before the limit step: the open session from 127.0.0.2 goes on and no
// error is set.
TEST_F(MetadataTcpFeed, AllowListRefusesBeforeReplacing) {
  test::LogCapture log;
  sink_->options->Set("Metadata_server_bind", "127.0.0.1");
  sink_->options->Set("Metadata_server_allow", "127.0.0.2");
  Start(port_);
  ASSERT_TRUE(source_);
  Client allowed(port_, "127.0.0.2");
  ASSERT_TRUE(allowed.Connected());
  allowed.Send("Ann|");
  ASSERT_TRUE(Pump([&] { return sink_->Data() == "Ann|"; }));
  Client stranger(port_, "127.0.0.1");
  ASSERT_TRUE(stranger.Connected());
  stranger.Send("Evil|Text\n");
  std::string refusal = "Metadata: client " + Peer(stranger) + " refused: not in Metadata_server_allow";
  EXPECT_TRUE(Pump([&] { return log.Count(kWarn, refusal) == 1; }));
  EXPECT_TRUE(stranger.WaitClosed());
  allowed.Send("Blue\n");
  ASSERT_TRUE(Pump([&] { return sink_->Data() == "Ann|Blue\n"; }));
  EXPECT_EQ(sink_->Framing(),
            (std::vector<std::string>{"R", "C:127.0.0.2:" + std::to_string(allowed.LocalPort())}));
  EXPECT_EQ(Server().ConnectionCount(), 1);
  EXPECT_EQ(log.Count(kInfo, "replaces"), 0);
}

// Once the token is renewed, a live session's reads reach nobody.
TEST_F(MetadataTcpFeed, RenewedTokenSilencesSessions) {
  Start(port_);
  ASSERT_TRUE(source_);
  Client client(port_);
  client.Send("x");
  ASSERT_TRUE(Pump([&] { return sink_->Data() == "x"; }));
  sink_->RenewToken();
  sink_->events.clear();
  client.Send("y");
  client.Close();
  Client late(port_);
  late.Send("z");
  Idle(200);
  EXPECT_TRUE(sink_->events.empty());
}

TEST(MetadataServerEvent, OnlyAcceptErrorsAreSourceErrors) {
  services::CEventServices services;
  RecordingSink sink(services);
  OnMetadataServerEvent(sink, services::TcpRejected, "connection rejected");
  OnMetadataServerEvent(sink, services::TcpError, "Too many open files");
  EXPECT_EQ(sink.events, std::vector<std::string>{"E:Too many open files"});
}

class MetadataUrlFeed : public test::HttpTest {
 protected:
  static void SetUpTestSuite() { server_ = new ChildServer({"python3", test::ServerScript()}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    HttpTest::SetUp();
    ASSERT_NE(server_->Port(), 0);
    sink_ = std::make_unique<RecordingSink>(services_);
  }
  void TearDown() override {
    source_.reset();
    HttpTest::TearDown();
  }
  void Start(const std::string& url, double polltime = 10.0, const std::string& user = "",
             const std::string& password = "") {
    MetadataSettings settings;
    settings.path = url;
    settings.polltime = polltime;
    settings.user = user;
    settings.password = password;
    source_ = StartUrlSource(*sink_, settings);
  }

  static ChildServer* server_;
  std::unique_ptr<RecordingSink> sink_;
  std::unique_ptr<IMetadataSource> source_;
};
ChildServer* MetadataUrlFeed::server_ = nullptr;

// A reply with status 399 or below is one whole connection named by the
// URL; 400 and above, or a failed transfer, is a source error.
TEST_F(MetadataUrlFeed, Replies) {
  std::string bigText = "Response body larger than 16777216 bytes";
  struct Case {
    std::string path;
    std::vector<std::string> events;  // with "<url>" for the URL
  } cases[] = {
      {"/status/200", {"C:<url>", "D:status", "X"}},
      {"/status/399", {"C:<url>", "D:status", "X"}},
      {"/status/404", {"E:HTTP error 404"}},
      {"/status/500", {"E:HTTP error 500"}},
      {"/big/20971520", {"E:" + bigText}},
      {"/redirect/1", {"C:<url>", "D:done", "X"}},
      // Last: the test server sends a body after its 204 anyway.
      {"/status/204", {"C:<url>", "D:", "X"}},
  };
  for (const Case& c : cases) {
    sink_->events.clear();
    std::string url = server_->Url(c.path);
    Start(url);
    ASSERT_TRUE(source_) << c.path;
    ASSERT_TRUE(Pump([&] { return !sink_->events.empty() && (sink_->events.back() == "X" || sink_->events[0][0] == 'E'); }))
        << c.path;
    std::vector<std::string> expected;
    for (std::string e : c.events) expected.push_back(e == "C:<url>" ? "C:" + url : e);
    EXPECT_EQ(sink_->events, expected) << c.path;
    source_.reset();
  }
}

// Only http and https are fetched, after the SMB test; a redirect to
// another scheme fails the transfer without reading it.
TEST_F(MetadataUrlFeed, Schemes) {
  struct Case {
    std::string url;
    const char* error;  // nullptr: started
  } cases[] = {
      {"", "Empty URL"},
      {"http://[x", "Invalid URL"},
      {"x.xml", "Invalid URL"},
      {"smb://x", "smb:// is not supported: use the File source with the share (UNC path on Windows, mounted share "
                  "elsewhere)"},
      {"smbs://x/y", "smb:// is not supported: use the File source with the share (UNC path on Windows, mounted share "
                     "elsewhere)"},
      {"SMB://x", "Unsupported URL scheme: only http:// and https:// are read"},
      {"gopher://127.0.0.1/", "Unsupported URL scheme: only http:// and https:// are read"},
      {"file:///etc/hostname", "Unsupported URL scheme: only http:// and https:// are read"},
      {"ftp://127.0.0.1/x", "Unsupported URL scheme: only http:// and https:// are read"},
      {"HTTP://127.0.0.1:" + std::to_string(server_->Port()) + "/status/200", nullptr},
  };
  for (const Case& c : cases) {
    sink_->events.clear();
    Start(c.url);
    if (c.error) {
      EXPECT_FALSE(source_) << c.url;
      EXPECT_EQ(sink_->events, std::vector<std::string>{std::string("E:") + c.error}) << c.url;
    } else {
      EXPECT_TRUE(source_) << c.url;
      EXPECT_TRUE(Pump([&] { return sink_->CountPrefix("X") == 1; })) << c.url;
    }
    source_.reset();
  }
  sink_->events.clear();
  Start(server_->Url("/redirect-to?url=file:///etc/hostname"));
  ASSERT_TRUE(source_);
  ASSERT_TRUE(Pump([&] { return !sink_->events.empty(); }));
  ASSERT_EQ(sink_->events.size(), 1u);
  EXPECT_EQ(sink_->events[0].rfind("E:", 0), 0u) << sink_->events[0];
}

TEST_F(MetadataUrlFeed, BasicAuthorizationArrives) {
  Start(server_->Url("/echo"), 10.0, "studio", "s3cret");
  ASSERT_TRUE(Pump([&] { return sink_->CountPrefix("X") == 1; }));
  // base64("studio:s3cret")
  EXPECT_NE(sink_->Data().find("Authorization: Basic c3R1ZGlvOnMzY3JldA=="), std::string::npos) << sink_->Data();
}

// polltime 2.5: the first request at once, then one every 2.5 s.
TEST_F(MetadataUrlFeed, PollsAtTheInterval) {
  auto start = std::chrono::steady_clock::now();
  Start(server_->Url("/status/200"), 2.5);
  ASSERT_TRUE(source_);
  EXPECT_EQ(static_cast<CMetadataUrlSource&>(*source_).IntervalMs(), 2500);
  ASSERT_TRUE(Pump([&] { return sink_->CountPrefix("C:") == 3; }, 8000));
  std::vector<std::chrono::steady_clock::time_point> connects;
  for (size_t i = 0; i < sink_->events.size(); ++i)
    if (sink_->events[i].rfind("C:", 0) == 0) connects.push_back(sink_->times[i]);
  using Ms = std::chrono::duration<double, std::milli>;
  EXPECT_LT(Ms(connects[0] - start).count(), 500.0);
  for (size_t i = 1; i < connects.size(); ++i) EXPECT_NEAR(Ms(connects[i] - connects[i - 1]).count(), 2500.0, 250.0);
}

// A reply slower than the 3 s time-out gives the client's text, and the
// polling goes on.
TEST_F(MetadataUrlFeed, SlowReplyTimesOutAndPollingGoesOn) {
  Start(server_->Url("/slow/5000"), 1.0);
  ASSERT_TRUE(source_);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Pump([&] { return sink_->CountPrefix("E:") >= 2; }, 10000));
  EXPECT_GT(std::chrono::steady_clock::now() - start, 3500ms);
  EXPECT_NE(sink_->events[0].find("timed out"), std::string::npos) << sink_->events[0];
  EXPECT_EQ(sink_->CountPrefix("C:"), 0);
}

// A tick that finds the previous request still running is skipped, so a
// slow reply never lands after a newer one.
TEST_F(MetadataUrlFeed, RepliesArriveInTheOrderOfTheirRequests) {
  Start(server_->Url("/numbered/1500/order"), 0.5);
  ASSERT_TRUE(source_);
  ASSERT_TRUE(Pump([&] { return sink_->CountPrefix("D:") >= 3; }, 8000));
  std::vector<std::string> data;
  for (const std::string& event : sink_->events)
    if (event.rfind("D:", 0) == 0) data.push_back(event);
  data.resize(3);
  EXPECT_EQ(data, (std::vector<std::string>{"D:reply 1", "D:reply 2", "D:reply 3"}));
}

// Stopping with a request in flight reports nothing: the handle's cancel
// (result 2) is ignored even while the token lives, and a renewed token
// silences a reply that still arrives.
TEST_F(MetadataUrlFeed, LateRepliesDoNothing) {
  Start(server_->Url("/slow/300"));
  ASSERT_TRUE(source_);
  source_.reset();
  sink_->RenewToken();
  Start(server_->Url("/slow/300"));
  ASSERT_TRUE(source_);
  sink_->RenewToken();
  auto end = std::chrono::steady_clock::now() + 800ms;
  Pump([&] { return std::chrono::steady_clock::now() >= end; });
  source_.reset();
  EXPECT_TRUE(sink_->events.empty()) << sink_->events[0];
}

}  // namespace
}  // namespace brelvox
