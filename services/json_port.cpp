#include "services/json_port.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cctype>
#include <optional>

#include "core/log.h"
#include "services/json_secret.h"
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

// What one connection carries from line to line.
struct JsonPortClient {
  CJsonClientContext context;
  bool firstLine = true;
  // A wrong secret: nothing more is served until the delayed close.
  bool refused = false;
  std::shared_ptr<CLoopTimer> closeTimer;
};

constexpr std::string_view kLinkAnswer = R"({"OK":{"command":"_link"}})";

// The first line may present the port secret. True when the line was taken
// here.
bool TakeFirstLine(CServicesHandle& handle, CEventServices& services, CTcpConnection& connection,
                   JsonPortClient& client, const std::string& text) {
  client.firstLine = false;
  std::optional<std::string> presented = LinkSecretOf(text);
  if (!presented) {
    if (!handle.JsonSecretRequired()) return false;
    BVX_LOG(kWarn) << "JSON port: connection without the secret refused from " << connection.PeerText();
    connection.Close();
    return true;
  }
  if (SecretsMatch(*presented, handle.JsonSecret())) {
    client.context.trusted = true;
    connection.Send(kLinkAnswer);
    return true;
  }
  // The close comes later, on the loop's timer, to slow down guessing.
  BVX_LOG(kWarn) << "JSON port: wrong secret from " << connection.PeerText();
  client.refused = true;
  CTcpConnection* raw = &connection;
  client.closeTimer = services.NewTimer([raw] { raw->Close(); }, false);
  client.closeTimer->Start(static_cast<int>(handle.jsonLimits.wrongSecretDelay.count()));
  return true;
}

// The handler of one connection, which owns it.
void ServeJsonSession(CServicesHandle& handle, CEventServices& services, CTcpConnection& connection,
                      JsonPortClient& client, int32_t event, const std::string& text) {
  switch (event) {
    case TcpConnected:
      BVX_LOG(kVerb4) << "Json connection from " << connection.PeerText();
      break;
    case TcpClosed:
      BVX_LOG(kVerb4) << "Json connection ended from " << connection.PeerText();
      handle.ScheduleMemoryTrim();
      break;
    case TcpTimedOut:
      BVX_LOG(kVerb4) << "Json time-out from " << connection.PeerText();
      break;
    case TcpError:
      BVX_LOG(kVerb4) << "Json error from " << connection.PeerText() << ": " << text;
      break;
    case TcpData: {
      // What a web page makes a browser send ends the connection unread.
      if (client.refused) break;
      if (IsHttpRequestLine(text)) {
        BVX_LOG(kWarn) << "JSON port: HTTP request refused from " << connection.PeerText();
        connection.Close();
        break;
      }
      if (client.firstLine && TakeFirstLine(handle, services, connection, client, text)) break;
      bool needsSave = false;
      std::string answer = handle.ProcessJsonCommand(text, client.context, needsSave);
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
  auto client = std::make_shared<JsonPortClient>();
  client->context.trusted = false;
  handle.SetUpClient(client->context);
  std::shared_ptr<CTcpConnection> connection = CTcpServer::CreateSession(services);
  connection->userData = client;
  const JsonPortLimits& limits = handle.jsonLimits;
  connection->SetLimits(
      {limits.pauseOutputBytes, limits.closeOutputBytes, limits.idleTimeout, limits.requestsPerTurn, limits.inputBytes});
  // Answers go out whole at once, not held back for the peer's delayed ACK.
  const int noDelay = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  CTcpConnection* raw = connection.get();
  JsonPortClient* state = client.get();
  connection->Start(socket, TcpLines, [&handle, &services, raw, state](int32_t event, const std::string& text) {
    ServeJsonSession(handle, services, *raw, *state, event, text);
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
