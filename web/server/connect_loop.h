// The task that runs each time the process link connects: reads the
// instance's information into the published global record, reloads the
// accounts, then (with pages to make) regenerates them. A failure restarts
// the link's connections and tries again a second later; a description the
// page builders refuse is left until the link reconnects. While connected it
// reads the accounts again every few seconds: a change made by another route
// (the JSON port, another web server) ends logins and rights here too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "web/server/auth/auth_mux.h"
#include "web/server/global_data.h"

namespace brelvox::web {

class JsonManager;

// The outcome of one page generation: empty on success.
struct GenerateResult {
  std::string error;
  // The builders refused the description: retrying cannot help before the
  // instance behind the link changes.
  bool incompatible = false;
  bool ok() const { return error.empty(); }
};

// The page steps of the loop, run by its task.
class PageSteps {
 public:
  virtual ~PageSteps() = default;
  // The link connected: the pages of the last connection are dropped.
  virtual void DropPages() = 0;
  // Information and accounts are loaded: one generation.
  virtual GenerateResult Regenerate() = 0;
  // A failed generation ends the process (exit status 1).
  virtual bool QuitOnGenerateError() const = 0;
};

class ConnectLoop {
 public:
  static constexpr std::chrono::seconds kRetryPause{1};
  static constexpr std::chrono::seconds kAccountsRefresh{5};

  // pages may be null (no page steps); it must outlive the loop.
  ConnectLoop(JsonManager& manager, GlobalData& global, auth::AuthMux& accounts, std::string log_header,
              PageSteps* pages = nullptr, std::chrono::milliseconds accounts_refresh = kAccountsRefresh);
  ~ConnectLoop() { Close(); }
  ConnectLoop(const ConnectLoop&) = delete;
  ConnectLoop& operator=(const ConnectLoop&) = delete;

  // Tells the task to end without waiting for it.
  void Stop();
  // Ends the task and waits for it; safe to call more than once.
  void Close();

 private:
  void Run();
  // False when the loop was told to end meanwhile.
  bool Pause(std::chrono::milliseconds time);
  bool Stopped();
  // Waits until the link is no longer connected, or has connected again
  // since `connection` (JsonManager::Connects), reading the accounts again
  // every accounts_refresh_; false when told to end.
  bool WaitDisconnected(uint64_t connection);

  JsonManager& manager_;
  GlobalData& global_;
  auth::AuthMux& accounts_;
  std::string log_header_;
  PageSteps* pages_;
  std::chrono::milliseconds accounts_refresh_;
  std::mutex mx_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace brelvox::web
