// A stand-in for the server's accounts in the tests of the JSON API and the
// websocket bridge: rights, session user and module list as the test sets them.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/web/link_test_support.h"
#include "web/server/api/caller_rights.h"
#include "web/server/json/json_writer.h"

namespace brelvox::web::api {

// Rights as the test sets them.
class FakeRights : public CallerRights {
 public:
  auth::Access GetAccess(const Context&) const override {
    std::lock_guard guard(lock);
    return loaded ? access : auth::InactiveAccess();
  }
  std::string Reload() override {
    std::lock_guard guard(lock);
    ++reloads;
    return "";
  }
  bool WaitLoaded(std::chrono::steady_clock::time_point until) const override {
    std::unique_lock guard(lock);
    return loaded_signal.wait_until(guard, until, [this] { return loaded; });
  }
  void SetLoaded() {
    {
      std::lock_guard guard(lock);
      loaded = true;
    }
    loaded_signal.notify_all();
  }
  bool DigestChallengeAnonymous(Context& context) const override {
    std::lock_guard guard(lock);
    if (!anonymous) return false;
    context.response.set(http::field::www_authenticate, "Digest realm=\"r\"");
    return true;
  }
  std::string SessionUser(Context&) const override {
    std::lock_guard guard(lock);
    return session_user;
  }
  bool IsAccount(const std::string& user) const override {
    std::lock_guard guard(lock);
    return removed_user != user;
  }
  ModuleList Modules() const override { return {""}; }
  PresetSettings Presets() const override { return {}; }

  mutable std::mutex lock;
  mutable std::condition_variable loaded_signal;
  bool loaded = true;
  auth::Access access = auth::AdminAccess();
  bool anonymous = false;
  std::string session_user;
  std::string removed_user;  // IsAccount is false for this name alone
  int reloads = 0;
};

// A processing side that records every line and answers as the test says:
// by default {"echo": <line>}.
class LinePeer {
 public:
  // The answer to a line; none: no answer.
  using Answerer = std::function<std::optional<std::string>(const std::string&)>;

  static std::optional<std::string> Echo(const std::string& line) {
    std::string answer = "{\"echo\":";
    AppendJsonString(answer, line);
    return answer + "}";
  }

  int Port() const { return peer_.Port(); }
  std::vector<std::string> Lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<std::string> TakeLines() {
    std::lock_guard guard(lock_);
    return std::exchange(lines_, {});
  }
  void Answer(Answerer answer) {
    std::lock_guard guard(lock_);
    answerer_ = std::move(answer);
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  Answerer answerer_ = Echo;
  test::FakePeer peer_{[this](int fd, test::FakePeer& p) {
    std::string line;
    while (!p.Stopping() && test::FakePeer::ReadLine(fd, line)) {
      Answerer answer;
      {
        std::lock_guard guard(lock_);
        lines_.push_back(line);
        answer = answerer_;
      }
      if (std::optional<std::string> text = answer(line)) test::FakePeer::Send(fd, *text + "\n");
    }
  }};
};

}  // namespace brelvox::web::api
