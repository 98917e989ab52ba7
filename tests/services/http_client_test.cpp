#include <netdb.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "services/http_headers.h"
#include "services/library_setup.h"
#include "services/services_handle.h"
#include "tests/services/http_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

using services::CHttpRequest;
using services::CHttpRequestHandle;
using services::CHttpTransfer;
using services::CNameLookup;
using services::HttpHeaders;
using test::ChildServer;
using test::HttpResult;

std::string Pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

class HttpClientTest : public test::HttpTest {
 protected:
  static void SetUpTestSuite() { server_ = new ChildServer({"python3", test::ServerScript()}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string Url(const std::string& path) { return server_->Url(path); }

  HttpResult Fetch(const std::string& method, const std::string& url, int timeout = 10,
                   const HttpHeaders& headers = {}, const std::function<void(CHttpRequest&)>& setup = {}) {
    auto request = NewRequest();
    request->SetTimeout(timeout);
    if (setup) setup(*request);
    HttpResult result;
    request->Request(method.c_str(), url.c_str(), headers, result.Completion());
    EXPECT_TRUE(PumpFor(result, 20000)) << url;
    return result;
  }

  static ChildServer* server_;
};
ChildServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, RequestsReturnStatusHeadersAndBody) {
  ASSERT_NE(server_->Port(), 0);
  struct Case {
    std::string method, url;
    long status;
    std::string body;
  } cases[] = {
      {"GET", Url("/file/40000"), 200, Pattern(40000)},
      {"GET", Url("/status/404"), 404, "status"},
      {"HEAD", Url("/file/100"), 200, ""},
      {"head", Url("/echo"), 200, ""},
      {"GET", server_->Url("/file/10", "localhost"), 200, Pattern(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    HttpResult r = Fetch(c.method, c.url);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.thread, std::this_thread::get_id());
    if (c.method == "head") {
      EXPECT_EQ(r.body.substr(0, r.body.find('\n')), "head /echo HTTP/1.1");
    } else {
      EXPECT_EQ(r.body, c.body);
    }
  }
  HttpResult r = Fetch("GET", Url("/file/40000"));
  auto found = r.headers.find("content-length");
  ASSERT_NE(found, r.headers.end());
  EXPECT_EQ(found->second, "40000");
}

TEST_F(HttpClientTest, PlainDirectoryServerDeliversAFileByteForByte) {
  auto dir = std::filesystem::temp_directory_path() / ("bvx_http_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string content = Pattern(1 << 20);
  std::ofstream(dir / "blob.bin", std::ios::binary) << content;
  uint16_t port = test::FreePort();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("python3", "python3", "-m", "http.server", std::to_string(port).c_str(), "--bind", "127.0.0.1",
           "--directory", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(test::WaitFor([&] { return test::Client(port).Connected(); }, 10000));
  HttpResult r = Fetch("GET", "http://127.0.0.1:" + std::to_string(port) + "/blob.bin");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.code, 0) << r.message;
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == content);
}

TEST_F(HttpClientTest, FailuresReportTheirCodes) {
  const std::string port = std::to_string(test::FreePort());
  const std::string closed = "http://127.0.0.1:" + port + "/", closed6 = "http://[::1]:" + port + "/";
  struct Case {
    std::string url;
    int timeout, code;
    std::string message;  // expected ending of the message
    long status;
  } cases[] = {
      {"http://nosuch.invalid/", 2, 6, "Failed to resolve host nosuch.invalid: ", 0},
      {closed, 10, 7, "", 0},
      {closed6, 10, 7, "", 0},
      {Url("/slow/1500"), 0, 0, "", 200},
      {Url("/slow/1500"), 1, 28, "", 0},
      {Url("/redirect/11"), 10, 47, "Maximum (10) redirects followed", 302},
      {Url("/redirect-to?url=file:///etc/hostname"), 10, 1, "", 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpResult r = Fetch("GET", c.url, c.timeout);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.code, c.code) << r.message;
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.message.ends_with(c.message)) << r.message;
    if (c.code == 1) {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(HttpClientTest, BadUrlFailsInsideTheCall) {
  auto request = NewRequest();
  HttpResult r;
  request->Get("http://[", {}, r.Completion());
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.message, "Bad URL");
}

TEST_F(HttpClientTest, HangingServerTimesOut) {
  auto start = std::chrono::steady_clock::now();
  HttpResult r = Fetch("GET", Url("/hang"), 1);
  double seconds = std::chrono::duration<double>(r.at - start).count();
  EXPECT_EQ(r.code, 28);
  EXPECT_GE(seconds, 1.0);
  EXPECT_LE(seconds, 1.5);
}

TEST_F(HttpClientTest, RedirectsGatherTheHeadersOfEveryResponse) {
  HttpResult r = Fetch("GET", Url("/redirect/3"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
  EXPECT_EQ(r.headers.count("x-hop"), 3u);
  EXPECT_EQ(r.headers.count("Location"), 3u);
}

TEST_F(HttpClientTest, BodyAndHeaderCaps) {
  struct Case {
    std::string path;
    size_t cap;
    int code;
    std::string message;
  } cases[] = {
      {"/big/16777216", 0, 0, ""},
      {"/big/16777217", 0, 23, "Response body larger than 16777216 bytes"},
      {"/file/1000", 1000, 0, ""},
      {"/file/1001", 1000, 23, "Response body larger than 1000 bytes"},
      // libcurl 7.88 refuses more than 300 KiB of headers per transfer itself,
      // before the client's own cap of 1 MiB (checked below) is reached.
      {"/endless-headers", 0, 56, "Too large response headers: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult r = Fetch("GET", Url(c.path), 30, {}, [&](CHttpRequest& request) {
      if (c.cap) request.SetMaxBodyBytes(c.cap);
    });
    EXPECT_EQ(r.code, c.code) << r.message;
    EXPECT_EQ(r.message.substr(0, c.message.size()), c.message);
    if (c.code == 0) {
      EXPECT_EQ(r.message, "");
    }
    EXPECT_LE(r.body.size(), c.cap ? c.cap : services::kDefaultMaxBodyBytes);
  }
}

TEST_F(HttpClientTest, HeaderLinesStopAtTheirCap) {
  CHttpTransfer transfer(&Engine(), nullptr);
  std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  size_t taken = 0;
  while (transfer.AddHeaderLine(line.data(), line.size())) taken += line.size();
  EXPECT_LE(taken, services::kMaxHeaderBytes);
  EXPECT_GT(taken + line.size(), services::kMaxHeaderBytes);
  EXPECT_FALSE(transfer.AddHeaderLine("A: b\r\n", 6));
}

TEST_F(HttpClientTest, CredentialsAndHeadersReachTheServer) {
  std::string withCredentials = "http://u:p@127.0.0.1:" + std::to_string(server_->Port()) + "/echo";
  HttpResult r = Fetch("GET", withCredentials);
  EXPECT_EQ(r.body.substr(0, r.body.find('\n')), "GET /echo HTTP/1.1");
  EXPECT_NE(r.body.find("Authorization: Basic dTpw"), std::string::npos) << r.body;

  // Characters a URL cannot hold in its credentials come percent-encoded.
  std::string encoded = "http://u%40x:p%3Ap%25@127.0.0.1:" + std::to_string(server_->Port()) + "/echo";
  r = Fetch("GET", encoded);
  EXPECT_NE(r.body.find("Authorization: Basic dUB4OnA6cCU=\n"), std::string::npos) << r.body;  // u@x:p:p%

  std::string userOnly = "http://u@127.0.0.1:" + std::to_string(server_->Port()) + "/echo";
  r = Fetch("GET", userOnly, 10, {}, [](CHttpRequest& request) { request.SetCredentials("x", "pw"); });
  EXPECT_NE(r.body.find("Authorization: Basic dTpwdw=="), std::string::npos) << r.body;  // u:pw

  HttpHeaders headers{{"Accept", "a"}, {"accept", "b"}};
  r = Fetch("GET", Url("/echo"), 10, headers);
  size_t a = r.body.find("Accept: a"), b = r.body.find("accept: b");
  ASSERT_NE(a, std::string::npos) << r.body;
  ASSERT_NE(b, std::string::npos) << r.body;
  EXPECT_LT(a, b);

  r = Fetch("GET", Url("/multi"));
  auto [first, last] = r.headers.equal_range("x-multi");
  std::vector<std::string> values;
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  EXPECT_EQ(values, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(r.headers.count("NoBlank"), 0u);
  ASSERT_EQ(r.headers.count("X"), 1u);
  EXPECT_EQ(r.headers.find("X")->second, "a: b");
}

TEST_F(HttpClientTest, ProxyTextThatDoesNotParseMakesEveryRequestBadUrl) {
  HttpResult r = Fetch("GET", Url("/file/1"), 10, {},
                       [](CHttpRequest& request) { request.SetProxy("http://[", nullptr, nullptr); });
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.message, "Bad URL");
}

// Name lookups through a backend that answers with a chosen code after a delay.
class NameLookupTest : public test::HttpTest {
 protected:
  void UseBackend(int error, int delayMs, std::vector<std::string> addresses = {}) {
    Engine().lookupBackend = [this, error, delayMs, addresses](const std::shared_ptr<CNameLookup>& block) {
      threads_.emplace_back([block, error, delayMs, addresses] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        block->Finish(error, addresses);
      });
    };
  }
  void TearDown() override {
    for (auto& t : threads_) t.join();
    test::HttpTest::TearDown();
  }
  struct Dns {
    int calls = 0, code = -1;
    std::vector<std::string> addresses;
    std::string message;
    services::DnsContinuation Continuation() {
      return [this](int c, std::vector<std::string> a, std::string m) {
        ++calls;
        code = c;
        addresses = std::move(a);
        message = std::move(m);
      };
    }
  };
  std::vector<std::thread> threads_;
};

TEST_F(NameLookupTest, BackendErrorsMapToCodes) {
  struct Case {
    int error, code;
  } cases[] = {{EAI_NONAME, 3}, {EAI_NODATA, 70}, {EAI_AGAIN, 66}, {0, 0}};
  for (const auto& c : cases) {
    UseBackend(c.error, 10, {"10.0.0.1"});
    CHttpTransfer transfer(&Engine(), nullptr);
    Dns dns;
    transfer.ResolveHost("some.host", dns.Continuation());
    EXPECT_EQ(dns.calls, 0);
    ASSERT_TRUE(Pump([&] { return dns.calls > 0; }));
    EXPECT_EQ(dns.code, c.code);
    EXPECT_EQ(dns.addresses, c.code == 0 ? std::vector<std::string>{"10.0.0.1"} : std::vector<std::string>{});
  }
}

TEST_F(NameLookupTest, SlowBackendTimesOutCancelAbortsSecondLookupIsRefused) {
  UseBackend(0, 1500);
  CHttpRequest request(services_.HttpClient());
  request.SetTimeout(1);
  {
    CHttpTransfer transfer(&Engine(), &request);
    Dns dns;
    auto start = std::chrono::steady_clock::now();
    transfer.ResolveHost("slow.host", dns.Continuation());
    Dns second;
    transfer.ResolveHost("other.host", second.Continuation());
    EXPECT_EQ(second.code, 6);
    EXPECT_EQ(second.message, "Unexpected DNS request while already pending");
    ASSERT_TRUE(Pump([&] { return dns.calls > 0; }));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(dns.code, 66);
    EXPECT_NEAR(seconds, 1.0, 0.3);
  }
  // A cancelled lookup reports 42 at once; its late finish changes nothing.
  UseBackend(0, 200, {"10.0.0.2"});
  Dns dns;
  HttpResult result;
  request.Get("http://late.host/", {}, result.Completion());
  request.Cancel();
  EXPECT_EQ(result.calls, 1);
  EXPECT_EQ(result.code, 42);
  EXPECT_EQ(result.message, "aborted");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Pump([] { return false; }, 50);
  EXPECT_EQ(result.calls, 1);
}

TEST_F(NameLookupTest, EmptyHostAnswersInsideTheCall) {
  CHttpTransfer transfer(&Engine(), nullptr);
  Dns dns;
  transfer.ResolveHost("", dns.Continuation());
  EXPECT_EQ(dns.calls, 1);
  EXPECT_EQ(dns.code, 0);
  EXPECT_TRUE(dns.addresses.empty());
}

TEST_F(NameLookupTest, SystemResolverAnswersFromTheLoop) {
  struct Case {
    const char* host;
    std::vector<std::string> exactly;
    std::string includes;
  } cases[] = {{"127.0.0.1", {"127.0.0.1"}, ""}, {"::1", {"::1"}, ""}, {"localhost", {}, "127.0.0.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    CHttpTransfer transfer(&Engine(), nullptr);
    Dns dns;
    transfer.ResolveHost(c.host, dns.Continuation());
    EXPECT_EQ(dns.calls, 0);
    ASSERT_TRUE(Pump([&] { return dns.calls > 0; }));
    EXPECT_EQ(dns.code, 0);
    if (!c.exactly.empty()) {
      EXPECT_EQ(dns.addresses, c.exactly);
    }
    if (!c.includes.empty()) {
      EXPECT_NE(std::find(dns.addresses.begin(), dns.addresses.end(), c.includes), dns.addresses.end());
    }
  }
}


TEST_F(HttpClientTest, CancelAllEndsTransfersNewestFirstInsideTheCall) {
  auto request = NewRequest();
  std::vector<int> order;
  std::vector<HttpResult> results(3);
  for (int i = 0; i < 3; ++i) {
    request->Get(Url("/hang").c_str(), {}, [&, i](int c, long s, HttpHeaders h, std::string b, std::string m) {
      order.push_back(i);
      results[i].Completion()(c, s, std::move(h), std::move(b), std::move(m));
    });
  }
  Pump([] { return false; }, 200);
  EXPECT_EQ(Engine().CancelAll(), 3);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
  for (auto& r : results) {
    EXPECT_EQ(r.code, 42);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.message, "aborted");
  }
  EXPECT_FALSE(Engine().TimerPending());
  EXPECT_EQ(Engine().CancelAll(), 0);
}

TEST_F(HttpClientTest, CancelAndCompletionsThatStartOrDestroyRequests) {
  // Cancel of a request with two transfers ends both; another request's stays.
  auto request = NewRequest();
  auto other = NewRequest();
  HttpResult a, b, c;
  request->Get(Url("/hang").c_str(), {}, a.Completion());
  request->Get(Url("/hang").c_str(), {}, b.Completion());
  other->Get(Url("/file/5").c_str(), {}, c.Completion());
  request->Cancel();
  EXPECT_EQ(a.code, 42);
  EXPECT_EQ(b.code, 42);
  EXPECT_EQ(c.calls, 0);
  ASSERT_TRUE(PumpFor(c));
  EXPECT_EQ(c.code, 0);

  // A completion that starts a request gets it served.
  HttpResult chained;
  other->Get(Url("/file/3").c_str(), {}, [&](int, long, HttpHeaders, std::string, std::string) {
    other->Get(Url("/file/4").c_str(), {}, chained.Completion());
  });
  ASSERT_TRUE(PumpFor(chained));
  EXPECT_EQ(chained.body, Pattern(4));

  // Destroying a request inside one completion cancels only its other transfers.
  auto doomed = NewRequest();
  HttpResult hanging;
  int fastCalls = 0;
  doomed->Get(Url("/hang").c_str(), {}, hanging.Completion());
  doomed->Get(Url("/file/2").c_str(), {}, [&](int code, long, HttpHeaders, std::string, std::string) {
    ++fastCalls;
    EXPECT_EQ(code, 0);
    doomed.reset();
  });
  ASSERT_TRUE(Pump([&] { return fastCalls > 0; }));
  EXPECT_EQ(fastCalls, 1);
  EXPECT_EQ(hanging.calls, 1);
  EXPECT_EQ(hanging.code, 42);
  EXPECT_EQ(Engine().InFlightCount(), 0u);
  Pump([&] { return !Engine().TimerPending(); }, 2000);
  EXPECT_FALSE(Engine().TimerPending());
}

TEST_F(HttpClientTest, MultiTimerAndMultiCodes) {
  services::CEventCurl::OnMultiTimer(nullptr, 1500, &Engine());
  long seconds = 0, micros = 0;
  ASSERT_TRUE(Engine().TimerTimeout(seconds, micros));
  EXPECT_EQ(seconds, 1);
  EXPECT_EQ(micros, 500000);
  services::CEventCurl::OnMultiTimer(nullptr, -1, &Engine());
  EXPECT_FALSE(Engine().TimerPending());

  test::LogCapture capture(kError);
  for (int code : {1, 2, 3, 4, 5, 6, 13, 9, -1}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(services::CEventCurl::CheckMultiCode("timer_cb: curl_multi_socket_action", static_cast<CURLMcode>(code)),
              code == 5);
  }
  EXPECT_TRUE(services::CEventCurl::CheckMultiCode("x", CURLM_OK));
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kError, "ERROR: timer_cb: curl_multi_socket_action returns CURLM_BAD_SOCKET"), 1);
  EXPECT_EQ(capture.Count(kError, "returns CURLM_unknown"), 2);
  EXPECT_EQ(capture.Count(kError, "ERROR: x"), 0);
}

TEST_F(HttpClientTest, LibcurlHasAsyncResolverAndTls) { EXPECT_TRUE(services::CurlHasAsyncDnsAndTls()); }

TEST_F(HttpClientTest, NoEngineBeforeStartAndAfterStop) {
  services::CEventServices idle;
  auto before = idle.NewHttpRequest();
  HttpResult r;
  before->Start("GET", Url("/file/1").c_str(), {}, r.Completion());
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.message, "HTTP client is not running");

  auto services = std::make_unique<services::CEventServices>();
  ASSERT_TRUE(services->Start());
  auto kept = std::make_unique<CHttpRequest>(services->HttpClient());
  services->Stop();
  HttpResult after;
  kept->Get(Url("/file/1").c_str(), {}, after.Completion());
  EXPECT_EQ(after.code, 6);
  EXPECT_EQ(after.message, "HTTP client is not running");
  kept->Cancel();
  services.reset();
  kept.reset();
}

TEST_F(HttpClientTest, HandleReportsThreeValuedResults) {
  auto handle = services_.NewHttpRequest();
  struct Case {
    std::string path;
    int result;
    long status;
  } cases[] = {{"/file/1", 0, 200}, {"/status/404", 0, 404}};
  for (const auto& c : cases) {
    HttpResult r;
    handle->Start("GET", Url(c.path).c_str(), {}, r.Completion());
    ASSERT_TRUE(PumpFor(r));
    EXPECT_EQ(r.code, c.result);
    EXPECT_EQ(r.status, c.status);
  }
  HttpResult refused;
  handle->Start("GET", ("http://127.0.0.1:" + std::to_string(test::FreePort()) + "/").c_str(), {},
                refused.Completion());
  ASSERT_TRUE(PumpFor(refused));
  EXPECT_EQ(refused.code, 1);
  HttpResult cancelled;
  handle->Start("GET", Url("/hang").c_str(), {}, cancelled.Completion());
  handle->Cancel();
  EXPECT_EQ(cancelled.code, 2);

  // Destroying the handle during a transfer reports it once, inside the destructor.
  HttpResult destroyed;
  handle->Start("GET", Url("/hang").c_str(), {}, destroyed.Completion());
  handle.reset();
  EXPECT_EQ(destroyed.calls, 1);
  EXPECT_EQ(destroyed.code, 2);
  EXPECT_EQ(destroyed.message, "aborted");

  // A completion that destroys its handle: the request lives until it reported.
  auto self = services_.NewHttpRequest();
  int calls = 0;
  self->Start("GET", Url("/file/7").c_str(), {}, [&](int result, long, HttpHeaders, std::string body, std::string) {
    ++calls;
    self.reset();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(body, Pattern(7));
  });
  ASSERT_TRUE(Pump([&] { return calls > 0; }));
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpClientTest, ServicesDefaultsReachNewRequests) {
  services_.SetProxy(Url("").c_str(), nullptr, nullptr);
  auto handle = services_.NewHttpRequest();
  HttpResult r;
  handle->Start("GET", "http://example.invalid/echo", {}, r.Completion());
  ASSERT_TRUE(PumpFor(r));
  EXPECT_EQ(r.code, 0) << r.message;
  EXPECT_EQ(r.body.substr(0, r.body.find('\n')), "GET http://example.invalid/echo HTTP/1.1");
}

TEST(CurlGlobalUse, InitOnceCleanupAfterLastUse) {
  static int inits = 0, cleanups = 0;
  auto& hooks = services::CurlGlobalHooksForTest();
  auto saved = hooks;
  hooks.init = [](long) {
    ++inits;
    return CURLE_OK;
  };
  hooks.cleanup = [] { ++cleanups; };
  int base = services::CurlGlobalUseCount();
  // The library's use is normally held; without it the engines take the first use.
  services::CurlGlobalAcquire();
  {
    auto first = std::make_unique<services::CEventCurl>();
    auto second = std::make_unique<services::CEventCurl>();
    first.reset();
    second.reset();
  }
  EXPECT_EQ(cleanups, 0);
  services::CurlGlobalRelease();
  EXPECT_EQ(inits, base == 0 ? 1 : 0);
  EXPECT_EQ(cleanups, base == 0 ? 1 : 0);
  EXPECT_EQ(services::CurlGlobalUseCount(), base);
  hooks = saved;
}

TEST(EventLoopFatal, ExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        log::SetLoggerAppender(log::kDefaultLogger, kFatal, nullptr);
        services::OnEventLoopFatal(7);
      },
      ::testing::ExitedWithCode(1), "");
}


TEST_F(HttpClientTest, StopRequestCancelsTransfersOnTheUpdateThread) {
  test::LogCapture capture(kVerb3);
  services::CServicesHandle handle;
  test::LoopThread loop(handle);
  ASSERT_TRUE(loop.Started());
  std::unique_ptr<CHttpRequestHandle> request;
  std::atomic<int> calls{0};
  std::atomic<int> code{-1};
  std::string message;
  loop.OnLoop([&] {
    request = handle.GetServicesShared()->NewHttpRequest();
    request->Start("GET", Url("/hang").c_str(), {}, [&](int result, long, HttpHeaders, std::string, std::string m) {
      message = m;
      code = result;
      ++calls;
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  handle.ForceStopServices();
  ASSERT_TRUE(test::WaitFor([&] { return calls.load() > 0; }, 5000));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(code.load(), 2);
  EXPECT_EQ(message, "aborted");
  loop.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(capture.Count(kVerb3, "Stop request: cancelled 1 in-flight HTTP request(s)"), 1);
  request.reset();  // held past Stop
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// A test CA and two server certificates it signs, made with the openssl CLI.
class HttpsTest : public test::HttpTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("bvx_tls_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::string d = dir_.string();
    std::string quiet = " >/dev/null 2>&1";
    auto run = [&](const std::string& command) { return std::system((command + quiet).c_str()) == 0; };
    auto make = [&](const std::string& name, const std::string& san) {
      return run("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
                 ".csr -subj /CN=" + name) &&
             WriteFile(d + "/" + name + ".ext", "subjectAltName=" + san + "\n") &&
             run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " + d + "/" + name +
                 ".ext");
    };
    ready_ = run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
                 "/ca.pem -days 2 -subj /CN=BrelvoxTestCA") &&
             make("localhost", "DNS:localhost,IP:127.0.0.1") && make("other", "DNS:other.test");
    if (!ready_) return;
    local_ = new ChildServer({"python3", test::ServerScript(), "--tls", d + "/localhost.pem", d + "/localhost.key"});
    other_ = new ChildServer({"python3", test::ServerScript(), "--tls", d + "/other.pem", d + "/other.key"});
  }
  static void TearDownTestSuite() {
    delete local_;
    delete other_;
    std::filesystem::remove_all(dir_);
  }
  static std::string Https(const ChildServer* server, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(server->Port()) + path;
  }
  static inline std::filesystem::path dir_;
  static inline bool ready_ = false;
  static inline ChildServer* local_ = nullptr;
  static inline ChildServer* other_ = nullptr;
};

TEST_F(HttpsTest, CertificateChecks) {
  ASSERT_TRUE(ready_);
  std::string ca = (dir_ / "ca.pem").string();
  struct Case {
    const char* name;
    ChildServer* server;
    bool setCa, verify;
    int code;
  } cases[] = {
      {"test CA unknown", local_, false, true, 60},
      {"test CA set", local_, true, true, 0},
      {"certificate for another name", other_, true, true, 60},
      {"no peer check", local_, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CHttpRequest request(services_.HttpClient());
    if (c.setCa) request.SetCaFile(ca.c_str());
    request.SetVerifyPeer(c.verify);
    HttpResult r;
    request.Get(Https(c.server, "/file/5").c_str(), {}, r.Completion());
    ASSERT_TRUE(PumpFor(r));
    EXPECT_EQ(r.code, c.code) << r.message;
    EXPECT_EQ(r.status, c.code ? 0 : 200);
  }
  // The services' certificate check reaches the next request.
  services_.SetCertificateCheck(false);
  auto handle = services_.NewHttpRequest();
  HttpResult r;
  handle->Start("GET", Https(local_, "/file/5").c_str(), {}, r.Completion());
  ASSERT_TRUE(PumpFor(r));
  EXPECT_EQ(r.code, 0) << r.message;
}


TEST_F(HttpClientTest, ProxyCarriesTheUrlCredentialsAndTheProxyUser) {
  services_.SetProxy(Url("").c_str(), "pu", "pp");
  auto handle = services_.NewHttpRequest();
  HttpResult r;
  handle->Start("GET", "http://u:p@example.invalid/echo", {}, r.Completion());
  ASSERT_TRUE(PumpFor(r));
  EXPECT_EQ(r.code, 0) << r.message;
  EXPECT_EQ(r.body.substr(0, r.body.find('\n')), "GET http://example.invalid/echo HTTP/1.1");
  EXPECT_NE(r.body.find("Authorization: Basic dTpw"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Proxy-Authorization: Basic cHU6cHA="), std::string::npos) << r.body;
}

TEST_F(HttpClientTest, LoopStaysFreeWhileTransfersAndLookupsRun) {
  std::vector<std::chrono::steady_clock::time_point> ticks;
  auto timer = services_.NewTimer([&] { ticks.push_back(std::chrono::steady_clock::now()); }, true);
  timer->Start(10);
  std::vector<std::thread> blocked;
  Engine().lookupBackend = [&](const std::shared_ptr<CNameLookup>& block) {
    if (block->Host() == "127.0.0.1") return services::SystemLookupBackend()(block);
    blocked.emplace_back([block] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      block->Finish(0, {"127.0.0.1"});
    });
  };
  auto request = NewRequest();
  request->SetTimeout(30);
  std::vector<HttpResult> results(120);
  const char* paths[] = {"/slow/300", "/big/4194304", "/file/1000"};
  for (int i = 0; i < 100; ++i) request->Get(Url(paths[i % 3]).c_str(), {}, results[i].Completion());
  for (int i = 100; i < 120; ++i) {
    std::string url = "http://blocked" + std::to_string(i) + ".test:" + std::to_string(server_->Port()) + "/file/10";
    request->Get(url.c_str(), {}, results[i].Completion());
  }
  EXPECT_TRUE(Pump([&] {
    return std::all_of(results.begin(), results.end(), [](const HttpResult& r) { return r.calls > 0; });
  }, 60000));
  timer->Cancel();
  for (auto& t : blocked) t.join();
  for (auto& r : results) EXPECT_EQ(r.code, 0) << r.message;
  double worst = 0;
  for (size_t i = 1; i < ticks.size(); ++i) {
    worst = std::max(worst, std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count() - 10.0);
  }
  RecordProperty("worst_timer_lateness_ms", std::to_string(worst));
  std::printf("worst timer lateness %.1f ms (bound 150 ms)\n", worst);
  // A loop that waited on a lookup or a slow answer would stall for 2 s or
  // 300 ms; an unloaded machine shows a few milliseconds. The bound sits
  // between, clear of a virtual machine's scheduling pauses.
  if (!test::kSanitizerBuild) {
    EXPECT_LE(worst, 150.0);
  }
}

}  // namespace
}  // namespace brelvox
