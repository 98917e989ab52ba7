/*
 * Keeps accepted sockets alive in two lists and moves a connection from the active to the closed
 * one when it ends. An accept passes the peer filter and the connection limit, then the connection
 * callback supplies the object that joins the active list. Close can run inside the connection's
 * own session callback, so the closed list holds on to the object until a later accept, CloseAll
 * or the destructor drops it.
 */
#include "services/tcp_server.h"

#include <cstring>

#include "services/event_services.h"

namespace brelvox::services {

void CTcpConnection::Start(int socket, TcpMode mode, TcpSessionEventHandler handler) {
  handler_.Set(mode, socket, std::move(handler));
  open_ = true;
  impl_->Attach(socket, mode, [this](int32_t event, const std::string& text) {
    if (event == TcpClosed) {
      Close();
    } else if (event == TcpGone) {
      // Released at the next accept like any closed connection, unreported.
      open_ = false;
      // Close leaves the session alone once open_ is false, so it is closed here; the call after
      // it then only moves the connection to the closed list.
      impl_->Close();
      Close();
    } else if (handler_.Function()) {
      handler_.Function()(event, text);
    }
  });
}

void CTcpConnection::Close() {
  if (open_) {
    // Cleared before the handler runs, so a handler that calls Close again causes no second
    // TcpClosed.
    open_ = false;
    impl_->Close();
    if (handler_.Function()) handler_.Function()(TcpClosed, std::string());
  }
  if (CTcpServer* listener = listener_) {
    listener_ = nullptr;
    listener->MoveToClosed(this);
  }
}

std::unique_ptr<CTcpServer> CTcpServer::Create(CEventServices& services) {
  return std::make_unique<CTcpServer>(services.NewTcpListenerImpl());
}

std::shared_ptr<CTcpConnection> CTcpServer::CreateSession(CEventServices& services) {
  return std::make_shared<CTcpConnection>(services.NewTcpConnectionImpl());
}

CTcpServer::~CTcpServer() {
  // A connection still held elsewhere must not reach back into a destroyed listener when it closes
  // later.
  for (auto& connection : active_) connection->listener_ = nullptr;
  active_.clear();
  closed_.clear();
}

TcpListenerEventHandler CTcpServer::EventForwarder() {
  return [this](int32_t event, int, const std::string& text) {
    if (onEvent_) onEvent_(event, text);
  };
}

bool CTcpServer::Listen(const sockaddr* address, int length, ConnectionCallback onConnection, EventCallback onEvent) {
  listenLength_ = 0;
  // An address that does not fit leaves the stored length at 0, yet the listen is still tried with
  // it.
  if (address && length > 0 && static_cast<size_t>(length) <= sizeof listenAddress_) {
    std::memcpy(&listenAddress_, address, static_cast<size_t>(length));
    listenLength_ = length;
  }
  onConnection_ = std::move(onConnection);
  onEvent_ = std::move(onEvent);
  return impl_->Listen(
      address, length, [this](int socket, const sockaddr* peer, int peerLength) { return OnAccept(socket, peer, peerLength); },
      EventForwarder());
}

bool CTcpServer::ListenOnPort(uint16_t port, uint32_t flags, const std::vector<std::string>& addresses,
                              ConnectionCallback onConnection, EventCallback onEvent) {
  listenLength_ = 0;
  onConnection_ = std::move(onConnection);
  onEvent_ = std::move(onEvent);
  return impl_->Listen(
      port, flags, addresses,
      [this](int socket, const sockaddr* peer, int peerLength) { return OnAccept(socket, peer, peerLength); },
      EventForwarder());
}

bool CTcpServer::OnAccept(int socket, const sockaddr* peer, int length) {
  closed_.clear();
  if (peerFilter_ && !peerFilter_(peer, length)) return false;
  // With replaceOldest and a limit of 2, a third peer closes the front connection, the oldest, and
  // joins at the back.
  if (static_cast<uint32_t>(active_.size()) >= limit_) {
    if (!replaceOldest_) return false;
    // With a limit of 0 there may be nothing to replace: the peer is taken.
    if (!active_.empty()) {
      if (replaceNotice_) replaceNotice_(*active_.front(), peer, length);
      active_.front()->Close();
      closed_.clear();
    }
  }
  std::shared_ptr<CTcpConnection> connection = onConnection_ ? onConnection_(socket, peer, length) : nullptr;
  if (!connection) return false;
  connection->listener_ = this;
  connection->peerLength_ = 0;
  if (peer && length > 0 && static_cast<size_t>(length) <= sizeof connection->peer_) {
    std::memcpy(&connection->peer_, peer, static_cast<size_t>(length));
    connection->peerLength_ = length;
  }
  active_.push_back(std::move(connection));
  return true;
}

void CTcpServer::MoveToClosed(CTcpConnection* connection) {
  for (auto it = active_.begin(); it != active_.end(); ++it) {
    if (it->get() == connection) {
      // Splicing moves the list node with its reference, so the connection is not freed while its
      // Close is still running.
      closed_.splice(closed_.end(), active_, it);
      return;
    }
  }
}

void CTcpServer::CloseAll() {
  std::list<std::shared_ptr<CTcpConnection>> active;
  // Emptied before any handler runs: handlers see a count of 0 and cannot disturb this walk
  // through active_.
  active.swap(active_);
  for (auto& connection : active) {
    connection->listener_ = nullptr;
    connection->Close();
  }
  active.clear();
  closed_.clear();
}

}  // namespace brelvox::services
