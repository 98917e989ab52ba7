// The network sources of the metadata module: the TCP server an automation
// system writes to, and the URL fetched on every poll tick. Both turn what
// arrives into the module's connect, data and disconnect calls. Update
// thread only.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/metadata_source_sink.h"
#include "services/http_headers.h"

namespace brelvox {

namespace services {
class CEventServices;
class CHttpRequestHandle;
class CLoopTimer;
class CTcpConnection;
class CTcpServer;
}  // namespace services

// An address with a prefix length: "10.0.0.0/8", "fd00::/8"; a bare address
// counts with every bit.
struct AddressPrefix {
  int family = 0;  // AF_INET or AF_INET6
  uint8_t bytes[16] = {};
  int bits = 0;
};

// A literal IPv4 or IPv6 address with an optional "/bits"; no value when the
// text is anything else.
std::optional<AddressPrefix> ParseAddressPrefix(std::string_view text);
// The peer's address lies in the prefix (an IPv4-mapped IPv6 peer also
// matches IPv4 prefixes).
bool PrefixMatches(const AddressPrefix& prefix, const sockaddr* peer, int length);

// The metadata server's options, read from the instance's option map.
struct MetadataServerOptions {
  // Metadata_server_maxclient: a whole integer in C notation (0x hex,
  // leading 0 octal), else 1; -1 is the largest count.
  uint32_t clientLimit = 1;
  // Metadata_server_bind: literal addresses, comma separated; 127.0.0.1
  // when absent or empty.
  std::vector<std::string> bind;
  // Metadata_server_allow: addresses or prefixes, comma separated; empty
  // admits every peer.
  std::vector<AddressPrefix> allow;
  // "Invalid Metadata_server_bind '<entry>'" (or _allow); empty when valid.
  std::string error;
  // Some bind address lies beyond loopback.
  bool beyondLoopback = false;
};
MetadataServerOptions ReadMetadataServerOptions(const CParameters& options);

// The TCP server source: one listener, the sessions it accepts.
class CMetadataTcpSource : public IMetadataSource {
 public:
  explicit CMetadataTcpSource(std::unique_ptr<services::CTcpServer> server);
  ~CMetadataTcpSource() override;
  services::CTcpServer& Server() { return *server_; }

 private:
  std::unique_ptr<services::CTcpServer> server_;
};

// The URL source: one request handle, started at once and on every tick
// that finds no request of it running.
class CMetadataUrlSource : public IMetadataSource {
 public:
  // Starts the first fetch at once and arms the poll timer.
  CMetadataUrlSource(IMetadataSourceSink& sink, const MetadataSettings& settings);
  ~CMetadataUrlSource() override;
  int IntervalMs() const { return intervalMs_; }

 private:
  void Fetch();

  IMetadataSourceSink& sink_;
  std::string url_;
  int intervalMs_;
  std::unique_ptr<services::CHttpRequestHandle> request_;
  std::shared_ptr<services::CLoopTimer> timer_;
  bool fetching_ = false;
};

// The poll interval of polltime seconds: 100 ms below 0.1 s (or NaN), else
// whole milliseconds.
int MetadataPollIntervalMs(double polltime);

// Accept handler of the metadata server: a raw session whose events go to
// OnMetadataSessionEvent. Never null.
std::shared_ptr<services::CTcpConnection> AcceptMetadataClient(IMetadataSourceSink& sink,
                                                               services::CEventServices& services, int socket,
                                                               const sockaddr* peer, int length);
// One session's events: the first bytes connect (named by the peer), each
// read is data, the close of a connected session disconnects. announced
// tells whether the session has connected.
void OnMetadataSessionEvent(IMetadataSourceSink& sink, const services::CTcpConnection& connection,
                            bool& announced, int32_t event, const std::string& text);
// Listener events: an accept error is a source error; a refusal does nothing.
void OnMetadataServerEvent(IMetadataSourceSink& sink, int32_t event, const std::string& text);
// One reply of the URL handle (result 0 done, 1 failed, 2 cancelled): a
// failure or a status above 399 is a source error, a cancel nothing, else
// the body is one whole connection named by the URL.
void OnMetadataUrlReply(IMetadataSourceSink& sink, const std::string& url, int result, long status,
                        const services::HttpHeaders& headers, const std::string& body, const std::string& message);

}  // namespace brelvox
