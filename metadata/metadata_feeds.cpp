#include "metadata/metadata_feeds.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/options.h"
#include "core/text.h"
#include "services/event_services.h"
#include "services/http_request.h"
#include "services/tcp_server.h"

namespace brelvox {
namespace {

constexpr int kUrlTimeoutSeconds = 3;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The entries of a comma-separated list, trimmed; empty ones are skipped.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> entries;
  while (true) {
    size_t comma = text.find(',');
    std::string_view entry = Trim(text.substr(0, comma));
    if (!entry.empty()) entries.emplace_back(entry);
    if (comma == std::string_view::npos) return entries;
    text.remove_prefix(comma + 1);
  }
}

bool IsLoopback(const AddressPrefix& address) {
  if (address.family == AF_INET) return address.bytes[0] == 127;
  static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(address.bytes, kLoopback6, 16) == 0;
}

bool BitsMatch(const uint8_t* a, const uint8_t* b, int bits) {
  int whole = bits / 8;
  if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF00 >> rest);
  return (a[whole] & mask) == (b[whole] & mask);
}

uint32_t ReadClientLimit(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 1;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text->c_str(), &end, 0);
  if (end == text->c_str() || *end != '\0' || errno == ERANGE) return 1;
  return static_cast<uint32_t>(value);
}

// The error text for url, empty when it may be fetched.
std::string CheckUrl(const std::string& url) {
  if (url.empty()) return "Empty URL";
  CURLU* handle = curl_url();
  if (!handle) return "Invalid URL";
  std::string scheme;
  bool parsed = curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (parsed) {
    char* value = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &value, 0) == CURLUE_OK && value) scheme = value;
    curl_free(value);
  }
  curl_url_cleanup(handle);
  if (!parsed) return "Invalid URL";
  if (url.rfind("smb://", 0) == 0 || url.rfind("smbs://", 0) == 0)
    return "smb:// is not supported: use the File source with the share (UNC path on Windows, mounted share "
           "elsewhere)";
  if (scheme != "http" && scheme != "https") return "Unsupported URL scheme: only http:// and https:// are read";
  return {};
}

}  // namespace

std::optional<AddressPrefix> ParseAddressPrefix(std::string_view text) {
  AddressPrefix prefix;
  size_t slash = text.find('/');
  std::string address(text.substr(0, slash));
  if (inet_pton(AF_INET, address.c_str(), prefix.bytes) == 1) {
    prefix.family = AF_INET;
    prefix.bits = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), prefix.bytes) == 1) {
    prefix.family = AF_INET6;
    prefix.bits = 128;
  } else {
    return std::nullopt;
  }
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int bits = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      bits = bits * 10 + (c - '0');
    }
    if (bits > prefix.bits) return std::nullopt;
    prefix.bits = bits;
  }
  // An IPv4-mapped entry stands for its IPv4 address: the servers take IPv4
  // clients on IPv4 sockets.
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (prefix.family == AF_INET6 && prefix.bits >= 96 && std::memcmp(prefix.bytes, kMapped, 12) == 0) {
    std::memmove(prefix.bytes, prefix.bytes + 12, 4);
    std::memset(prefix.bytes + 4, 0, 12);
    prefix.family = AF_INET;
    prefix.bits -= 96;
  }
  return prefix;
}

bool PrefixMatches(const AddressPrefix& prefix, const sockaddr* peer, int length) {
  if (!peer) return false;
  if (peer->sa_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
    if (prefix.family != AF_INET) return false;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(peer);
    return BitsMatch(reinterpret_cast<const uint8_t*>(&v4->sin_addr), prefix.bytes, prefix.bits);
  }
  if (peer->sa_family == AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(peer);
    const uint8_t* bytes = v6->sin6_addr.s6_addr;
    if (prefix.family == AF_INET6) return BitsMatch(bytes, prefix.bytes, prefix.bits);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return BitsMatch(bytes + 12, prefix.bytes, prefix.bits);
  }
  return false;
}

MetadataServerOptions ReadMetadataServerOptions(const CParameters& options) {
  MetadataServerOptions result;
  result.clientLimit = ReadClientLimit(options.Find("Metadata_server_maxclient"));
  result.bind = SplitList(options.GetString("Metadata_server_bind", ""));
  if (result.bind.empty()) result.bind.emplace_back("127.0.0.1");
  for (const std::string& entry : result.bind) {
    std::optional<AddressPrefix> address;
    if (entry.find('/') == std::string::npos) address = ParseAddressPrefix(entry);
    if (!address) {
      result.error = "Invalid Metadata_server_bind '" + SanitizeUtf8(entry) + "'";
      return result;
    }
    if (!IsLoopback(*address)) result.beyondLoopback = true;
  }
  for (const std::string& entry : SplitList(options.GetString("Metadata_server_allow", ""))) {
    std::optional<AddressPrefix> prefix = ParseAddressPrefix(entry);
    if (!prefix) {
      result.error = "Invalid Metadata_server_allow '" + SanitizeUtf8(entry) + "'";
      return result;
    }
    result.allow.push_back(*prefix);
  }
  return result;
}

int MetadataPollIntervalMs(double polltime) {
  if (!(polltime >= 0.1)) return 100;
  double ms = std::trunc(polltime * 1000.0);
  return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

CMetadataTcpSource::CMetadataTcpSource(std::unique_ptr<services::CTcpServer> server) : server_(std::move(server)) {}
CMetadataTcpSource::~CMetadataTcpSource() = default;

std::shared_ptr<services::CTcpConnection> AcceptMetadataClient(IMetadataSourceSink& sink,
                                                               services::CEventServices& services, int socket,
                                                               const sockaddr*, int) {
  std::shared_ptr<services::CTcpConnection> connection = services::CTcpServer::CreateSession(services);
  auto announced = std::make_shared<bool>(false);
  connection->userData = announced;
  const services::CTcpConnection* raw = connection.get();
  connection->Start(socket, services::TcpRaw,
                    GuardedBy(sink.SourceToken(), [&sink, raw, flag = announced.get()](int32_t event,
                                                                                      const std::string& text) {
                      OnMetadataSessionEvent(sink, *raw, *flag, event, text);
                    }));
  return connection;
}

void OnMetadataSessionEvent(IMetadataSourceSink& sink, const services::CTcpConnection& connection, bool& announced,
                            int32_t event, const std::string& text) {
  switch (event) {
    case services::TcpConnected:
      announced = true;
      sink.OnSourceEvent(SourceConnected, connection.PeerText(), {});
      break;
    case services::TcpData:
      sink.OnSourceEvent(SourceData, text, {});
      break;
    case services::TcpClosed:
      // A session pushed out before it sent anything never connected.
      if (!announced) break;
      announced = false;
      sink.OnSourceEvent(SourceClosed, {}, {});
      break;
    default:
      break;
  }
}

void OnMetadataServerEvent(IMetadataSourceSink& sink, int32_t event, const std::string& text) {
  if (event == services::TcpError) sink.SetSourceError(text);
}

std::unique_ptr<IMetadataSource> StartTcpServerSource(IMetadataSourceSink& sink, const MetadataSettings& settings) {
  if (settings.port <= 0 || settings.port > 65535) {
    sink.SetSourceError("Bad listening port");
    return nullptr;
  }
  MetadataServerOptions options = ReadMetadataServerOptions(sink.Options());
  if (!options.error.empty()) {
    sink.SetSourceError(options.error);
    return nullptr;
  }
  services::CEventServices& services = sink.Services();
  std::unique_ptr<services::CTcpServer> server = services::CTcpServer::Create(services);
  server->SetConnectionLimit(options.clientLimit, 1);
  if (!options.allow.empty()) {
    server->SetPeerFilter([allow = options.allow](const sockaddr* peer, int length) {
      for (const AddressPrefix& prefix : allow)
        if (PrefixMatches(prefix, peer, length)) return true;
      BVX_LOG(kWarn) << "Metadata: client " << services::FormatSocketAddress(peer, length)
                     << " refused: not in Metadata_server_allow";
      return false;
    });
  }
  server->SetReplaceNotice([](const services::CTcpConnection& oldest, const sockaddr* peer, int length) {
    BVX_LOG(kInfo) << "Metadata: client " << services::FormatSocketAddress(peer, length) << " replaces "
                   << oldest.PeerText();
  });
  const uint16_t port = static_cast<uint16_t>(settings.port);
  bool listening = server->ListenOnPort(
      port, services::ListenIPv4 | services::ListenIPv6, options.bind,
      [&sink, &services, token = sink.SourceToken()](
          int socket, const sockaddr* peer, int length) -> std::shared_ptr<services::CTcpConnection> {
        if (token.expired()) return nullptr;
        return AcceptMetadataClient(sink, services, socket, peer, length);
      },
      GuardedBy(sink.SourceToken(),
                [&sink](int32_t event, const std::string& text) { OnMetadataServerEvent(sink, event, text); }));
  if (!listening) {
    sink.SetSourceError("Failed to setup metadata listening server");
    return nullptr;
  }
  BVX_LOG(kInfo) << "Metadata server listening now on port " << port << " ...";
  if (options.beyondLoopback && options.allow.empty())
    BVX_LOG(kWarn) << "Metadata server port " << port << " accepts song text from any host";
  sink.SetSourceRunning();
  return std::make_unique<CMetadataTcpSource>(std::move(server));
}

CMetadataUrlSource::CMetadataUrlSource(IMetadataSourceSink& sink, const MetadataSettings& settings)
    : sink_(sink), url_(settings.path), intervalMs_(MetadataPollIntervalMs(settings.polltime)) {
  services::CEventServices& services = sink.Services();
  request_ = services.NewHttpRequest();
  request_->SetTimeout(kUrlTimeoutSeconds);
  request_->SetCredentials(settings.user, settings.password);
  request_->Request().SetProtocols("http,https");
  request_->Request().SetMaxBodyBytes(kMetadataMaxBytes);
  timer_ = services.NewTimer(GuardedBy(sink.SourceToken(), [this] { Fetch(); }), true);
  Fetch();
  timer_->Start(intervalMs_);
}

// The timer goes first, then the handle, whose cancelled transfer reports
// result 2, which the reply ignores.
CMetadataUrlSource::~CMetadataUrlSource() {
  timer_.reset();
  request_.reset();
}

// A slow server must not get requests that overlap: a later one's reply
// would come first and the older text last.
void CMetadataUrlSource::Fetch() {
  if (fetching_) return;
  fetching_ = true;
  request_->Start("", url_.c_str(), {},
                  GuardedBy(sink_.SourceToken(), [this](int result, long status, services::HttpHeaders headers,
                                                        std::string body, std::string message) {
                    fetching_ = false;
                    OnMetadataUrlReply(sink_, url_, result, status, headers, body, message);
                  }));
}

std::unique_ptr<IMetadataSource> StartUrlSource(IMetadataSourceSink& sink, const MetadataSettings& settings) {
  std::string error = CheckUrl(settings.path);
  if (!error.empty()) {
    sink.SetSourceError(error);
    return nullptr;
  }
  return std::make_unique<CMetadataUrlSource>(sink, settings);
}

void OnMetadataUrlReply(IMetadataSourceSink& sink, const std::string& url, int result, long status,
                        const services::HttpHeaders&, const std::string& body, const std::string& message) {
  if (result == 2) return;
  if (result != 0) {
    sink.SetSourceError(message);
    return;
  }
  if (status > 399) {
    sink.SetSourceError("HTTP error " + std::to_string(status));
    return;
  }
  sink.OnSourceEvent(SourceConnected, url, {});
  sink.OnSourceEvent(SourceData, body, {});
  sink.OnSourceEvent(SourceClosed, {}, {});
}

}  // namespace brelvox
