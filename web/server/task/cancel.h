// Cancellation tokens: std::stop_token, with child sources that a parent's
// cancellation reaches and callbacks that can be withdrawn before they run.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

namespace brelvox::web {

// A source cancelled by its own request_stop or by its parent's cancellation.
class ChildStopSource {
 public:
  explicit ChildStopSource(std::stop_token parent)
      : link_(std::move(parent), [this] { source_.request_stop(); }) {}
  ChildStopSource(const ChildStopSource&) = delete;
  ChildStopSource& operator=(const ChildStopSource&) = delete;

  std::stop_token Token() const { return source_.get_token(); }
  void Cancel() { source_.request_stop(); }
  bool Cancelled() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
  std::stop_callback<std::function<void()>> link_;
};

// A call registered on a token: made once when the token is cancelled (at
// once when it already is), never after the registration is released.
// Releasing waits for a call running on another thread, so release it outside
// any lock the call takes.
using StopRegistration = std::unique_ptr<std::stop_callback<std::function<void()>>>;

inline StopRegistration RegisterStop(std::stop_token token, std::function<void()> call) {
  return std::make_unique<std::stop_callback<std::function<void()>>>(std::move(token), std::move(call));
}

}  // namespace brelvox::web
