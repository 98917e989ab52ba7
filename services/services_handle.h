// The services handle of an instance: its event-loop services with the JSON
// command port, the delayed save and the idle timer, the command entry that
// answers JSON requests, and the hand-off of requests from other threads to
// the update loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/bounded_delay.h"
#include "services/event_services.h"
#include "services/json_client.h"
#include "services/json_port.h"
#include "services/tcp_server.h"

namespace brelvox::services {

// Answers one request line of a client; sets needsSave when the answer asks
// for the state to be saved.
using JsonCommandEntry =
    std::function<std::string(std::string_view request, CJsonClientContext& client, bool& needsSave)>;

// {"ERROR":{"command":<command>,"message":<message>}}
std::string JsonErrorAnswer(std::string_view command, std::string_view message);
// Name of the request's first member, or "_unknown_".
std::string JsonCommandName(std::string_view request);

inline constexpr std::string_view kClientDeadAnswer = R"({"ERROR":"Client dead"})";

class CServicesHandle {
 public:
  CServicesHandle() = default;
  CServicesHandle(const CServicesHandle&) = delete;
  CServicesHandle& operator=(const CServicesHandle&) = delete;
  ~CServicesHandle();

  // Set before the update loop starts.
  void SetJsonPort(uint16_t port) { jsonPort_ = port; }
  uint16_t JsonPort() const { return jsonPort_; }
  // The JSON_BIND_ADDRESS text; empty: 127.0.0.1.
  void SetJsonBindAddress(std::string text) { jsonBindAddress_ = std::move(text); }
  // What a JSON port connection presents to be trusted; empty: nothing is.
  void SetJsonSecret(std::string secret) { jsonSecret_ = std::move(secret); }
  const std::string& JsonSecret() const { return jsonSecret_; }
  // Bound off loopback: every connection presents the secret first.
  bool JsonSecretRequired() const { return jsonSecretRequired_; }
  void SetInstanceName(std::string name) { instanceName_ = std::move(name); }
  const std::string& InstanceName() const { return instanceName_; }
  void SetCommandEntry(JsonCommandEntry entry) { commandEntry_ = std::move(entry); }
  void SetSaveTarget(std::function<bool()> save) { saveTarget_ = std::move(save); }
  // Gives every new client what it carries from the start (the plugins'
  // channels); set before the first client is made.
  void SetClientSetup(std::function<void(CJsonClientContext&)> setup) { clientSetup_ = std::move(setup); }
  // A new client record, set up; any thread.
  std::shared_ptr<CJsonClientContext> NewClient() const;
  void SetUpClient(CJsonClientContext& client) const {
    if (clientSetup_) clientSetup_(client);
  }
  void SetStorageChangeEntry(std::function<void(int32_t kind, const std::string& path)> entry) {
    storageChangeEntry_ = std::move(entry);
  }

  // Update thread. Without an entry: the "not available" error answer.
  // An exception of the entry is logged at ERROR and answered with
  // {"ERROR":{"command":<command>,"message":"internal error"}}.
  std::string ProcessJsonCommand(std::string_view request, CJsonClientContext& client, bool& needsSave);
  // Update thread. Without a save target: false, with a WARN once.
  bool SaveStateIfChanged();
  // Update thread: SaveStateIfChanged, and a failed save (with a save target)
  // arms the delayed save again, after delayedSaveMs and then twice the last
  // wait, at most saveRetryMaxMs; a successful save starts the waits afresh.
  bool SaveStateOrRetry();
  void OnStorageChanged(int32_t kind, const std::string& path);

  // Creates and starts the services, the delayed-save timer and the JSON
  // listener (or the idle timer for port 0). True at once when they exist.
  bool StartEventServices();
  std::shared_ptr<CEventServices> GetServicesShared() const;
  int RunServices();
  void AddServicesRunRef(int32_t count);
  void ReleaseServicesRunRef(int32_t code);
  void ForceStopServices();
  // A stop was requested: requests posted from now on are refused at once.
  void RefuseNewPosts();
  // The handle holds services that have an event base.
  bool IsRunning() const;
  // (Re)starts the delayed save: delayedSaveMs after the last request, but
  // never later than delayedSaveMaxMs after the first one still waiting.
  void ScheduleDelayedSave();
  // A second after the last JSON port connection ended, the memory freed
  // meanwhile goes back to the system.
  void ScheduleMemoryTrim();
  // Releases the JSON listener; a pending delayed save is made at once.
  void CloseJsonPortAndFlushSave();
  // The same, then releases the idle timer and the services.
  void ReleaseServicesAndSaveB();

  CTcpServer* JsonListener() const { return jsonListener_.get(); }
  CLoopTimer* DelayedSaveTimer() const { return delayedSave_.get(); }

  // A request whose caller stopped waiting still runs when the loop reaches
  // it: its event is kept here until it has run. finished tells when. Once
  // the services are released no loop will reach it: it is dropped at once,
  // while the caller still holds the services.
  void KeepLateRequest(std::shared_ptr<CLoopEvent> event, std::function<bool()> finished);

  // Times that tests may shorten.
  int delayedSaveMs = 5000;
  int delayedSaveMaxMs = 30000;
  int saveRetryMaxMs = 60000;
  int idleMs = 60000;
  std::chrono::milliseconds handOffTimeout{5000};
  // Set before the update loop starts.
  JsonPortLimits jsonLimits;
  // The JSON port's rate-limited log lines.
  CLogGate jsonRefusalLog;
  CLogGate jsonErrorLog;

 private:
  bool StartJsonPort(CEventServices& services);

  uint16_t jsonPort_ = 0;
  std::string jsonBindAddress_;
  std::string jsonSecret_;
  bool jsonSecretRequired_ = false;
  std::string instanceName_;
  JsonCommandEntry commandEntry_;
  std::function<void(CJsonClientContext&)> clientSetup_;
  std::function<bool()> saveTarget_;
  std::function<void(int32_t, const std::string&)> storageChangeEntry_;
  bool storageWarned_ = false;

  mutable std::mutex servicesLock_;  // guards services_ against the posting threads
  std::shared_ptr<CEventServices> services_;
  std::shared_ptr<CLoopTimer> delayedSave_;
  int saveRetryMs_ = 0;  // the last wait before a retried save; 0: none failed
  BoundedDelay saveBound_;
  bool requestWaiting_ = false;  // a save request waits for the delayed save
  std::unique_ptr<CTcpServer> jsonListener_;
  std::shared_ptr<CLoopTimer> memoryTrim_;
  std::shared_ptr<CLoopTimer> idleTimer_;
  struct LateRequest {
    std::shared_ptr<CLoopEvent> event;
    std::function<bool()> finished;
  };
  std::mutex lateLock_;
  std::vector<LateRequest> lateRequests_;
  bool lateClosed_ = false;  // the services were released: nothing is kept
};

// Hands a JSON request to the update loop and waits for its answer (at most
// handOffTimeout). A null request throws std::invalid_argument. On the update
// thread itself the request is answered inline. needsSave is written only
// with an answer. After a time-out the request still runs later, holding its
// own reference to the client, whose owner may delete it meanwhile; the save
// it then asks for is the loop's delayed save.
std::string PostJsonRequest(CServicesHandle& handle, const char* request,
                            const std::shared_ptr<CJsonClientContext>& client, bool* needsSave);
// Hands a save to the update loop; false when it does not run or times out.
bool PostSaveState(CServicesHandle& handle);
// Hands a storage-change notice to the update loop, under the instance's log
// tag, and waits for it at most the hand-off time; a notice that times out is
// still followed when the loop reaches it. Returns at once when the loop does
// not run.
void InformPresetChange(CServicesHandle& handle, int32_t kind, const std::string& path);

}  // namespace brelvox::services
