#include "web/server/link/direct_link.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/bounded_delay.h"
#include "web/server/link/log_header.h"
#include "web/server/task/cancel.h"
#include "web/server/task/link_error.h"
#include "web/server/task/timer.h"
#include "web/server/web_log.h"

namespace brelvox::web {
namespace {

class DirectConn;

class ClientInstance : public ConnInstance, public std::enable_shared_from_this<ClientInstance> {
 public:
  ClientInstance(std::weak_ptr<DirectConn> collector, std::string logHeader, std::chrono::milliseconds saveDelay)
      : collector_(std::move(collector)), logheader_(std::move(logHeader)), saveDelay_(saveDelay) {}
  ~ClientInstance() override { Close(); }

  std::error_code Connect(brelvoxa_instance* instance) {
    brelvoxa_client* client = brelvoxa_NewClient(instance);
    if (client == nullptr) return MakeError(LinkError::kConnectFailed);
    std::lock_guard lock(mutex_);
    instance_ = client;
    owner_ = instance;
    return {};
  }

  // Registers the close on the life token; fails when the connection closed
  // meanwhile.
  std::error_code Watch(std::stop_token life) {
    std::weak_ptr<ClientInstance> self = weak_from_this();
    StopRegistration registration = RegisterStop(std::move(life), [self] {
      if (auto connection = self.lock()) connection->Close();
    });
    std::unique_lock lock(mutex_);
    if (instance_ == nullptr) {
      lock.unlock();
      return MakeError(LinkError::kClosedPipe);
    }
    stopWatch_ = std::move(registration);
    return {};
  }

  std::error_code Write(const char* bytes, size_t size, size_t& count) override {
    count = 0;
    std::lock_guard lock(mutex_);
    if (instance_ == nullptr) return MakeError(LinkError::kClosedPipe);
    std::string text(bytes, size);
    while (!text.empty() && std::strchr("\r\n\t ", text.back()) != nullptr) text.pop_back();
    int32_t needSave = 0;
    char* answer = brelvoxa_ProcessJson(instance_, text.c_str(), &needSave);
    if (answer != nullptr) pending_read_ += answer;
    pending_read_ += '\n';
    cond_.notify_all();
    if (needSave != 0) RequestSave();
    brelvoxa_FreeJsonAnswer(answer);
    count = size;
    return {};
  }

  std::error_code Read(char* buffer, size_t size, size_t& count) override {
    count = 0;
    std::unique_lock lock(mutex_);
    if (instance_ == nullptr) return MakeError(LinkError::kClosedPipe);
    while (pending_read_.empty()) {
      cond_.wait(lock);
      if (instance_ == nullptr) return MakeError(LinkError::kClosedPipe);
      if (pending_read_.empty())
        WebLog(kWarn, "%sConnC Read: wake without data %p (%p)", logheader_, static_cast<const void*>(instance_),
               static_cast<const void*>(this));
    }
    count = std::min(size, pending_read_.size());
    std::memcpy(buffer, pending_read_.data(), count);
    pending_read_.erase(0, count);
    return {};
  }

  std::error_code Close() override;

  void SaveNow() {
    std::lock_guard lock(mutex_);
    SaveStep();
  }

 private:
  // Under the lock. The save runs saveDelay_ after the last request, but
  // requests that keep coming push it back only up to kSaveBound delays
  // after the first one it waits for.
  void RequestSave() {
    if (!saveBound_.Push(BoundedDelay::Clock::now(), saveDelay_, kSaveBound * saveDelay_, savepending_)) return;
    savepending_ = true;
    if (saveTimer_) {
      WebVerbose5("%sWebServer: Delay timeout to save change (updates)", logheader_);
      saveTimer_->Stop();
    } else {
      WebVerbose5("%sWebServer: Setup timeout to save change", logheader_);
      saveTimer_ = std::make_unique<OneShotTimer>();
    }
    std::weak_ptr<ClientInstance> self = weak_from_this();
    saveTimer_->Start(saveDelay_, [self] {
      if (auto connection = self.lock()) connection->SaveNow();
    });
  }

  // Under the lock.
  void SaveStep() {
    if (!savepending_) return;
    savepending_ = false;
    if (owner_ != nullptr) {
      WebVerbose5("%sWebServer: Saving changes", logheader_);
      brelvoxa_SaveState(owner_);
    } else {
      WebLog(kVerb2, "%sWebServer: Saving changes canceled (closed)", logheader_);
    }
  }

  friend class DirectConn;

  brelvoxa_client* instance_ = nullptr;
  brelvoxa_instance* owner_ = nullptr;
  std::weak_ptr<DirectConn> collector_;
  std::string logheader_;
  std::string pending_read_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::unique_ptr<OneShotTimer> saveTimer_;
  bool savepending_ = false;
  BoundedDelay saveBound_;
  StopRegistration stopWatch_;
  std::chrono::milliseconds saveDelay_;
  static constexpr int kSaveBound = 6;
};

class DirectConn : public Conn, public std::enable_shared_from_this<DirectConn> {
 public:
  DirectConn(brelvoxa_instance* instance, std::chrono::milliseconds saveDelay)
      : instance_(instance), saveDelay_(saveDelay) {}

  void CloseAll() override {
    { std::lock_guard lock(mxconn_); }
    for (;;) {
      std::shared_ptr<ClientInstance> connection;
      {
        std::lock_guard lock(mxconn_);
        if (connections_.empty()) return;
        connection = connections_.back().lock();
        connections_.pop_back();
      }
      if (!connection) continue;
      bool open = false;
      {
        std::lock_guard lock(connection->mutex_);
        connection->collector_.reset();
        open = connection->instance_ != nullptr;
      }
      if (open) connection->Close();
    }
  }

  std::error_code Connect(std::stop_token, std::stop_token life, std::shared_ptr<ConnInstance>& result) override {
    std::string header = LogHeader();
    auto connection = std::make_shared<ClientInstance>(weak_from_this(), header, saveDelay_);
    brelvoxa_instance* instance = nullptr;
    {
      std::lock_guard lock(mxconn_);
      instance = instance_;
    }
    if (instance == nullptr) return MakeError(LinkError::kClosedPipe);
    if (std::error_code error = connection->Connect(instance)) {
      WebLog(kError, "%sConnecting to process: %s", header, "Failed to create client instance");
      return error;
    }
    {
      std::lock_guard lock(mxconn_);
      connections_.push_back(connection);
    }
    if (std::error_code error = connection->Watch(std::move(life))) return error;
    result = connection;
    return {};
  }

  bool IsLocalConnection() const override { return true; }
  std::string LogHeader() const override { return logheader_.Get(); }
  void SetLogHeader(const std::string& header) override { logheader_.Set(header); }
  std::string String() const override { return "direct_lib"; }

  void Remove(const ClientInstance* connection) {
    std::lock_guard lock(mxconn_);
    for (size_t i = connections_.size(); i-- > 0;) {
      if (connections_[i].lock().get() != connection) continue;
      connections_[i] = std::move(connections_.back());
      connections_.pop_back();
      return;
    }
  }

 private:
  brelvoxa_instance* instance_;
  std::chrono::milliseconds saveDelay_;
  LogHeaderText logheader_;
  mutable std::mutex mxconn_;
  std::vector<std::weak_ptr<ClientInstance>> connections_;
};

std::error_code ClientInstance::Close() {
  std::unique_lock lock(mutex_);
  if (instance_ == nullptr) return MakeError(LinkError::kClosedPipe);
  std::weak_ptr<DirectConn> collector = std::move(collector_);
  collector_.reset();
  if (saveTimer_) saveTimer_->Stop();
  saveTimer_.reset();
  StopRegistration watch = std::move(stopWatch_);
  SaveStep();
  brelvoxa_client* client = instance_;
  instance_ = nullptr;
  owner_ = nullptr;
  cond_.notify_all();
  brelvoxa_DeleteClient(client);
  lock.unlock();
  // Released outside the lock: it waits for a close running on another thread.
  watch.reset();
  if (auto factory = collector.lock()) factory->Remove(this);
  return {};
}

}  // namespace

std::shared_ptr<Conn> NewDirectConn(brelvoxa_instance* instance, std::chrono::milliseconds saveDelay) {
  return std::make_shared<DirectConn>(instance, saveDelay);
}

std::shared_ptr<Conn> NewDirectConn(brelvoxa_instance* instance) { return NewDirectConn(instance, kDirectSaveDelay); }

}  // namespace brelvox::web
