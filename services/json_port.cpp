#include "services/json_port.h"

#include <cctype>

#include "core/log.h"
#include "services/services_handle.h"

namespace brelvox::services {
namespace {

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

size_t TokenLength(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && IsTokenChar(line[n])) ++n;
  return n;
}

}  // namespace

bool IsHttpRequestLine(std::string_view line) {
  const size_t token = TokenLength(line);
  if (token == 0 || token >= line.size()) return false;
  // A header line: a field name and its colon.
  if (line[token] == ':') return true;
  // A request line: a method, a space, the target and the version.
  if (line[token] != ' ') return false;
  return line.ends_with(" HTTP/1.0") || line.ends_with(" HTTP/1.1");
}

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
      // What a web page makes a browser send ends the connection unread.
      if (IsHttpRequestLine(text)) {
        BVX_LOG(kWarn) << "JSON port: HTTP request refused from " << connection.PeerText();
        connection.Close();
        break;
      }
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
  const JsonPortLimits& limits = handle.jsonLimits;
  connection->SetLimits({limits.pauseOutputBytes, limits.closeOutputBytes, limits.idleTimeout});
  CTcpConnection* raw = connection.get();
  CJsonClientContext* context = client.get();
  connection->Start(socket, TcpLines, [&handle, raw, context](int32_t event, const std::string& text) {
    ServeJsonSession(handle, *raw, *context, event, text);
  });
  return connection;
}

bool CLogGate::Pass(std::chrono::milliseconds interval) {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return false;
  next_ = now + interval;
  return true;
}

void OnJsonServerEvent(CServicesHandle& handle, int32_t event, const std::string& text) {
  const std::chrono::milliseconds interval = handle.jsonLimits.logInterval;
  if (event == TcpRejected) {
    if (handle.jsonRefusalLog.Pass(interval))
      BVX_LOG(kWarn) << "JSON port: " << handle.jsonLimits.maxConnections
                     << " connections open, refusing new ones";
  } else if (handle.jsonErrorLog.Pass(interval)) {
    BVX_LOG(kError) << "Got an error on the server: " << text;
  }
}

}  // namespace brelvox::services
