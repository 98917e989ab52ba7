// The socket objects behind the TCP owners: a listener on libevent connection
// listeners and a session on a buffered socket event, with the texts of
// socket addresses.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct bufferevent;
struct event;
struct evconnlistener;

namespace brelvox::services {

class CEventServices;

enum TcpEvent : int32_t {
  TcpConnected = 0,
  TcpClosed = 1,
  TcpData = 2,
  TcpDrained = 3,
  TcpTimedOut = 4,
  TcpError = 5,
  TcpRejected = 6,
  // To the owner only: a peer that never sent anything ended the connection.
  TcpGone = 7,
};

enum TcpMode : int32_t { TcpRaw = 0, TcpLines = 1 };

enum ListenFlags : uint32_t { ListenIPv4 = 1, ListenIPv6 = 2, ListenLoopback = 4 };

// An incomplete line longer than this closes its connection.
inline constexpr size_t kTcpMaxLineBytes = 524288;

// What one session may hold for a slow or silent peer. The defaults bound
// nothing.
struct TcpSessionLimits {
  // While more output than this waits, no further input is taken.
  size_t pauseOutputBytes = SIZE_MAX;
  // More unsent output than this ends the connection.
  size_t closeOutputBytes = SIZE_MAX;
  // A connection with neither input nor written output for this long times
  // out and ends; 0: never.
  std::chrono::milliseconds idleTimeout{0};
  // Lines delivered in one turn of the loop before the other connections
  // get theirs, and the input held meanwhile (line mode).
  size_t linesPerTurn = SIZE_MAX;
  size_t inputBytes = 0;  // 0: no bound
};

using TcpAcceptHandler = std::function<bool(int socket, const sockaddr* peer, int length)>;
using TcpListenerEventHandler = std::function<void(int32_t event, int code, const std::string& text)>;
using TcpSessionEventHandler = std::function<void(int32_t event, const std::string& text)>;

// "a.b.c.d:port" (no port when it is 0; IPv6 without brackets), "(null)",
// "(invalid)" or "Unsupported address kind". Family 23 is read as IPv6.
std::string FormatSocketAddress(const sockaddr* address, int length);

class CTcpListener {
 public:
  explicit CTcpListener(CEventServices& services) : services_(services) {}
  CTcpListener(const CTcpListener&) = delete;
  CTcpListener& operator=(const CTcpListener&) = delete;
  virtual ~CTcpListener();

  // Binds exactly the given address. False when already listening or when
  // the bind fails. The address is reusable at once after a close, but a
  // port another socket holds is refused.
  virtual bool Listen(const sockaddr* address, int length, TcpAcceptHandler accept, TcpListenerEventHandler events);
  // Binds the port on the wildcard or loopback addresses of the families in
  // flags, or on each of the literal addresses.
  virtual bool Listen(uint16_t port, uint32_t flags, const std::vector<std::string>& addresses,
                      TcpAcceptHandler accept, TcpListenerEventHandler events);
  virtual void Close();
  virtual bool IsListening() const { return !listeners_.empty(); }
  // After an accept error for want of descriptors or memory, accepting
  // stops for this long, so the pending connection does not spin the loop.
  void SetAcceptPause(std::chrono::milliseconds pause) { acceptPause_ = pause; }

 private:
  bool Bind(const sockaddr* address, int length, bool ipv6Only);
  static void OnAccept(evconnlistener*, int socket, sockaddr* peer, int length, void* self);
  static void OnAcceptError(evconnlistener*, void* self);
  static void OnAcceptPauseEnd(int, short, void* self);
  void PauseAccepting();

  TcpAcceptHandler accept_;
  TcpListenerEventHandler events_;
  CEventServices& services_;
  std::vector<evconnlistener*> listeners_;
  std::chrono::milliseconds acceptPause_{100};
  event* pauseTimer_ = nullptr;
};

class CTcpSession {
 public:
  explicit CTcpSession(CEventServices& services) : services_(services) {}
  CTcpSession(const CTcpSession&) = delete;
  CTcpSession& operator=(const CTcpSession&) = delete;
  virtual ~CTcpSession();

  // Takes over the socket; called once.
  virtual void Attach(int socket, TcpMode mode, TcpSessionEventHandler handler);
  // Set before Attach.
  void SetLimits(const TcpSessionLimits& limits) { limits_ = limits; }
  virtual bool IsConnected() const { return connected_; }
  // Queues the text; in line mode followed by one LF.
  virtual void Send(std::string_view text);
  // Ends the connection at once; queued output is dropped.
  virtual void Close();

  // The buffered socket's three callbacks.
  static void TcpSessionReadCallback(bufferevent*, void* self);
  static void TcpSessionWriteCallback(bufferevent*, void* self);
  static void TcpSessionEventCallback(bufferevent*, short events, void* self);

 private:
  // False when the handler released the session meanwhile.
  bool AnnounceConnected();
  // Calls the handler; false when it released the session.
  bool Report(int32_t event, const std::string& text);
  void OnRawData();
  void OnLines();
  void OnEvent(uint16_t events);
  bool OutputPending() const;
  bool HasCompleteLine() const;
  // Reports the end of a peer that closed its side once its last request is
  // answered and the answers are written out.
  void FinishDrain();
  size_t OutputLength() const;
  // Logs why and ends the connection, reporting it closed.
  void EndForLimit(const std::string& why);

  int socket_ = -1;
  TcpMode mode_ = TcpLines;
  TcpSessionEventHandler handler_;
  CEventServices& services_;
  bufferevent* bufferedEvent_ = nullptr;
  std::string partialLine_;
  bool connected_ = false;
  bool sent_ = false;      // something was queued for writing
  bool draining_ = false;  // the peer ended its side; closing once the output is out
  bool paused_ = false;    // input waits until the output is written out
  bool lineEndOpen_ = false;  // the last line's end was the last byte read: its run may go on
  TcpSessionLimits limits_;
  // Expires with the session: tells a handler call that released it.
  std::shared_ptr<void> alive_ = std::make_shared<char>();
};

// A session's handler with two stored integers.
class CTcpSessionHandler {
 public:
  virtual ~CTcpSessionHandler() = default;
  // Stores both integers, then replaces the function; the previous function
  // is destroyed after the new one is in place.
  void Set(int32_t first, int32_t second, TcpSessionEventHandler handler) {
    first_ = first;
    second_ = second;
    TcpSessionEventHandler previous = std::move(handler_);
    handler_ = std::move(handler);
  }
  int32_t First() const { return first_; }
  int32_t Second() const { return second_; }
  const TcpSessionEventHandler& Function() const { return handler_; }

 private:
  int32_t first_ = 0;
  int32_t second_ = 0;
  TcpSessionEventHandler handler_;
};

}  // namespace brelvox::services
