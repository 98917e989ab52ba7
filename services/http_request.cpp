#include "services/http_request.h"

#include <event2/event.h>

#include <algorithm>

#include "core/log.h"
#include "services/http_client.h"
#include "services/name_lookup.h"

namespace brelvox::services {
namespace {

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Reads one part of a parsed URL; empty when it cannot be read.
std::string UrlPart(CURLU* handle, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  std::string text;
  if (curl_url_get(handle, part, &value, flags) == CURLUE_OK && value) text = value;
  curl_free(value);
  return text;
}

size_t OnBodyData(char* bytes, size_t size, size_t count, void* transfer) {
  size_t length = size * count;
  return static_cast<CHttpTransfer*>(transfer)->AppendBody(bytes, length) ? length : 0;
}

size_t OnHeaderData(char* bytes, size_t size, size_t count, void* transfer) {
  size_t length = size * count;
  return static_cast<CHttpTransfer*>(transfer)->AddHeaderLine(bytes, length) ? length : 0;
}

}  // namespace

// What a transfer's name-lookup continuation carries over to the set-up.
struct CHttpRequest::Target {
  std::string method;
  std::string host;
  std::string port;
  std::string urlUser;
  std::string urlPassword;
  bool hasUrlUser = false;
  bool hasUrlPassword = false;
  HttpHeaders headers;
};

CHttpRequest::CHttpRequest(std::weak_ptr<CEventCurl> engine) : engine_(std::move(engine)) {}

CHttpRequest::~CHttpRequest() { Cancel(); }

void CHttpRequest::Cancel() {
  if (auto engine = engine_.lock()) engine->Cancel(this);
}

void CHttpRequest::SetProxy(const char* url, const char* user, const char* password) {
  proxyUrl_ = Text(url);
  proxyUser_ = Text(user);
  proxyPassword_ = Text(password);
}

void CHttpRequest::SetCaPath(const char* path) { caPath_ = Text(path); }
void CHttpRequest::SetCaFile(const char* file) { caFile_ = Text(file); }
void CHttpRequest::SetProtocols(const char* protocols) { protocols_ = Text(protocols); }

void CHttpRequest::SetCredentials(const char* user, const char* password) {
  user_ = Text(user);
  password_ = Text(password);
}

void CHttpRequest::Request(const char* method, const char* url, const HttpHeaders& headers,
                           HttpCompletion completion) {
  auto engine = engine_.lock();
  if (!engine || !engine->EventBase()) {
    completion(6, 0, {}, {}, "HTTP client is not running");
    return;
  }
  Target target;
  target.method = Text(method);
  target.headers = headers;
  std::string fetch = Text(url);
  const std::string& parse = proxyUrl_.empty() ? fetch : proxyUrl_;

  CURLU* handle = curl_url();
  if (!handle) {
    BVX_LOG(kFatal) << "[http] can not make a URL handle";
    completion(27, 0, {}, {}, "Out of memory");
    return;
  }
  if (curl_url_set(handle, CURLUPART_URL, parse.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(handle);
    completion(3, 0, {}, {}, "Bad URL");
    return;
  }
  target.host = UrlPart(handle, CURLUPART_HOST, 0);
  std::string scheme = UrlPart(handle, CURLUPART_SCHEME, 0);
  target.port = UrlPart(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (proxyUrl_.empty()) {
    // Taken out of the URL as curl would take them: percent-decoded.
    char* value = nullptr;
    if (curl_url_get(handle, CURLUPART_USER, &value, CURLU_URLDECODE) == CURLUE_OK && value) {
      target.urlUser = value;
      target.hasUrlUser = true;
      curl_url_set(handle, CURLUPART_USER, nullptr, 0);
    }
    curl_free(value);
    value = nullptr;
    if (curl_url_get(handle, CURLUPART_PASSWORD, &value, CURLU_URLDECODE) == CURLUE_OK && value) {
      target.urlPassword = value;
      target.hasUrlPassword = true;
      curl_url_set(handle, CURLUPART_PASSWORD, nullptr, 0);
    }
    curl_free(value);
    if (target.hasUrlUser || target.hasUrlPassword) fetch = UrlPart(handle, CURLUPART_URL, 0);
  }
  curl_url_cleanup(handle);

  auto* transfer = new CHttpTransfer(engine.get(), this);
  engine->inFlight_.push_back(transfer);
  transfer->completion_ = std::move(completion);
  transfer->url_ = fetch;
  transfer->skipFirstHeaderLine_ = scheme == "http" || scheme == "https";
  transfer->maxBodyBytes_ = maxBodyBytes_;
  // An IPv6 address comes bracketed out of the URL; the lookup takes it bare.
  std::string host = target.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  transfer->ResolveHost(host.c_str(), [this, transfer, target = std::move(target)](
                                          int code, std::vector<std::string> addresses, std::string message) {
    RunCurlRequest(transfer, target, code, addresses, message);
  });
}

void CHttpRequest::RunCurlRequest(CHttpTransfer* transfer, const Target& target, int code,
                                  const std::vector<std::string>& addresses, const std::string& message) {
  CEventCurl* engine = transfer->engine_;
  // A transfer no longer listed was cancelled or is going away: nothing to do.
  auto fail = [engine, transfer](int failCode, std::string text, CURL* easy) {
    if (easy) curl_easy_cleanup(easy);
    if (!engine->Unlist(transfer)) return;
    std::unique_ptr<CHttpTransfer> owned(transfer);
    if (transfer->completion_) transfer->Complete(failCode, 0, {}, {}, std::move(text));
  };
  if (code != 0) {
    fail(6, "Failed to resolve host " + target.host + ": " + message, nullptr);
    return;
  }
  CURL* easy = curl_easy_init();
  if (!easy) {
    BVX_RTLOG(kError) << "CEventCurl::Do: curl_easy_init failed";
    fail(6, "cURL init failed", nullptr);
    return;
  }
  // An IPv6 address is connected to as written: curl takes no pinned entry
  // for a bracketed host.
  if (!target.host.empty() && target.host.front() != '[' && !target.port.empty() && !addresses.empty()) {
    std::string entry = target.host + ":" + target.port + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (i) entry += ",";
      bool v6 = addresses[i].find(':') != std::string::npos;
      entry += v6 ? "[" + addresses[i] + "]" : addresses[i];
    }
    transfer->resolveList_ = curl_slist_append(transfer->resolveList_, entry.c_str());
    if (transfer->resolveList_) curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer->resolveList_);
  }
  curl_easy_setopt(easy, CURLOPT_URL, transfer->url_.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBodyData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeaderData);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer_);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!protocols_.empty()) curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols_.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl_.c_str());
  if (!proxyUser_.empty()) curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
  if (!proxyPassword_.empty()) curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
  if (target.hasUrlUser) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, target.urlUser.c_str());
  } else if (!user_.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, user_.c_str());
  }
  if (target.hasUrlPassword) {
    curl_easy_setopt(easy, CURLOPT_PASSWORD, target.urlPassword.c_str());
  } else if (!password_.empty()) {
    curl_easy_setopt(easy, CURLOPT_PASSWORD, password_.c_str());
  }
  if (target.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (!target.method.empty()) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, target.method.c_str());
  }
  if (timeoutSeconds_ > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds_));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds_));
  }
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verifyPeer_ ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
  if (!caPath_.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, caPath_.c_str());
  for (const auto& [name, value] : target.headers) {
    transfer->headerList_ = curl_slist_append(transfer->headerList_, (name + ": " + value).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList_);
  if (!CEventCurl::CheckMultiCode("new_conn: curl_multi_add_handle", curl_multi_add_handle(engine->multi_, easy))) {
    fail(6, "cURL init failed", easy);
    return;
  }
  transfer->easy_ = easy;
}

CHttpTransfer::CHttpTransfer(CEventCurl* engine, CHttpRequest* request) : engine_(engine), request_(request) {}

CHttpTransfer::~CHttpTransfer() {
  if (lookupPending_) CancelLookup();
  FreeLookupEvents();
  if (headerList_) curl_slist_free_all(headerList_);
  if (resolveList_) curl_slist_free_all(resolveList_);
  if (dnsContinuation_) CallDnsContinuation(6, {}, "Unexpected DNS request error");
  if (completion_) Complete(42, 0, {}, {}, "Unexpected request aborted");
}

void CHttpTransfer::ResolveHost(const char* host, DnsContinuation continuation) {
  if (!host || !*host) {
    continuation(0, {}, {});
    return;
  }
  if (lookupPending_) {
    BVX_LOG(kError) << "Unexpected DNS request while already pending";
    continuation(6, {}, "Unexpected DNS request while already pending");
    return;
  }
  event_base* base = engine_->EventBase();
  if (!base) {
    continuation(6, {}, "HTTP client is not running");
    return;
  }
  dnsContinuation_ = std::move(continuation);
  wakeEvent_ = event_new(base, -1, 0, OnDnsWake, this);
  lookup_ = std::make_shared<CNameLookup>(host);
  lookup_->Attach(wakeEvent_);
  lookupPending_ = true;
  int timeout = request_ ? request_->TimeoutSeconds() : 0;
  if (timeout > 0) {
    lookupTimer_ = evtimer_new(base, OnDnsTimeout, this);
    timeval period{timeout, 0};
    evtimer_add(lookupTimer_, &period);
  }
  // The backend reports through the wake event, never inside this call.
  engine_->lookupBackend(lookup_);
}

void CHttpTransfer::FreeLookupEvents() {
  if (lookup_) lookup_->Detach();
  if (wakeEvent_) event_free(wakeEvent_);
  wakeEvent_ = nullptr;
  if (lookupTimer_) event_free(lookupTimer_);
  lookupTimer_ = nullptr;
}

void CHttpTransfer::CancelLookup() { FreeLookupEvents(); }

void CHttpTransfer::OnDnsWake(int, short, void* self) {
  auto* transfer = static_cast<CHttpTransfer*>(self);
  if (!transfer->lookupPending_) {
    BVX_LOG(kError) << "Unexpected DNS callback with none pending";
    return;
  }
  transfer->OnDnsResult(DnsCodeForError(transfer->lookup_->Error()));
}

void CHttpTransfer::OnDnsTimeout(int, short, void* self) {
  auto* transfer = static_cast<CHttpTransfer*>(self);
  if (transfer->lookupPending_) transfer->OnDnsResult(kDnsUnknown);
}

void CHttpTransfer::OnDnsResult(int code) {
  std::vector<std::string> addresses;
  if (code == kDnsOk) addresses = lookup_->TakeAddresses();
  FreeLookupEvents();
  lookupPending_ = false;
  // The continuation may free this transfer: nothing touches it afterwards.
  CallDnsContinuation(code, std::move(addresses), {});
}

void CHttpTransfer::CallDnsContinuation(int code, std::vector<std::string> addresses, std::string message) {
  if (!dnsContinuation_) {
    BVX_LOG(kError) << "DNS call_dns_cb multiple time";
    return;
  }
  DnsContinuation continuation = std::move(dnsContinuation_);
  dnsContinuation_ = nullptr;
  continuation(code, std::move(addresses), std::move(message));
}

void CHttpTransfer::Complete(int code, long status, HttpHeaders headers, std::string body, std::string message) {
  if (!completion_) {
    BVX_RTLOG(kError) << "DNS call_cb multiple time";
    return;
  }
  HttpCompletion completion = std::move(completion_);
  completion_ = nullptr;
  completion(code, status, std::move(headers), std::move(body), std::move(message));
}

bool CHttpTransfer::AppendBody(const char* bytes, size_t length) {
  if (length > maxBodyBytes_ - responseBody_.size()) {
    bodyTooLarge_ = true;
    return false;
  }
  // An announced length is reserved once, so a large body is not copied
  // again at each growth inside a loop callback.
  if (responseBody_.empty()) {
    curl_off_t announced = -1;
    if (easy_ && curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
      responseBody_.reserve(static_cast<size_t>(std::min<curl_off_t>(announced, curl_off_t(maxBodyBytes_))));
  }
  responseBody_.append(bytes, length);
  return true;
}

bool CHttpTransfer::AddHeaderLine(const char* bytes, size_t length) {
  headerBytes_ += length;
  if (headerBytes_ > kMaxHeaderBytes) {
    headersTooLarge_ = true;
    return false;
  }
  if (++headerLineCount_ == 1 && skipFirstHeaderLine_) return true;
  std::string_view line(bytes, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return true;
  size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return true;
  responseHeaders_.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  return true;
}

std::string CHttpTransfer::FinishMessage() const {
  if (bodyTooLarge_) return "Response body larger than " + std::to_string(maxBodyBytes_) + " bytes";
  if (headersTooLarge_) return "Response headers larger than " + std::to_string(kMaxHeaderBytes) + " bytes";
  return std::string(errorBuffer_, strnlen(errorBuffer_, sizeof errorBuffer_));
}

CHttpRequestHandle::CHttpRequestHandle(std::weak_ptr<CEventCurl> engine)
    : request_(std::make_shared<CHttpRequest>(std::move(engine))) {}

CHttpRequestHandle::~CHttpRequestHandle() { request_->Cancel(); }

void CHttpRequestHandle::Start(const char* method, const char* url, const HttpHeaders& headers,
                               Completion completion) {
  request_->Request(method, url, headers,
                    [request = request_, completion = std::move(completion)](
                        int code, long status, HttpHeaders received, std::string body, std::string message) {
                      int result = code == 0 ? 0 : code == 42 ? 2 : 1;
                      completion(result, status, std::move(received), std::move(body), std::move(message));
                    });
}

}  // namespace brelvox::services
