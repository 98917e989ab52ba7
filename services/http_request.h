// HTTP requests of the asynchronous client. Each Request call starts one
// transfer: the URL is split, its host resolved off the loop, then a libcurl
// easy handle runs in the engine. The completion runs exactly once.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/http_headers.h"

struct event;

namespace brelvox::services {

class CEventCurl;
class CHttpTransfer;
class CNameLookup;

// (code, HTTP status, response headers, body, message). The code is a
// CURLcode: 0 success, 3 bad URL, 6 failed lookup or set-up, 42 "aborted".
using HttpCompletion = std::function<void(int, long, HttpHeaders, std::string, std::string)>;
using DnsContinuation = std::function<void(int, std::vector<std::string>, std::string)>;

inline constexpr size_t kDefaultMaxBodyBytes = 16u << 20;
inline constexpr size_t kMaxHeaderBytes = 1u << 20;
inline constexpr long kMaxRedirects = 10;

class CHttpRequest {
 public:
  explicit CHttpRequest(std::weak_ptr<CEventCurl> engine);
  CHttpRequest(const CHttpRequest&) = delete;
  CHttpRequest& operator=(const CHttpRequest&) = delete;
  // Cancels its transfers (their completions run inside, with 42).
  virtual ~CHttpRequest();

  void Cancel();
  void SetProxy(const char* url, const char* user, const char* password);
  void SetCaPath(const char* path);
  void SetCaFile(const char* file);
  void SetVerifyPeer(bool verify) { verifyPeer_ = verify; }
  void SetTimeout(int seconds) { timeoutSeconds_ = seconds; }
  void SetCredentials(const char* user, const char* password);
  // The schemes a transfer may use ("http,https"); empty: any.
  void SetProtocols(const char* protocols);
  void SetMaxBodyBytes(size_t bytes) { maxBodyBytes_ = bytes; }

  void Request(const char* method, const char* url, const HttpHeaders& headers, HttpCompletion completion);
  void Get(const char* url, const HttpHeaders& headers, HttpCompletion completion) {
    Request("GET", url, headers, std::move(completion));
  }
  void Put(const char* url, const HttpHeaders& headers, HttpCompletion completion) {
    Request("PUT", url, headers, std::move(completion));
  }

  int TimeoutSeconds() const { return timeoutSeconds_; }

 private:
  friend class CHttpTransfer;
  struct Target;
  void RunCurlRequest(CHttpTransfer* transfer, const Target& target, int code,
                      const std::vector<std::string>& addresses, const std::string& message);

  std::weak_ptr<CEventCurl> engine_;
  std::string proxyUrl_, proxyUser_, proxyPassword_;
  int timeoutSeconds_ = 10;
  bool verifyPeer_ = true;
  std::string caPath_, caFile_, user_, password_, protocols_;
  size_t maxBodyBytes_ = kDefaultMaxBodyBytes;
};

// One transfer of a request; owned by the engine while listed.
class CHttpTransfer {
 public:
  CHttpTransfer(CEventCurl* engine, CHttpRequest* request);
  CHttpTransfer(const CHttpTransfer&) = delete;
  CHttpTransfer& operator=(const CHttpTransfer&) = delete;
  ~CHttpTransfer();

  // Resolves host off the loop; the continuation runs exactly once: inside
  // the call for an empty host or a second lookup, else from the loop, or
  // with 42 "aborted" from a cancel.
  void ResolveHost(const char* host, DnsContinuation continuation);
  void CallDnsContinuation(int code, std::vector<std::string> addresses, std::string message);
  // Stops a running lookup: the late result is dropped.
  void CancelLookup();
  bool LookupPending() const { return lookupPending_; }

  void Complete(int code, long status, HttpHeaders headers, std::string body, std::string message);
  // False once the body would pass its cap.
  bool AppendBody(const char* bytes, size_t length);
  // False once the header lines pass their cap.
  bool AddHeaderLine(const char* bytes, size_t length);

  const HttpHeaders& ResponseHeaders() const { return responseHeaders_; }

 private:
  friend class CEventCurl;
  friend class CHttpRequest;
  static void OnDnsWake(int, short, void* self);
  static void OnDnsTimeout(int, short, void* self);
  void OnDnsResult(int code);
  void FreeLookupEvents();
  // The message a finished transfer reports.
  std::string FinishMessage() const;

  CEventCurl* engine_;
  CHttpRequest* request_;
  DnsContinuation dnsContinuation_;
  std::shared_ptr<CNameLookup> lookup_;
  bool lookupPending_ = false;
  event* wakeEvent_ = nullptr;
  event* lookupTimer_ = nullptr;
  CURL* easy_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::string url_;
  curl_slist* headerList_ = nullptr;
  curl_slist* resolveList_ = nullptr;
  HttpCompletion completion_;
  int headerLineCount_ = 0;
  bool skipFirstHeaderLine_ = false;
  HttpHeaders responseHeaders_;
  std::string responseBody_;
  size_t headerBytes_ = 0;
  size_t maxBodyBytes_ = kDefaultMaxBodyBytes;
  bool bodyTooLarge_ = false;
  bool headersTooLarge_ = false;
};

// The owning handle of one request: each start keeps the request alive until
// its transfer has reported, and reports 0 success, 1 failure, 2 cancelled.
class CHttpRequestHandle {
 public:
  using Completion = std::function<void(int, long, HttpHeaders, std::string, std::string)>;
  explicit CHttpRequestHandle(std::weak_ptr<CEventCurl> engine);
  CHttpRequestHandle(const CHttpRequestHandle&) = delete;
  CHttpRequestHandle& operator=(const CHttpRequestHandle&) = delete;
  // Cancels first: running transfers report 2 inside the destructor.
  virtual ~CHttpRequestHandle();
  virtual void Start(const char* method, const char* url, const HttpHeaders& headers, Completion completion);
  virtual void SetTimeout(int seconds) { request_->SetTimeout(seconds); }
  virtual void SetCredentials(const std::string& user, const std::string& password) {
    request_->SetCredentials(user.c_str(), password.c_str());
  }
  virtual void Cancel() { request_->Cancel(); }
  CHttpRequest& Request() { return *request_; }

 private:
  std::shared_ptr<CHttpRequest> request_;
};

}  // namespace brelvox::services
