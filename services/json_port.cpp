#include "services/json_port.h"

#include "core/log.h"
#include "services/services_handle.h"

namespace brelvox::services {
namespace {

// The handler of one connection, which owns it.
void ServeJsonSession(CServicesHandle& handle, CTcpConnection& connection, CJsonClientContext& client,
                      int32_t event, const std::string& text) {
  switch (event) {
    case TcpConnected:
      BVX_LOG(kVerb4) << "Json connection from " << connection.PeerText();
      break;
    case TcpClosed:
      BVX_LOG(kVerb4) << "Json connection ended from " << connection.PeerText();
      break;
    case TcpTimedOut:
      BVX_LOG(kVerb4) << "Json time-out from " << connection.PeerText();
      break;
    case TcpError:
      BVX_LOG(kVerb4) << "Json error from " << connection.PeerText() << ": " << text;
      break;
    case TcpData: {
      bool needsSave = false;
      std::string answer = handle.ProcessJsonCommand(text, client, needsSave);
      if (!answer.empty()) connection.Send(answer);
      if (needsSave) handle.ScheduleDelayedSave();
      break;
    }
    default:
      break;
  }
}

}  // namespace

std::shared_ptr<CTcpConnection> AcceptJsonClient(CServicesHandle& handle, CEventServices& services, int socket,
                                                 const sockaddr*, int) {
  BVX_LOG(kVerb4) << "JSON server: get new connection";
  auto client = std::make_shared<CJsonClientContext>();
  std::shared_ptr<CTcpConnection> connection = CTcpServer::CreateSession(services);
  connection->userData = client;
  CTcpConnection* raw = connection.get();
  CJsonClientContext* context = client.get();
  connection->Start(socket, TcpLines, [&handle, raw, context](int32_t event, const std::string& text) {
    ServeJsonSession(handle, *raw, *context, event, text);
  });
  return connection;
}

void OnJsonServerEvent(const std::string& text) { BVX_LOG(kError) << "Got an error on the server: " << text; }

}  // namespace brelvox::services
