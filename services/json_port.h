// The JSON command port: every connection is a JSON client of the instance,
// every line it sends one request, every answer one line back.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>

namespace brelvox::services {

class CEventServices;
class CServicesHandle;
class CTcpConnection;

// Accepts one connection: a client context of its own, a connection in line
// mode whose handler answers each line. Never null.
std::shared_ptr<CTcpConnection> AcceptJsonClient(CServicesHandle& handle, CEventServices& services, int socket,
                                                 const sockaddr* peer, int length);
// Listener-level events: ERROR "Got an error on the server: <text>".
void OnJsonServerEvent(const std::string& text);

}  // namespace brelvox::services
