// The generated pages of a server against a scripted JSON port: the waiting
// answers before the first generation, the files of the built-in
// description rendered per caller, a refused description left alone until
// the link reconnects, a failed ask retried, and requests during forced
// regenerations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "commands/accounts/auth_store.h"
#include "instance/process_description.h"
#include "tests/support/free_port.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/web/link_test_support.h"
#include "web/server/json/base64.h"
#include "web/server/link/json_manager.h"
#include "web/server/link/tcp_link.h"
#include "web/server/pages/generated_html.h"
#include "web/server/serve.h"
#include "web/server/template_data.h"

namespace brelvox::web {
namespace {

using namespace std::chrono_literals;
using test::FakePeer;
using Clock = std::chrono::steady_clock;

// Holds bytes outside ASCII, so a logo that arrives unchanged has passed through Base64 and HTTP
// as binary data.
constexpr char kLogo[] = "\x89PNG\r\n\x1a\nlogo bytes";
// Begins with NUL bytes, so its length must come from sizeof; taken as a C string it would be
// empty.
constexpr char kIcon[] = "\0\0\1\0icon bytes";

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // An escape takes six characters and the terminating NUL, so eight bytes are enough.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The instance behind the JSON port: its accounts, description, logo and
// icon, changed by the tests between connections.
struct Instance {
  // The rights given here become those of callers who are not logged in, which is how the plain
  // GET requests of these tests arrive.
  explicit Instance(const char* visitor_rights = "xv") {
    CParameters options;
    options.Set("SETUP_USER", "setup");
    options.Set("SETUP_SECRET", "pw");
    store = std::make_unique<CAuthStore>(options);
    store->ProcessAuthCommand(test::Json(std::string(R"({"init":{"unlogged_access":")") + visitor_rights + "\"}}"));
  }

  // The name of the request's first member selects the answer. Requests that do not parse, are no
  // object or are empty return before the lock and are not counted; an unknown name is counted and
  // answered with an error. The peer's handler calls this while the test's thread reads the
  // counters or changes a flag, hence the mutex.
  std::string Answer(const std::string& line) {
    JsonValue request;
    if (!ParseJson(line, request) || !request.IsObject() || request.ObjectEmpty()) return R"({"ERROR":{}})";
    const std::string name = request.MemberBegin()->name.GetString();
    std::lock_guard guard(mx);
    ++asks[name];
    if (name == "_auth") return store->ProcessAuthCommand(request["_auth"]).text;
    // The angle brackets in the title let a test see whether pages escape it.
    if (name == "_info") return R"({"_info":{"product":"Brelvox","version":"2.0","title":"Studio <A>"}})";
    if (name == "_vars_xml") {
      if (vars_error) return R"({"ERROR":{"command":"_vars_xml","message":"busy"}})";
      return R"({"_vars_xml":)" + JsonString(vars_xml) + "}";
    }
    // An error answer and an empty image are different cases: the first makes the generation fail
    // and retry, the second only leaves the product image out.
    if (name == "_image") {
      if (image_error) return R"({"ERROR":{"command":"_image","message":"no image"}})";
      return R"({"_image":)" + JsonString(Base64Encode(logo)) + "}";
    }
    if (name == "_ico") return R"({"_ico":)" + JsonString(Base64Encode(icon)) + "}";
    return R"({"ERROR":{"command":"x","message":"unknown command"}})";
  }
  // Gives 0 for a command that was not asked yet, since the map creates the missing counter.
  int Asks(const std::string& name) {
    std::lock_guard guard(mx);
    return asks[name];
  }

  std::unique_ptr<CAuthStore> store;
  std::mutex mx;
  std::map<std::string, int> asks;
  std::string vars_xml = GetProcessXml();
  // The explicit length keeps embedded NUL bytes, and the minus one drops the literal's own
  // terminator.
  std::string logo{kLogo, sizeof kLogo - 1};
  std::string icon{kIcon, sizeof kIcon - 1};
  bool vars_error = false;
  bool image_error = false;
};

// The handler keeps a reference, so the instance must outlive the peer; the tests declare it first
// for that reason. It answers one line per request line until reading fails.
std::unique_ptr<FakePeer> PeerOf(Instance& instance, uint16_t port = 0) {
  return std::make_unique<FakePeer>(
      [&instance](int fd, FakePeer&) {
        std::string line;
        while (FakePeer::ReadLine(fd, line)) FakePeer::Send(fd, instance.Answer(line) + "\n");
      },
      port);
}

// The status stays 0 when no complete answer came, so a refused connection cannot be taken for an
// HTTP status.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Asks for the connection to be closed, so reading to the end of the stream yields the whole
// answer without looking at a content length. The body is everything after the first blank line,
// taken as it came.
Answer Get(uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[16384];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) raw.append(buffer, size_t(got));
    }
  }
  ::close(fd);
  Answer answer;
  const size_t end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is twelve characters long, the least that holds a status at offset 9 with three
  // digits.
  if (raw.size() < 12 || end == std::string::npos) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  answer.body = raw.substr(end + 4);
  // Starts behind the status line. The last header's line end is also the start of the blank line,
  // so there next equals end and the step of two ends the loop. A header that is repeated keeps
  // its last value.
  for (size_t at = raw.find("\r\n") + 2; at < end;) {
    const size_t next = raw.find("\r\n", at);
    const std::string line = raw.substr(at, next - at);
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = next + 2;
  }
  return answer;
}

// A server on loopback whose process link goes to the JSON port.
struct Server {
  // Serve blocks while it waits for the first pages, and start_time records for how long. The log
  // header set on the link is the "[p] " that the tests look for in the server's messages.
  explicit Server(uint16_t json_port, std::function<void(Config&)> configure = {}) : port(test::FreePort()) {
    Config config;
    config.listen_address = "127.0.0.1";
    if (configure) configure(config);
    auto conn = NewTcpConn("127.0.0.1", json_port, "");
    conn->SetLogHeader("[p] ");
    const auto start = Clock::now();
    server = Serve(port, 0, conn, config);
    start_time = Clock::now() - start;
  }
  // The stop is followed by Wait, so the server has ended before its members go and before a test
  // destroys the peer declared ahead of it.
  ~Server() {
    server->Stop(1000);
    server->Wait();
  }
  Answer Get(const std::string& path) const { return web::Get(port, path); }

  uint16_t port;
  std::shared_ptr<WebServer> server;
  Clock::duration start_time;
};

// Polls every 20 ms and asks once more after the deadline, so a condition that became true during
// the last sleep still counts.
template <typename Condition>
bool WaitFor(Condition condition, Clock::duration time = 10s) {
  for (const auto deadline = Clock::now() + time; Clock::now() < deadline; std::this_thread::sleep_for(20ms))
    if (condition()) return true;
  return condition();
}

// Nothing listens on the JSON port at first, so Serve gives up waiting after about 3 s and starts
// regardless. The probe then answers 504 while vumeters.html answers 200 with a page that polls
// the probe and reloads itself; the other paths give an empty 200. Once the peer listens on the
// same port, the link must find it without a restart of the server.
TEST(GeneratedPages, WaitingAnswersUntilTheInstanceComesThenThePages) {
  test::LogCapture log(kVerb5);
  // Chosen before the server starts, because the peer that opens later must listen where the link
  // is already trying to connect.
  const uint16_t json_port = test::FreePort();
  Instance instance;
  Server server(json_port);
  EXPECT_GE(server.start_time, 2800ms);
  EXPECT_LE(server.start_time, 3200ms);
  EXPECT_EQ(log.Count(kWarn, "[p] Timeout waiting pages generation"), 1);

  const Answer probe = server.Get("/generated/test_connection");
  EXPECT_EQ(probe.status, 504);
  EXPECT_EQ(probe.body, "Internal Connection problem");
  const Answer waiting = server.Get("/generated/vumeters.html");
  EXPECT_EQ(waiting.status, 200);
  EXPECT_NE(waiting.body.find("<title>TEVORA</title>"), std::string::npos) << waiting.body;
  EXPECT_NE(waiting.body.find("Internal Connection problem"), std::string::npos);
  EXPECT_NE(waiting.body.find("\"./generated/test_connection\""), std::string::npos);
  EXPECT_NE(waiting.body.find("}, 2000);"), std::string::npos);
  EXPECT_NE(waiting.body.find("answer.status === 200) window.location.reload()"), std::string::npos);
  for (const char* path : {"/generated/work.html", "/generated/setup.html", "/favicon.ico"}) {
    const Answer empty = server.Get(path);
    EXPECT_EQ(empty.status, 200) << path;
    EXPECT_EQ(empty.body, "") << path;
  }

  auto peer = PeerOf(instance, json_port);
  EXPECT_TRUE(WaitFor([&] { return server.Get("/generated/test_connection").status == 200; }, 3s));
  EXPECT_EQ(server.Get("/generated/test_connection").body, "Connection OK");
  // Exactly one generation has run: the attempts made while the port was closed do not count as
  // done.
  EXPECT_EQ(log.Count(kVerb3, "[p] Mux regenerated pages done"), 1);
  // The title is known now, escaped; the pages exist, so it is no longer shown.
  EXPECT_EQ(server.Get("/generated/vumeters.html").body.find("TEVORA"), std::string::npos);
}

class GeneratedPagesBuiltIn : public ::testing::Test {
 protected:
  // The peer comes first because the server needs its port. One TemplateData object goes to both
  // the configuration and the page templates, so what a generation learns about the product shows
  // up in page.html. SetHTMLTemplates returns an error text, and empty means success.
  void SetUp() override {
    peer_ = PeerOf(instance_);
    // A template page of the server's own beside the generated ones, on the
    // same template data.
    server_ = std::make_unique<Server>(peer_->Port(), [this](Config& config) {
      auto provider = std::make_shared<TemplateData>();
      config.DataProvider = provider;
      config.AdditionalMux = [this, provider](Router& router) {
        EXPECT_EQ(SetHTMLTemplates(router, std::make_shared<HtmlTemplateSet>(), site_, ".", provider), "");
      };
    });
  }
  // Reverse of the setup: the server goes first, so its link does not lose the peer while it is
  // still running.
  void TearDown() override {
    server_.reset();
    peer_.reset();
  }
  Instance instance_;
  const FileTree site_{{"page.html", {std::string(kHtmlAutoescape) + "<p>{{PRODUCT_NAME}} {{TITLE}}</p>"}}};
  std::unique_ptr<FakePeer> peer_;
  std::unique_ptr<Server> server_;
};

TEST_F(GeneratedPagesBuiltIn, StartWaitsOnlyUntilThePagesExistAndServesTheFiles) {
  // Below the 3 s limit, so the start was released by the finished pages and not by the time-out.
  EXPECT_LT(server_->start_time, 3s);
  EXPECT_EQ(server_->Get("/generated/test_connection").status, 200);

  Answer setup = server_->Get("/generated/setup.html");
  EXPECT_EQ(setup.status, 200);
  EXPECT_EQ(setup.headers["content-type"], "text/html");
  EXPECT_NE(setup.body.find("<"), std::string::npos);
  // Both template passes must be over by the time a caller gets the page; a remaining "{{" would
  // be a marker of the second one.
  EXPECT_EQ(setup.body.find("{{"), std::string::npos) << "request-level markers left in the page";

  Answer logo = server_->Get("/generated/product.png");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.headers["content-type"], "image/png");
  EXPECT_EQ(logo.body, instance_.logo);
  const Answer icon = server_->Get("/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.body, instance_.icon);
  EXPECT_EQ(server_->Get("/generated/product.ico").body, instance_.icon);

  EXPECT_EQ(server_->Get("/generated/nothing.html").status, 404);
  EXPECT_EQ(server_->Get("/generated/").status, 404);
}

// Both callers get status 200; only the content differs. With "x" the page has no div at all, with
// "xv" it has. Each pair runs on its own instance, peer and server, so no rights carry over.
TEST(GeneratedPages, RenderedWithTheCallersRights) {
  // The setup content is shown only to a caller with the right to view presets.
  for (const auto& [rights, shown] : {std::pair{"x", false}, std::pair{"xv", true}}) {
    Instance instance(rights);
    auto peer = PeerOf(instance);
    Server server(peer->Port());
    const Answer setup = server.Get("/generated/setup.html");
    ASSERT_EQ(setup.status, 200) << rights;
    EXPECT_EQ(setup.body.find("<div") != std::string::npos, shown) << rights << ": " << setup.body.substr(0, 300);
  }
}

// An empty "_image" answer counts as a success: the probe reports 200 and only the image path is
// 404, while the icon is served as usual.
TEST(GeneratedPages, AnInstanceWithoutLogoGivesNoProductImage) {
  Instance instance;
  instance.logo.clear();
  auto peer = PeerOf(instance);
  Server server(peer->Port());
  EXPECT_EQ(server.Get("/generated/test_connection").status, 200);
  EXPECT_EQ(server.Get("/generated/product.png").status, 404);
  EXPECT_EQ(server.Get("/favicon.ico").body, instance.icon);
}

// The first slider written with a kind name the builders do not know.
std::string WithSlider(std::string xml) {
  const size_t at = xml.find("<slider");
  EXPECT_NE(at, std::string::npos);
  // The new name has the same length, so positions found in the text remain valid after the
  // replacement.
  xml.replace(at, 7, "<Slider");
  const size_t end = xml.find('>', at);
  // A self-closing element has no end tag. Otherwise the end tag must be renamed too, because XML
  // names are case-sensitive and the text would no longer be well formed.
  if (xml[end - 1] != '/') {
    const size_t close = xml.find("</slider>", end);
    EXPECT_NE(close, std::string::npos);
    xml.replace(close, 9, "</Slider>");
  }
  return xml;
}

TEST(GeneratedPages, ARefusedDescriptionIsLoggedOnceAndLeftUntilTheLinkReconnects) {
  test::LogCapture log(kVerb5);
  Instance instance;
  // Changed before the peer exists, so no connection can see the acceptable description first.
  instance.vars_xml = WithSlider(instance.vars_xml);
  auto peer = PeerOf(instance);
  const std::string refusal = "[p] Generated Mux refused incompatible plugin (not retrying): plugin from port tcp/127.0.0.1/" +
                              std::to_string(peer->Port()) +
                              " refused (unsupported vars data: Control kind 'Slider' is not supported): "
                              "incompatible plugin vars";
  Server server(peer->Port());
  EXPECT_TRUE(WaitFor([&] { return log.Count(kWarn, refusal) == 1; }));
  // Taken after the refusal was logged, as the base for showing that no further ask follows.
  const int images = instance.Asks("_image");
  // Longer than the one-second pause before a failed ask is retried, so a retry would show up in
  // the counts below.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(log.Count(kWarn, "refused incompatible plugin"), 1);
  EXPECT_EQ(instance.Asks("_image"), images) << "retried without a reconnect";
  EXPECT_EQ(log.Count(kVerb3, "Generated Mux restarting all connections"), 0);
  EXPECT_EQ(server.Get("/generated/test_connection").status, 504);
  EXPECT_EQ(server.Get("/generated/work.html").body, "");
  // A new connection tries again.
  peer->DropConnections();
  EXPECT_TRUE(WaitFor([&] { return log.Count(kWarn, refusal) == 2; }));
}

// Unlike a refused description, a failed ask is taken as passing: the server drops its
// connections, sleeps and tries again until the answer is good.
TEST(GeneratedPages, AFailedAskIsRetriedASecondLaterAfterARestart) {
  test::LogCapture log(kVerb5);
  Instance instance;
  instance.image_error = true;
  auto peer = PeerOf(instance);
  Server server(peer->Port());
  const std::string failure = "[p] Generated Mux error while loading: failed to get logo from port tcp/127.0.0.1/" +
                              std::to_string(peer->Port());
  EXPECT_TRUE(WaitFor([&] { return log.Count(kVerb3, failure) >= 2; }));
  EXPECT_GE(log.Count(kVerb3, "[p] Generated Mux restarting all connections... sleep"), 2);
  // A retry on a new connection: one accepted per attempt, a second apart.
  const auto times = peer->AcceptTimes();
  ASSERT_GE(times.size(), 2u);
  // The pause is one second; 900 ms leaves room for the moment at which the peer notes each
  // connection.
  EXPECT_GE(times[1] - times[0], 900ms);
  {
    // The peer's handler reads this flag under the same mutex while retries are still going on.
    std::lock_guard guard(instance.mx);
    instance.image_error = false;
  }
  EXPECT_TRUE(WaitFor([&] { return server.Get("/generated/test_connection").status == 200; }));
}

TEST(GeneratedPages, ClosingTwiceIsHarmless) {
  Instance instance;
  auto peer = PeerOf(instance);
  auto conn = NewTcpConn("127.0.0.1", peer->Port(), "");
  JsonManager manager(std::stop_token{}, std::stop_token{}, conn);
  GlobalData global;
  // The manager lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // default one would delete a local object. The manager is declared before both users and
  // therefore outlives them.
  auth::AuthMux accounts(auth::AskThrough(std::shared_ptr<JsonManager>(&manager, [](JsonManager*) {})), "");
  auto pages = NewGeneratedMux(&manager, global, accounts, std::make_shared<TemplateData>(), false);
  EXPECT_TRUE(WaitFor([&] { return pages->Ready(); }));
  pages->Close();
  pages->Close();
  pages->Wait();
  // Closing must also be harmless after Wait has returned, when the work has already ended.
  pages->Close();
  EXPECT_TRUE(pages->Ready()) << "the pages of the last connection stay";
  manager.Close();
}

// The test server with the quit flag: a failing description ends it with status 1.
TEST(GeneratedPages, TheQuitFlagEndsTheProcessOnAFailedGeneration) {
  Instance instance;
  instance.vars_error = true;
  auto peer = PeerOf(instance);
  // The argument strings are built before the fork. The parent has other threads, so the child
  // should do no more than exec or _exit, without allocating memory.
  const std::string port = std::to_string(peer->Port());
  const std::string http = std::to_string(test::FreePort());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(BRELVOX_WEB_TEST_SERVER, BRELVOX_WEB_TEST_SERVER, "--http", http.c_str(), "--json-port", port.c_str(),
            "--quit-on-generate-error", "--wait-signal", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // The poll does not block, so a server that ignores the flag costs 15 s instead of hanging the
  // test. WaitFor returns on the first success and does not call waitpid again for a child already
  // reaped.
  const bool ended = WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 15s);
  // Kills and reaps a child that is still running, so that neither a server nor a zombie outlives
  // the test.
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  // The exit status means something only after a normal exit. Status 1 is also distinct from 127,
  // which the child returns when exec fails.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Requests during forced regenerations see a whole page or a waiting answer.
TEST_F(GeneratedPagesBuiltIn, RequestsDuringRegenerationsSeeWholePagesOrWaitingAnswers) {
  // Eight clients share the four entries, so page.html gets four of them and the two generated
  // pages two each.
  const std::string paths[] = {"/generated/setup.html", "/page.html", "/generated/vumeters.html", "/page.html"};
  std::map<std::string, std::string> whole_pages;
  for (const std::string& path : paths) whole_pages[path] = server_->Get(path).body;
  // An empty reference would make an empty waiting answer count as whole, so the comparison below
  // would prove nothing.
  ASSERT_NE(whole_pages["/generated/setup.html"], "");
  ASSERT_NE(whole_pages["/generated/vumeters.html"], "");
  ASSERT_EQ(whole_pages["/page.html"], "<p>Brelvox Studio &lt;A&gt;</p>");
  const std::string waiting_page = "Internal Connection problem";
  std::atomic<bool> done{false};
  std::atomic<int> whole{0}, waiting{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&, t] {
      const std::string& path = paths[t % 4];
      const bool generated = path.rfind("/generated/", 0) == 0;
      while (!done) {
        const Answer answer = server_->Get(path);
        // The waiting answer differs by path: vumeters.html shows the message page, setup.html is
        // empty. For page.html neither is accepted, so each of its answers must be whole.
        const bool waits = path == "/generated/vumeters.html" ? answer.body.find(waiting_page) != std::string::npos
                                                               : answer.body.empty();
        if (answer.status == 200 && answer.body == whole_pages.at(path))
          ++whole;
        else if (generated && answer.status == 200 && waits)
          ++waiting;
        else if (wrong++ == 0)
          ADD_FAILURE() << path << " " << answer.status << " " << answer.body.size() << " " << answer.body.substr(0, 200);
      }
    });
  // Each connect of the peer is one generation; the server's own link is
  // dropped by ending its connection at the peer.
  const int before = peer_->Accepted();
  for (int i = 1; i <= 20; ++i) {
    instance_.store->ProcessAuthCommand(test::Json(R"({"init":{"unlogged_access":"xv"}})"));
    peer_->DropConnections();
    // EXPECT and not ASSERT, because leaving the function here would destroy threads that are not
    // joined and so terminate the program.
    EXPECT_TRUE(WaitFor([&] { return peer_->Accepted() >= before + i; }));
    EXPECT_TRUE(WaitFor([&] { return server_->Get("/generated/test_connection").status == 200; }));
  }
  // Must be set before the joins, as the clients loop until they see it.
  done = true;
  for (auto& client : clients) client.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(whole.load(), 0);
  // The first generation and the 20 forced ones make 21, each asking twice, so 42 in all; more
  // would mean a generation without a dropped connection.
  EXPECT_EQ(instance_.Asks("_vars_xml"), 2 * 21) << "information and description per generation";
  std::printf("answers: %d whole, %d waiting\n", whole.load(), waiting.load());
}

}  // namespace
}  // namespace brelvox::web
