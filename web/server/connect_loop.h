// The task that runs each time the process link connects: reads the
// instance's information into the published global record, then reloads
// the accounts. A failure restarts the link's connections and tries again a
// second later.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "web/server/auth/auth_mux.h"
#include "web/server/global_data.h"

namespace brelvox::web {

class JsonManager;

class ConnectLoop {
 public:
  static constexpr std::chrono::seconds kRetryPause{1};

  ConnectLoop(JsonManager& manager, GlobalData& global, auth::AuthMux& accounts, std::string log_header);
  ~ConnectLoop() { Close(); }
  ConnectLoop(const ConnectLoop&) = delete;
  ConnectLoop& operator=(const ConnectLoop&) = delete;

  // Ends the task and waits for it; safe to call more than once.
  void Close();

 private:
  void Run();
  // False when the loop was told to end meanwhile.
  bool Pause(std::chrono::milliseconds time);
  bool Stopped();

  JsonManager& manager_;
  GlobalData& global_;
  auth::AuthMux& accounts_;
  std::string log_header_;
  std::mutex mx_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace brelvox::web
