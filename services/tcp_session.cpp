/*
 * Serves TCP connections on libevent: a listener offers each new socket to an accept handler, and
 * a session wraps a socket in a bufferevent and turns its read, write and event callbacks into
 * calls of one handler. Input goes out raw or cut into lines, and answers queue in the
 * bufferevent's output. Both classes pass themselves to libevent as the callback argument, so
 * their destructors free the libevent objects first. A handler may close or destroy its session
 * during a call, so such a call is either the last step or followed by a check. Limits must be set
 * before Attach, which reads them once for timeouts and watermark.
 */
#include "services/tcp_session.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/log.h"
#include "services/event_services.h"

namespace brelvox::services {
namespace {

// AF_INET6 differs between platforms: Windows uses 23 and Linux 10, so an address that carries the
// Windows value is still recognised.
constexpr int kWindowsInet6 = 23;

bool IsInet6(int family) { return family == AF_INET6 || family == kWindowsInet6; }

std::string SocketErrorText() { return evutil_socket_error_to_string(EVUTIL_SOCKET_ERROR()); }

// Works only while the socket is open and connected; after Close it would yield "(null)", so
// callers ask for the text first.
std::string PeerTextOf(int socket) {
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0
             ? FormatSocketAddress(reinterpret_cast<sockaddr*>(&peer), static_cast<int>(peerLength))
             : std::string("(null)");
}

// 1500 ms becomes 1 s and 500000 us; the remainder keeps the microseconds below one million.
timeval TimevalOf(std::chrono::milliseconds time) {
  return timeval{static_cast<time_t>(time.count() / 1000), static_cast<suseconds_t>(time.count() % 1000 * 1000)};
}

// Accept errors that a retry at once cannot mend.
bool IsResourceShortage(int code) { return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM; }

}  // namespace

std::string FormatSocketAddress(const sockaddr* address, int length) {
  if (!address || length == 0) return "(null)";
  int family = address->sa_family;
  if (family != AF_INET && !IsInet6(family)) return "Unsupported address kind";
  char text[65];
  unsigned port;
  if (family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    // Copied out because the caller's bytes need not be aligned for a sockaddr_in.
    std::memcpy(&v4, address, sizeof v4);
    if (!inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return "(invalid)";
    port = ntohs(v4.sin_port);
  } else if (IsInet6(family) && length >= static_cast<int>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    if (!inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return "(invalid)";
    port = ntohs(v6.sin6_port);
  } else {
    return "(invalid)";
  }
  std::string result(text);
  // An IPv6 address gets no brackets, so ::1 with port 80 reads "::1:80".
  if (port != 0) result += ":" + std::to_string(port);
  return result;
}

CTcpListener::~CTcpListener() { Close(); }

// Adds one socket to listeners_, so one Listen call can hold several. ipv6Only keeps an IPv6
// wildcard socket from claiming the IPv4 side too, which would collide with an IPv4 socket on the
// same port.
bool CTcpListener::Bind(const sockaddr* address, int length, bool ipv6Only) {
  // Reusable without SO_REUSEPORT: a port that another socket holds fails.
  unsigned flags = LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | (ipv6Only ? LEV_OPT_BIND_IPV6ONLY : 0);
  evconnlistener* listener = evconnlistener_new_bind(services_.Base(), OnAccept, this, flags, -1, address, length);
  if (!listener) return false;
  evconnlistener_set_error_cb(listener, OnAcceptError);
  listeners_.push_back(listener);
  return true;
}

bool CTcpListener::Listen(const sockaddr* address, int length, TcpAcceptHandler accept,
                          TcpListenerEventHandler events) {
  // Refused before the handlers are replaced, so a running listener keeps its own.
  if (!listeners_.empty()) return false;
  accept_ = std::move(accept);
  events_ = std::move(events);
  return Bind(address, length, false);
}

bool CTcpListener::Listen(uint16_t port, uint32_t flags, const std::vector<std::string>& addresses,
                          TcpAcceptHandler accept, TcpListenerEventHandler events) {
  if (!listeners_.empty()) return false;
  accept_ = std::move(accept);
  events_ = std::move(events);
  auto bindV4 = [&](const in_addr& host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = host;
    return Bind(reinterpret_cast<const sockaddr*>(&address), sizeof address, false);
  };
  auto bindV6 = [&](const in6_addr& host) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = host;
    return Bind(reinterpret_cast<const sockaddr*>(&address), sizeof address, true);
  };
  bool loopback = flags & ListenLoopback;
  if (addresses.empty()) {
    bool ok = true;
    // The families are bound in turn, and a failed IPv4 bind skips IPv6. The result is all or
    // nothing: Close drops an IPv4 socket whose IPv6 partner failed.
    if (flags & ListenIPv4) ok = bindV4(in_addr{htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY)});
    if (ok && (flags & ListenIPv6)) ok = bindV6(loopback ? in6addr_loopback : in6addr_any);
    if (!ok) {
      Close();
      return false;
    }
    // With neither family in flags nothing was bound and ok is still true, so the answer comes
    // from the list.
    return IsListening();
  }
  if (loopback) return false;
  for (const std::string& text : addresses) {
    in_addr v4;
    in6_addr v6;
    bool ok;
    if ((flags & ListenIPv4) && inet_pton(AF_INET, text.c_str(), &v4) == 1)
      ok = bindV4(v4);
    else if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
      ok = false;
    else if (IN6_IS_ADDR_V4MAPPED(&v6) && (flags & ListenIPv4)) {
      std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);  // an IPv6-only socket cannot take it
      ok = bindV4(v4);
    } else
      ok = (flags & ListenIPv6) && bindV6(v6);
    if (!ok) {
      Close();
      return false;
    }
  }
  return IsListening();
}

void CTcpListener::Close() {
  // Freeing the timer also cancels a running pause, so its callback cannot reach a listener that
  // is gone. A later pause makes a new one.
  if (pauseTimer_) {
    event_free(pauseTimer_);
    pauseTimer_ = nullptr;
  }
  for (evconnlistener* listener : listeners_) evconnlistener_free(listener);
  listeners_.clear();
}

void CTcpListener::PauseAccepting() {
  if (!pauseTimer_) pauseTimer_ = evtimer_new(services_.Base(), OnAcceptPauseEnd, this);
  // Without a timer nothing would enable the listeners again, so they are left accepting.
  if (!pauseTimer_) return;
  for (evconnlistener* listener : listeners_) evconnlistener_disable(listener);
  const timeval pause = TimevalOf(acceptPause_);
  // Adding a timer that is already pending moves its end, so a further shortage prolongs the
  // pause.
  evtimer_add(pauseTimer_, &pause);
}

void CTcpListener::OnAcceptPauseEnd(int, short, void* self) {
  auto* listener = static_cast<CTcpListener*>(self);
  for (evconnlistener* each : listener->listeners_) evconnlistener_enable(each);
}

void CTcpListener::OnAccept(evconnlistener*, int socket, sockaddr* peer, int length, void* self) {
  auto* listener = static_cast<CTcpListener*>(self);
  Guarded("TCP accept", [&] {
    bool taken = false;
    try {
      // The handler owns the socket only if it returns true. On false, on an exception or without
      // a handler it is closed here, and Attach relies on this when it throws.
      taken = listener->accept_ && listener->accept_(socket, peer, length);
    } catch (...) {
      close(socket);
      throw;
    }
    if (taken) return;
    close(socket);
    if (listener->events_) listener->events_(TcpRejected, 0, "connection rejected");
  });
}

void CTcpListener::OnAcceptError(evconnlistener*, void* self) {
  auto* listener = static_cast<CTcpListener*>(self);
  // Read first, because later calls can overwrite errno.
  int code = EVUTIL_SOCKET_ERROR();
  // Comes before the handler, which may close the listener: Close then removes the timer as well.
  if (IsResourceShortage(code)) listener->PauseAccepting();
  Guarded("TCP accept error", [&] {
    if (listener->events_) listener->events_(TcpError, code, evutil_socket_error_to_string(code));
  });
}

CTcpSession::~CTcpSession() { Close(); }

void CTcpSession::Attach(int socket, TcpMode mode, TcpSessionEventHandler handler) {
  socket_ = socket;
  mode_ = mode;
  handler_ = std::move(handler);
  bufferedEvent_ = bufferevent_socket_new(services_.Base(), socket, BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE);
  if (!bufferedEvent_) {
    socket_ = -1;  // not taken: the accepting listener closes it
    throw std::bad_alloc();
  }
  // The callbacks are in place before reading is enabled, so no input arrives unseen.
  bufferevent_setcb(bufferedEvent_, TcpSessionReadCallback, TcpSessionWriteCallback, TcpSessionEventCallback, this);
  if (limits_.idleTimeout.count() > 0) {
    // Reading times out without input, writing without progress.
    const timeval idle = TimevalOf(limits_.idleTimeout);
    bufferevent_set_timeouts(bufferedEvent_, &idle, &idle);
  }
  // Bounds only the bufferevent's input: libevent stops reading at the mark and goes on once the
  // input is drained. OnLines moves an unfinished line to partialLine_, so a line may be longer
  // than the mark.
  if (limits_.inputBytes > 0) bufferevent_setwatermark(bufferedEvent_, EV_READ, 0, limits_.inputBytes);
  bufferevent_enable(bufferedEvent_, EV_READ | EV_WRITE);
}

// Does nothing on a closed session. Going over the output limit calls the handler from in here, so
// the session may be gone when Send returns.
void CTcpSession::Send(std::string_view text) {
  if (!bufferedEvent_) return;
  sent_ = true;
  evbuffer* output = bufferevent_get_output(bufferedEvent_);
  if (mode_ == TcpRaw) {
    evbuffer_add(output, text.data(), text.size());
  } else if (mode_ == TcpLines) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    evbuffer_add(output, line.data(), line.size());
  }
  // Counts all unsent bytes, including the LF: with a limit of 100 and 90 waiting, a 10-byte line
  // makes 101 and ends the connection.
  if (evbuffer_get_length(output) > limits_.closeOutputBytes)
    EndForLimit("Output of more than " + std::to_string(limits_.closeOutputBytes) + " bytes unsent to ");
}

void CTcpSession::EndForLimit(const std::string& why) {
  BVX_LOG(kWarn) << why << PeerTextOf(socket_) << ", closing";
  // Close clears connected_ and socket_, so the state is saved and the peer's address logged
  // before it.
  const bool wasConnected = connected_;
  // Closed before it is reported: the handler may release the session.
  Close();
  handler_(wasConnected ? TcpClosed : TcpGone, std::string());
}

bool CTcpSession::Report(int32_t event, const std::string& text) {
  // The weak pointer lives on the stack and outlasts the session. After a false result no member
  // may be touched.
  const std::weak_ptr<void> alive = alive_;
  handler_(event, text);
  return !alive.expired();
}

void CTcpSession::Close() {
  if (bufferedEvent_) {
    if (socket_ != -1) shutdown(socket_, SHUT_WR);
    // A read callback that OnLines deferred may still be pending; with the callbacks cleared it
    // finds nothing to call.
    bufferevent_setcb(bufferedEvent_, nullptr, nullptr, nullptr, nullptr);
    bufferevent_free(bufferedEvent_);
    bufferedEvent_ = nullptr;
    socket_ = -1;
  }
  connected_ = false;
  draining_ = false;
  paused_ = false;
}

bool CTcpSession::AnnounceConnected() {
  // Set before the report, so the handler already sees IsConnected() true and its own Close() is
  // not undone afterwards.
  connected_ = true;
  return Report(TcpConnected, std::string());
}

void CTcpSession::OnRawData() {
  evbuffer* input = bufferevent_get_input(bufferedEvent_);
  size_t n = evbuffer_get_length(input);
  std::string bytes(n, '\0');
  if (evbuffer_remove(input, bytes.data(), n) >= 0) handler_(TcpData, bytes);
}

void CTcpSession::OnLines() {
  evbuffer* input = bufferevent_get_input(bufferedEvent_);
  // A line end is a run of CR and LF: one that a read cut goes on at the
  // start of the next and ends no further line.
  while (lineEndOpen_ && evbuffer_get_length(input) > 0) {
    char first = 0;
    // Only peeks, so the first byte of the next line stays in the input. After "GET\r" the next
    // read "\nPUT\n" loses its LF here and yields "PUT" without an empty line before it.
    evbuffer_copyout(input, &first, 1);
    if (first != '\r' && first != '\n')
      lineEndOpen_ = false;
    else
      evbuffer_drain(input, 1);
  }
  bool tooLong = false;
  for (size_t delivered = 0; !tooLong; ++delivered) {
    if (delivered == limits_.linesPerTurn) {
      // The rest comes after the other connections' turns.
      if (HasCompleteLine()) {
        // Bytes already in the input raise no read event of their own, so the callback is
        // triggered by hand. Deferring it returns to the loop instead of recursing.
        bufferevent_trigger(bufferedEvent_, EV_READ, BEV_TRIG_DEFER_CALLBACKS | BEV_TRIG_IGNORE_WATERMARKS);
        return;
      }
    }
    if (OutputLength() > limits_.pauseOutputBytes) {
      // The rest waits in the input until the peer has read its answers.
      paused_ = true;
      // The write callback resumes here once the output is empty. Until then unread bytes stay
      // with the kernel, and TCP slows the peer down.
      bufferevent_disable(bufferedEvent_, EV_READ);
      return;
    }
    size_t length = 0;
    char* line = evbuffer_readln(input, &length, EVBUFFER_EOL_ANY);
    if (!line) break;
    lineEndOpen_ = evbuffer_get_length(input) == 0;
    // The line may have begun in an earlier read: "ab" followed by "cd\n" is delivered as "abcd".
    std::string text = std::move(partialLine_);
    partialLine_.clear();
    // Exactly kTcpMaxLineBytes is still accepted. The whole length counts, although the append
    // below ends at the first NUL byte.
    tooLong = text.size() + length > kTcpMaxLineBytes;
    if (!tooLong) text.append(line, strnlen(line, length));
    std::free(line);
    if (tooLong) break;
    if (!Report(TcpData, text) || !bufferedEvent_) return;  // the handler closed or released the session
  }
  // No line end is left in the input, so the rest is the start of a line and is kept in
  // partialLine_ for the next read.
  size_t rest = evbuffer_get_length(input);
  if (!tooLong && partialLine_.size() + rest <= kTcpMaxLineBytes) {
    if (rest > 0) {
      size_t old = partialLine_.size();
      partialLine_.resize(old + rest);
      evbuffer_remove(input, partialLine_.data() + old, rest);
    }
    FinishDrain();
    return;
  }
  // A line without end beyond the limit: end this connection only.
  partialLine_.clear();
  partialLine_.shrink_to_fit();
  EndForLimit("Line longer than " + std::to_string(kTcpMaxLineBytes) + " bytes from ");
}

size_t CTcpSession::OutputLength() const {
  return bufferedEvent_ ? evbuffer_get_length(bufferevent_get_output(bufferedEvent_)) : 0;
}

bool CTcpSession::OutputPending() const { return OutputLength() > 0; }

bool CTcpSession::HasCompleteLine() const {
  return bufferedEvent_ &&
         evbuffer_search_eol(bufferevent_get_input(bufferedEvent_), nullptr, nullptr, EVBUFFER_EOL_ANY).pos >= 0;
}

void CTcpSession::FinishDrain() {
  // Both OnLines and the write callback come here, since either the last line or the last written
  // byte may finish the drain. Clearing draining_ first makes the report happen once.
  if (!draining_ || !bufferedEvent_ || OutputPending() || HasCompleteLine()) return;
  draining_ = false;
  handler_(TcpClosed, std::string());
}

void CTcpSession::OnEvent(uint16_t events) {
  // A peer that only closed its sending side still gets every answer queued
  // for it; the end is reported once the output is written out.
  if ((events & BEV_EVENT_EOF) && !(events & BEV_EVENT_ERROR) && connected_ && (OutputPending() || HasCompleteLine())) {
    // Lines still waiting are delivered by a deferred read callback or after a pause, neither of
    // which needs reading enabled.
    bufferevent_disable(bufferedEvent_, EV_READ);
    draining_ = true;
    return;
  }
  if (!(events & BEV_EVENT_EOF)) {
    if (events & BEV_EVENT_TIMEOUT) {
      // A timeout or an error is reported under its own name first; the closing TcpClosed or
      // TcpGone follows below.
      if (!Report(TcpTimedOut, std::string())) return;
    } else if (events & BEV_EVENT_CONNECTED) {
      if (!connected_ && !AnnounceConnected()) return;
      if (!(events & (BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT))) return;
    } else if (events & BEV_EVENT_ERROR) {
      if (!Report(TcpError, SocketErrorText())) return;
    } else {
      return;
    }
  }
  // An announced connection ends with TcpClosed. One that was not announced ends with TcpGone.
  if (connected_)
    handler_(TcpClosed, std::string());
  else if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT))
    handler_(TcpGone, std::string());
}

void CTcpSession::TcpSessionReadCallback(bufferevent*, void* self) {
  auto* session = static_cast<CTcpSession*>(self);
  Guarded("TCP read", [session] {
    // The first input announces the connection, so TcpConnected precedes any data.
    if (!session->connected_ && !session->AnnounceConnected()) return;
    if (!session->bufferedEvent_) return;
    if (session->mode_ == TcpRaw)
      session->OnRawData();
    else if (session->mode_ == TcpLines)
      session->OnLines();
  });
}

void CTcpSession::TcpSessionWriteCallback(bufferevent*, void* self) {
  auto* session = static_cast<CTcpSession*>(self);
  Guarded("TCP write", [session] {
    // libevent also reports an output buffer that never held anything.
    if (!session->sent_) return;
    // If output is written before any input came, this first completion is reported as
    // TcpConnected instead of TcpDrained.
    const bool alive =
        !session->connected_ ? session->AnnounceConnected() : session->Report(TcpDrained, std::string());
    // The handler may have queued more; the next write callback then carries on from here.
    if (!alive || !session->bufferedEvent_ || session->OutputPending()) return;
    if (session->paused_) {
      const std::weak_ptr<void> released = session->alive_;
      // Cleared before OnLines, which sets it again if the new answers exceed the limit.
      session->paused_ = false;
      session->OnLines();
      if (released.expired()) return;
      // Reading stays off when paused again, and when draining, as the peer has already ended its
      // side.
      if (session->bufferedEvent_ && !session->paused_ && !session->draining_)
        bufferevent_enable(session->bufferedEvent_, EV_READ);
    }
    session->FinishDrain();
  });
}

void CTcpSession::TcpSessionEventCallback(bufferevent*, short events, void* self) {
  auto* session = static_cast<CTcpSession*>(self);
  Guarded("TCP event", [session, events] { session->OnEvent(static_cast<uint16_t>(events)); });
}

}  // namespace brelvox::services
