// "/wscloud": one websocket per page, relaying command lines to a process
// link connection of its own and the answers back, both ways filtered by the
// caller's rights; export answers become download tokens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "web/server/api/caller_rights.h"
#include "web/server/api/export_store.h"
#include "web/server/process_link.h"
#include "web/server/router.h"
#include "web/server/upgrade.h"

namespace brelvox::web::api {

// The bounds of the bridges; tests lower them.
struct BridgeLimits {
  size_t max_message_bytes = 524288;
  size_t max_bridges = 256;
  // Command lines sent but not answered; reading the websocket pauses there.
  size_t max_outstanding = 16;
  std::chrono::milliseconds handshake_time{10000};
  std::chrono::milliseconds idle_time{120000};  // pings at half of it
  std::chrono::milliseconds connect_time{5000};
  std::chrono::milliseconds answer_time{10000};
  std::chrono::milliseconds write_time{30000};
  std::chrono::milliseconds login_check{60000};
  std::chrono::milliseconds tick{1000};
};

// Over a TCP link every bridge holds one of the instance port's connections
// (128 at most): the bridges leave 16 to the link manager, the JSON requests
// (8 at once) and other clients, which otherwise find the port full for as
// long as the pages stay open once they reconnected first after a restart
// of the instance.
inline constexpr size_t kTcpLinkBridges = 112;

class BridgeBase;

class WsCloud : public ConnectionTaker, public std::enable_shared_from_this<WsCloud> {
 public:
  WsCloud(std::shared_ptr<Conn> conn, std::shared_ptr<CallerRights> rights, std::shared_ptr<ExportStore> store,
          BridgeLimits limits = {});

  // The route handler: refuses over the cap, else takes the connection.
  void Handle(Context& context);

  void Take(boost::beast::tcp_stream stream, std::shared_ptr<Context> context) override;
  void Take(boost::beast::ssl_stream<boost::beast::tcp_stream> stream, std::shared_ptr<Context> context) override;

  // Ends every bridge (1001) and waits for their threads until the deadline;
  // false when some are still running then.
  bool CloseAll(std::chrono::steady_clock::time_point deadline);
  // Waits for the bridges' threads until the deadline; false when some are
  // still running then.
  bool WaitLeft(std::chrono::steady_clock::time_point deadline);
  size_t Open() const;

  // For the bridges.
  bool Enter(const std::shared_ptr<BridgeBase>& bridge);
  void Leave();
  const BridgeLimits& Limits() const { return limits_; }
  Conn& Link() const { return *conn_; }
  CallerRights& Rights() const { return *rights_; }
  ExportStore& Store() const { return *store_; }

 private:
  template <typename Stream>
  void Start(Stream stream, std::shared_ptr<Context> context);

  std::shared_ptr<Conn> conn_;
  std::shared_ptr<CallerRights> rights_;
  std::shared_ptr<ExportStore> store_;
  BridgeLimits limits_;
  mutable std::mutex lock_;
  std::condition_variable left_;
  size_t open_ = 0;
  bool closing_ = false;
  std::vector<std::weak_ptr<BridgeBase>> bridges_;
};

class BridgeBase {
 public:
  virtual ~BridgeBase() = default;
  // From any thread: ends the bridge with a close of this code.
  virtual void End(uint16_t code) = 0;
};

}  // namespace brelvox::web::api
