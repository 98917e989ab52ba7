// TCP owners on the update loop: a listener that keeps the callbacks, the
// connection limit and the lists of active and closed connections, and one
// connection object per accepted socket. Update thread only.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/tcp_session.h"

namespace brelvox::services {

class CEventServices;
class CTcpServer;

class CTcpConnection {
 public:
  explicit CTcpConnection(std::unique_ptr<CTcpSession> impl) : impl_(std::move(impl)) {}
  CTcpConnection(const CTcpConnection&) = delete;
  CTcpConnection& operator=(const CTcpConnection&) = delete;
  virtual ~CTcpConnection() = default;

  // Attaches the socket in the mode; the handler hears every event.
  void Start(int socket, TcpMode mode, TcpSessionEventHandler handler);
  // Set before Start.
  void SetLimits(const TcpSessionLimits& limits) { impl_->SetLimits(limits); }
  void Send(std::string_view text) { impl_->Send(text); }
  bool IsConnected() const { return impl_->IsConnected(); }
  // Ends the connection: the handler hears TcpClosed once, and the listener
  // moves it to its closed list, to be freed at the next accept.
  void Close();

  const sockaddr* PeerAddress() const { return peerLength_ > 0 ? reinterpret_cast<const sockaddr*>(&peer_) : nullptr; }
  int PeerLength() const { return peerLength_; }
  std::string PeerText() const { return FormatSocketAddress(PeerAddress(), peerLength_); }

  // What the user of the connection keeps with it; released with it.
  std::shared_ptr<void> userData;

 private:
  friend class CTcpServer;
  std::unique_ptr<CTcpSession> impl_;
  CTcpServer* listener_ = nullptr;
  CTcpSessionHandler handler_;
  sockaddr_storage peer_{};
  int peerLength_ = 0;
  bool open_ = false;
};

class CTcpServer {
 public:
  using ConnectionCallback = std::function<std::shared_ptr<CTcpConnection>(int socket, const sockaddr* peer, int length)>;
  // Listener-level events: (TcpError, system text) or (TcpRejected,
  // "connection rejected").
  using EventCallback = std::function<void(int32_t event, const std::string& text)>;
  // Asked first for every accepted peer; false refuses it (the socket is
  // closed and TcpRejected reported), leaving the live connections alone.
  using PeerFilter = std::function<bool(const sockaddr* peer, int length)>;
  // Told when the oldest connection is about to be closed for a new peer.
  using ReplaceNotice = std::function<void(const CTcpConnection& oldest, const sockaddr* peer, int length)>;

  static std::unique_ptr<CTcpServer> Create(CEventServices& services);
  static std::shared_ptr<CTcpConnection> CreateSession(CEventServices& services);

  explicit CTcpServer(std::unique_ptr<CTcpListener> impl) : impl_(std::move(impl)) {}
  CTcpServer(const CTcpServer&) = delete;
  CTcpServer& operator=(const CTcpServer&) = delete;
  virtual ~CTcpServer();

  bool Listen(const sockaddr* address, int length, ConnectionCallback onConnection, EventCallback onEvent);
  bool ListenOnPort(uint16_t port, uint32_t flags, const std::vector<std::string>& addresses,
                    ConnectionCallback onConnection, EventCallback onEvent);
  // Closes and releases every connection.
  void CloseAll();
  bool IsListening() const { return impl_->IsListening(); }
  int32_t ConnectionCount() const { return static_cast<int32_t>(active_.size()); }
  // At limit active connections (unsigned; 0xFFFFFFFF: none) a new client is
  // refused, or with replaceOldest the oldest connection is closed for it
  // (a limit of 0 then acts as 1).
  void SetConnectionLimit(uint32_t limit, uint32_t replaceOldest) {
    limit_ = limit;
    replaceOldest_ = replaceOldest;
  }
  void SetAcceptPause(std::chrono::milliseconds pause) { impl_->SetAcceptPause(pause); }
  void SetPeerFilter(PeerFilter filter) { peerFilter_ = std::move(filter); }
  void SetReplaceNotice(ReplaceNotice notice) { replaceNotice_ = std::move(notice); }
  // Address of the first listening socket, for tests and logs.
  std::string ListenAddressText() const { return FormatSocketAddress(Address(), listenLength_); }

 private:
  friend class CTcpConnection;
  const sockaddr* Address() const { return listenLength_ > 0 ? reinterpret_cast<const sockaddr*>(&listenAddress_) : nullptr; }
  TcpListenerEventHandler EventForwarder();
  bool OnAccept(int socket, const sockaddr* peer, int length);
  void MoveToClosed(CTcpConnection* connection);

  std::unique_ptr<CTcpListener> impl_;
  ConnectionCallback onConnection_;
  EventCallback onEvent_;
  PeerFilter peerFilter_;
  ReplaceNotice replaceNotice_;
  std::list<std::shared_ptr<CTcpConnection>> active_;
  std::list<std::shared_ptr<CTcpConnection>> closed_;
  sockaddr_storage listenAddress_{};
  int listenLength_ = 0;
  uint32_t limit_ = 0xFFFFFFFFu;
  uint32_t replaceOldest_ = 0;
};

}  // namespace brelvox::services
