/*
 * Keeps one thread cycling through waiting for the link, loading, and waiting for the link to
 * drop. A load runs in a fixed order, information, accounts, pages, and a step runs only if those
 * before it succeeded. The stop flag, guarded by mx_, is checked between polls and around loads,
 * so a stop takes effect once the step in progress returns.
 */
#include "web/server/connect_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "web/server/link/json_manager.h"
#include "web/server/web_log.h"

namespace brelvox::web {
namespace {

// How often waits on the link look whether the loop must end.
constexpr std::chrono::milliseconds kPoll{100};

}  // namespace

ConnectLoop::ConnectLoop(JsonManager& manager, GlobalData& global, auth::AuthMux& accounts, std::string log_header,
                         PageSteps* pages, std::chrono::milliseconds accounts_refresh)
    : manager_(manager),
      global_(global),
      accounts_(accounts),
      log_header_(std::move(log_header)),
      pages_(pages),
      accounts_refresh_(accounts_refresh) {
  // Started in the body, once the other members are initialised, because Run uses them at once.
  thread_ = std::thread([this] { Run(); });
}

void ConnectLoop::Stop() {
  {
    std::lock_guard guard(mx_);
    stop_ = true;
  }
  // Wakes a Pause at once; a wait on the link notices the flag at its next poll.
  wake_.notify_all();
}

void ConnectLoop::Close() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

// A reconnect since the load began ends the wait too: part of what was read
// may be the previous connection's.
bool ConnectLoop::WaitDisconnected(uint64_t connection) {
  auto next = std::chrono::steady_clock::now() + accounts_refresh_;
  // A refresh period below kPoll shortens the wait too: with 20 ms, the clock is checked about
  // every 20 ms.
  while (!manager_.WaitConnected(false, std::min<std::chrono::milliseconds>(kPoll, accounts_refresh_)) &&
         manager_.Connects() == connection) {
    if (Stopped()) return false;
    if (std::chrono::steady_clock::now() < next) continue;
    // A failed reading keeps the accounts read before.
    if (const std::string error = accounts_.Reload(); !error.empty())
      WebLog(kVerb3, "%sAccounts not read again: %v", log_header_, error);
    next = std::chrono::steady_clock::now() + accounts_refresh_;
  }
  return true;
}

bool ConnectLoop::Stopped() {
  std::lock_guard guard(mx_);
  return stop_;
}

bool ConnectLoop::Pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mx_);
  // wait_for returns the predicate's value, so a stop set before the wait began also gives false
  // at once.
  return !wake_.wait_for(lock, time, [this] { return stop_; });
}

void ConnectLoop::Run() {
  for (;;) {
    while (!manager_.WaitConnected(true, kPoll))
      if (Stopped()) return;
    if (Stopped() || manager_.Ended()) return;
    while (manager_.IsConnected()) {
      if (Stopped()) return;
      // Taken before anything is read, so a reconnect during the load makes WaitDisconnected
      // return and the load start over.
      const uint64_t connection = manager_.Connects();
      WebLog(kVerb3, "%sMux connected, regenerating pages", log_header_);
      if (pages_) pages_->DropPages();
      GenerateResult result{LoadProcessInfo(manager_, global_, log_header_)};
      if (result.ok()) result.error = accounts_.Reload();
      if (result.ok() && pages_) result = pages_->Regenerate();
      if (result.ok()) {
        if (pages_) WebLog(kVerb3, "%sMux regenerated pages done", log_header_);
        if (!WaitDisconnected(connection)) return;
        break;
      }
      if (Stopped()) return;
      if (result.incompatible) {
        WebLog(kWarn, "%sGenerated Mux refused incompatible plugin (not retrying): %v", log_header_, result.error);
        if (!WaitDisconnected(connection)) return;
        break;
      }
      WebLog(kVerb3, "%sGenerated Mux error while loading: %v", log_header_, result.error);
      if (pages_ && pages_->QuitOnGenerateError()) {
        // _Exit runs no destructors or exit handlers and need not flush stdio, hence the flush
        // first.
        std::fflush(nullptr);
        std::_Exit(1);
      }
      manager_.RestartConnections();
      WebLog(kVerb3, "%sGenerated Mux restarting all connections... sleep", log_header_);
      if (!Pause(kRetryPause)) return;
    }
    WebLog(kVerb3, "%sGenerated Mux disconnected", log_header_);
  }
}

}  // namespace brelvox::web
