#include "web/server/connect_loop.h"

#include "web/server/link/json_manager.h"
#include "web/server/web_log.h"

namespace brelvox::web {
namespace {

// How often waits on the link look whether the loop must end.
constexpr std::chrono::milliseconds kPoll{100};

}  // namespace

ConnectLoop::ConnectLoop(JsonManager& manager, GlobalData& global, auth::AuthMux& accounts, std::string log_header)
    : manager_(manager), global_(global), accounts_(accounts), log_header_(std::move(log_header)) {
  thread_ = std::thread([this] { Run(); });
}

void ConnectLoop::Close() {
  {
    std::lock_guard guard(mx_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ConnectLoop::Stopped() {
  std::lock_guard guard(mx_);
  return stop_;
}

bool ConnectLoop::Pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mx_);
  return !wake_.wait_for(lock, time, [this] { return stop_; });
}

void ConnectLoop::Run() {
  for (;;) {
    while (!manager_.WaitConnected(true, kPoll))
      if (Stopped()) return;
    if (Stopped() || manager_.Ended()) return;
    while (manager_.IsConnected()) {
      if (Stopped()) return;
      WebLog(kVerb3, "%sMux connected, regenerating pages", log_header_);
      std::string error = LoadProcessInfo(manager_, global_, log_header_);
      if (error.empty()) error = accounts_.Reload();
      if (error.empty()) {
        while (!manager_.WaitConnected(false, kPoll))
          if (Stopped()) return;
        break;
      }
      if (Stopped()) return;
      WebLog(kVerb3, "%sGenerated Mux error while loading: %v", log_header_, error);
      manager_.RestartConnections();
      WebLog(kVerb3, "%sGenerated Mux restarting all connections... sleep", log_header_);
      if (!Pause(kRetryPause)) return;
    }
    WebLog(kVerb3, "%sGenerated Mux disconnected", log_header_);
  }
}

}  // namespace brelvox::web
