#include "plugins/host_table.h"

#include <sys/socket.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "services/event_services.h"
#include "services/file_reader.h"
#include "services/file_watch.h"
#include "services/http_headers.h"
#include "services/http_request.h"
#include "services/loop_objects.h"
#include "services/tcp_session.h"

// The opaque handles are the host objects' holders.
struct tevora_timer {
  std::shared_ptr<brelvox::services::CLoopTimer> timer;
};
struct tevora_trigger {
  std::shared_ptr<brelvox::services::CLoopEvent> event;
};
struct tevora_http_request {
  std::unique_ptr<brelvox::services::CHttpRequestHandle> handle;
};
struct tevora_file_watch {
  std::unique_ptr<brelvox::services::CFileWatch> watch;
};
struct tevora_file_reader {
  std::unique_ptr<brelvox::services::CAsyncFileReader> reader;
};
struct tevora_tcp_listener {
  std::unique_ptr<brelvox::services::CTcpListener> listener;
};
struct tevora_tcp_session {
  std::unique_ptr<brelvox::services::CTcpSession> session;
};

namespace brelvox {

namespace {

using services::CEventServices;
using services::HttpHeaders;

// Every entry: a failing host object never unwinds into the plugin's frames.
template <class R, class F>
R Entry(const char* name, R failure, F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    BVX_LOG(kError) << "Host entry " << name << ": unexpected exception: " << error.what();
  } catch (...) {
    BVX_LOG(kError) << "Host entry " << name << ": unexpected exception: unknown exception";
  }
  return failure;
}

template <class F>
void VoidEntry(const char* name, F&& body) noexcept {
  Entry<int>(name, 0, [&] {
    body();
    return 0;
  });
}

CEventServices& ServicesOf(void* services) { return *static_cast<CEventServices*>(services); }

std::string Text(const char* text) { return text ? text : ""; }

std::string PathText(const char16_t* path) {
  std::string text;
  if (path) {
    size_t length = 0;
    while (path[length]) ++length;
    WideToUtf8(path, length, text);
  }
  return text;
}

HttpHeaders HeaderMap(const char* const* list) {
  HttpHeaders headers;
  for (const char* const* p = list; p && p[0] && p[1]; p += 2) headers.emplace(p[0], p[1]);
  return headers;
}

void StartHttp(const char* entry, tevora_http_request* request, const char* method, const char* url,
               const char* const* headers, tevora_http_callback callback, void* context, bool threeValued) {
  VoidEntry(entry, [&] {
    request->handle->Start(
        method ? method : "", url ? url : "", HeaderMap(headers),
        [callback, context, threeValued](int result, long status, HttpHeaders received, std::string body,
                                         std::string message) {
          const services::FlatHttpHeaders flat = services::FlattenHttpHeaders(received);
          const int32_t first = threeValued ? result : (result == 0 ? 1 : 0);
          callback(context, first, static_cast<int32_t>(status), flat.pointers.data(),
                   body.empty() ? nullptr : body.data(), static_cast<int32_t>(body.size()), message.c_str());
        });
  });
}

services::TcpAcceptHandler AcceptHandler(tevora_accept_callback accept, void* context) {
  return [accept, context](int socket, const sockaddr* peer, int length) {
    return (accept(context, socket, peer, length) & 0xff) != 0;
  };
}

services::TcpListenerEventHandler ListenerEvents(tevora_listener_callback events, void* context) {
  return [events, context](int32_t event, int code, const std::string& text) {
    events(context, event, code, text.data(), static_cast<int32_t>(text.size()));
  };
}

tevora_file_watch* Watch(const char* entry, void* services, const char16_t* path, bool recursive,
                         tevora_watch_callback callback, void* context) {
  return Entry<tevora_file_watch*>(entry, nullptr, [&]() -> tevora_file_watch* {
    auto watch = ServicesOf(services).NewFileWatch(
        PathText(path), recursive, [callback, context](services::FileEvent kind, const std::string& name) {
          const std::u16string copy = Utf8ToWide(name);
          callback(context, static_cast<int32_t>(kind), copy.c_str());
        });
    if (!watch) return nullptr;
    return new tevora_file_watch{std::move(watch)};
  });
}

// ---------------------------------------------------------------------------
// The entries.

void AddRunRef(void* services, int32_t count) {
  VoidEntry("AddRunRef", [&] { ServicesOf(services).AddRunRef(count); });
}
void ReleaseRunRef(void* services, int32_t code) {
  VoidEntry("ReleaseRunRef", [&] { ServicesOf(services).ReleaseRunRef(code); });
}

tevora_timer* NewTimer(void* services, int32_t repeat, tevora_timer_callback callback, void* context) {
  return Entry<tevora_timer*>("NewTimer", nullptr, [&] {
    return new tevora_timer{ServicesOf(services).NewTimer([callback, context] { callback(context); }, repeat != 0)};
  });
}
void FreeTimer(tevora_timer* timer) {
  VoidEntry("FreeTimer", [&] { delete timer; });
}
void StartTimer(tevora_timer* timer, int32_t milliseconds) {
  VoidEntry("StartTimer", [&] { timer->timer->Start(milliseconds); });
}
int32_t IsTimerPending(tevora_timer* timer) {
  return Entry<int32_t>("IsTimerPending", 0, [&] { return timer->timer->IsPending() ? 1 : 0; });
}
void StopTimer(tevora_timer* timer) {
  VoidEntry("StopTimer", [&] { timer->timer->Cancel(); });
}

tevora_trigger* NewTrigger(void* services, tevora_trigger_callback callback, void* context) {
  return Entry<tevora_trigger*>("NewTrigger", nullptr, [&] {
    return new tevora_trigger{ServicesOf(services).NewLockFreeEvent([callback, context] { callback(context); })};
  });
}
void FreeTrigger(tevora_trigger* trigger) {
  VoidEntry("FreeTrigger", [&] { delete trigger; });
}
void FireTrigger(tevora_trigger* trigger) {
  VoidEntry("FireTrigger", [&] { trigger->event->Trigger(); });
}
int32_t IsTriggerPending(tevora_trigger* trigger) {
  return Entry<int32_t>("IsTriggerPending", 0, [&] { return trigger->event->IsTriggered() ? 1 : 0; });
}

tevora_http_request* NewHttpRequest(void* services) {
  return Entry<tevora_http_request*>("NewHttpRequest", nullptr, [&]() -> tevora_http_request* {
    auto handle = ServicesOf(services).NewHttpRequest();
    return handle ? new tevora_http_request{std::move(handle)} : nullptr;
  });
}
void CancelHttpRequest(tevora_http_request* request) {
  VoidEntry("CancelHttpRequest", [&] { request->handle->Cancel(); });
}
void FreeHttpRequest(tevora_http_request* request) {
  VoidEntry("FreeHttpRequest", [&] {
    if (!request) return;
    request->handle->Cancel();
    delete request;
  });
}
void SetHttpTimeout(tevora_http_request* request, int32_t seconds) {
  VoidEntry("SetHttpTimeout", [&] { request->handle->SetTimeout(seconds); });
}
void SetHttpCredentials(tevora_http_request* request, const char* user, const char* password) {
  VoidEntry("SetHttpCredentials", [&] { request->handle->SetCredentials(Text(user), Text(password)); });
}
void StartHttpRequest(tevora_http_request* request, const char* method, const char* url, const char* const* headers,
                      tevora_http_callback callback, void* context) {
  StartHttp("StartHttpRequest", request, method, url, headers, callback, context, false);
}
void StartHttpRequestEx(tevora_http_request* request, const char* method, const char* url,
                        const char* const* headers, tevora_http_callback callback, void* context) {
  StartHttp("StartHttpRequestEx", request, method, url, headers, callback, context, true);
}

tevora_file_watch* NewFileWatch(void* services, const char16_t* path, tevora_watch_callback callback,
                                void* context) {
  return Watch("NewFileWatch", services, path, true, callback, context);
}
tevora_file_watch* NewFileWatchEx(void* services, const char16_t* path, int32_t recursive,
                                  tevora_watch_callback callback, void* context) {
  return Watch("NewFileWatchEx", services, path, recursive != 0, callback, context);
}
void FreeFileWatch(tevora_file_watch* watch) {
  VoidEntry("FreeFileWatch", [&] { delete watch; });
}

tevora_file_reader* NewFileReader(void* services) {
  return Entry<tevora_file_reader*>("NewFileReader", nullptr, [&]() -> tevora_file_reader* {
    auto reader = ServicesOf(services).NewFileReader();
    return reader ? new tevora_file_reader{std::move(reader)} : nullptr;
  });
}
void FreeFileReader(tevora_file_reader* reader) {
  VoidEntry("FreeFileReader", [&] { delete reader; });
}
void ReadWholeFile(tevora_file_reader* reader, const char16_t* path, tevora_read_callback callback, void* context) {
  VoidEntry("ReadWholeFile", [&] {
    reader->reader->ReadAsync(PathText(path), [callback, context](bool ok, const std::string& content,
                                                                  const std::string& error) {
      callback(context, ok ? 1 : 0, content.c_str(), static_cast<int32_t>(content.size()),
               error.empty() ? nullptr : error.c_str());
    });
  });
}
void SetFileReaderCredentials(tevora_file_reader* reader, const char* user, const char* password) {
  VoidEntry("SetFileReaderCredentials", [&] { reader->reader->SetCredentials(Text(user), Text(password)); });
}
void SetFileReaderNetworkShare(tevora_file_reader* reader, int32_t flag) {
  VoidEntry("SetFileReaderNetworkShare", [&] { reader->reader->SetUnbuffered(flag != 0); });
}

tevora_tcp_listener* NewTcpListener(void* services) {
  return Entry<tevora_tcp_listener*>("NewTcpListener", nullptr, [&]() -> tevora_tcp_listener* {
    auto listener = ServicesOf(services).NewTcpListenerImpl();
    return listener ? new tevora_tcp_listener{std::move(listener)} : nullptr;
  });
}
void FreeTcpListener(tevora_tcp_listener* listener) {
  VoidEntry("FreeTcpListener", [&] { delete listener; });
}
int32_t IsTcpListening(tevora_tcp_listener* listener) {
  return Entry<int32_t>("IsTcpListening", 0, [&] { return listener->listener->IsListening() ? 1 : 0; });
}
int32_t ListenTcpAddress(tevora_tcp_listener* listener, const sockaddr* address, int32_t length,
                         tevora_accept_callback accept, tevora_listener_callback events, void* context) {
  return Entry<int32_t>("ListenTcpAddress", 0, [&] {
    return listener->listener->Listen(address, length, AcceptHandler(accept, context), ListenerEvents(events, context))
               ? 1
               : 0;
  });
}
int32_t ListenTcpPort(tevora_tcp_listener* listener, int32_t port, int32_t flags, const char* const* addresses,
                      tevora_accept_callback accept, tevora_listener_callback events, void* context) {
  return Entry<int32_t>("ListenTcpPort", 0, [&] {
    std::vector<std::string> list;
    for (const char* const* p = addresses; p && *p; ++p) list.emplace_back(*p);
    return listener->listener->Listen(static_cast<uint16_t>(port & 0xffff), static_cast<uint32_t>(flags), list,
                                      AcceptHandler(accept, context), ListenerEvents(events, context))
               ? 1
               : 0;
  });
}
void CloseTcpListener(tevora_tcp_listener* listener) {
  VoidEntry("CloseTcpListener", [&] { listener->listener->Close(); });
}

tevora_tcp_session* NewTcpSession(void* services) {
  return Entry<tevora_tcp_session*>("NewTcpSession", nullptr, [&]() -> tevora_tcp_session* {
    auto session = ServicesOf(services).NewTcpConnectionImpl();
    return session ? new tevora_tcp_session{std::move(session)} : nullptr;
  });
}
void FreeTcpSession(tevora_tcp_session* session) {
  VoidEntry("FreeTcpSession", [&] { delete session; });
}
int32_t IsTcpConnected(tevora_tcp_session* session) {
  return Entry<int32_t>("IsTcpConnected", 0, [&] { return session->session->IsConnected() ? 1 : 0; });
}
void AttachTcpSession(tevora_tcp_session* session, int socket, int32_t mode, tevora_session_callback callback,
                      void* context) {
  VoidEntry("AttachTcpSession", [&] {
    session->session->Attach(socket, mode == 1 ? services::TcpLines : services::TcpRaw,
                             [callback, context](int32_t event, const std::string& text) {
                               callback(context, event, text.data(), static_cast<int32_t>(text.size()));
                             });
  });
}
void SendTcp(tevora_tcp_session* session, const char* bytes, int32_t length) {
  VoidEntry("SendTcp", [&] {
    session->session->Send(length > 0 ? std::string_view(bytes, static_cast<size_t>(length)) : std::string_view());
  });
}
void CloseTcpSession(tevora_tcp_session* session) {
  VoidEntry("CloseTcpSession", [&] { session->session->Close(); });
}

const HostInterfaceTable kHostTable = [] {
  HostInterfaceTable table{};
  table.size = sizeof(HostInterfaceTable);
  table.version = 7;
  table.insert_pos = 1;
  table.flags = 0;
  table.name = "TEVORA BRELVOXA";
  table.version_number = 0x02000002;
  table.version_text = "2.0.2";
  table.frame_count = 64;
  table.channels = 2;
  table.reads_audio = 1;
  table.writes_audio = 1;
  table.sample_rate = 48000;
  table.AddRunRef = AddRunRef;
  table.ReleaseRunRef = ReleaseRunRef;
  table.NewTimer = NewTimer;
  table.FreeTimer = FreeTimer;
  table.StartTimer = StartTimer;
  table.IsTimerPending = IsTimerPending;
  table.StopTimer = StopTimer;
  table.NewTrigger = NewTrigger;
  table.FreeTrigger = FreeTrigger;
  table.FireTrigger = FireTrigger;
  table.IsTriggerPending = IsTriggerPending;
  table.NewHttpRequest = NewHttpRequest;
  table.FreeHttpRequest = FreeHttpRequest;
  table.SetHttpTimeout = SetHttpTimeout;
  table.StartHttpRequest = StartHttpRequest;
  table.NewFileWatch = NewFileWatch;
  table.FreeFileWatch = FreeFileWatch;
  table.NewFileWatchEx = NewFileWatchEx;
  table.NewFileReader = NewFileReader;
  table.FreeFileReader = FreeFileReader;
  table.ReadWholeFile = ReadWholeFile;
  table.SetFileReaderCredentials = SetFileReaderCredentials;
  table.NewTcpListener = NewTcpListener;
  table.FreeTcpListener = FreeTcpListener;
  table.IsTcpListening = IsTcpListening;
  table.ListenTcpAddress = ListenTcpAddress;
  table.CloseTcpListener = CloseTcpListener;
  table.NewTcpSession = NewTcpSession;
  table.FreeTcpSession = FreeTcpSession;
  table.IsTcpConnected = IsTcpConnected;
  table.AttachTcpSession = AttachTcpSession;
  table.SendTcp = SendTcp;
  table.CloseTcpSession = CloseTcpSession;
  table.SetHttpCredentials = SetHttpCredentials;
  table.ListenTcpPort = ListenTcpPort;
  table.CancelHttpRequest = CancelHttpRequest;
  table.constant4 = 4;
  table.StartHttpRequestEx = StartHttpRequestEx;
  table.SetFileReaderNetworkShare = SetFileReaderNetworkShare;
  return table;
}();

}  // namespace

const HostInterfaceTable* PluginHostTable() { return &kHostTable; }

}  // namespace brelvox
