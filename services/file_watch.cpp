#include "services/file_watch.h"

#include <event2/event.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "core/log.h"
#include "services/loop_objects.h"

namespace brelvox::services {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string ErrorText(int error) { return std::system_category().message(error); }

}  // namespace

bool EvNotifyEngine::Start(event_base* base) {
  if (IsRunning()) return true;
  const int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor < 0) {
    BVX_LOG(kWarn) << "inotify_init1 failed: " << ErrorText(errno);
    return false;
  }
  readEvent_ = event_new(base, descriptor, EV_READ | EV_PERSIST, OnReadable, this);
  if (!readEvent_ || event_add(readEvent_, nullptr) != 0) {
    if (readEvent_) event_free(readEvent_);
    readEvent_ = nullptr;
    close(descriptor);
    BVX_LOG(kWarn) << "inotify read event failed";
    return false;
  }
  descriptor_ = descriptor;
  return true;
}

void EvNotifyEngine::Shutdown() {
  if (!IsRunning()) return;
  // Detaching unregisters, so walk a copy.
  std::vector<EvNotifyWatch*> alive;
  for (const auto& [id, watch] : watches_) alive.push_back(watch);
  for (EvNotifyWatch* watch : alive) watch->Detach();
  watches_.clear();
  subscribers_.clear();
  event_free(readEvent_);
  readEvent_ = nullptr;
  close(descriptor_);
  descriptor_ = -1;
}

uint64_t EvNotifyEngine::Register(EvNotifyWatch* watch) {
  const uint64_t id = nextId_++;
  watches_.emplace(id, watch);
  return id;
}

void EvNotifyEngine::Unregister(uint64_t id) { watches_.erase(id); }

int EvNotifyEngine::AddDirectory(const std::string& directory, uint64_t id, const std::string& prefix) {
  if (!IsRunning()) {
    errno = EBADF;
    return -1;
  }
  // The same directory added twice answers the same descriptor; each watch
  // then subscribes to it once.
  const int watchDescriptor = inotify_add_watch(descriptor_, directory.c_str(), kWatchMask);
  if (watchDescriptor < 0) return -1;
  subscribers_[watchDescriptor].push_back({id, prefix});
  return watchDescriptor;
}

bool EvNotifyEngine::StillWatched(const std::string& directory, int watchDescriptor) {
  if (!IsRunning()) return false;
  // A directory still watched answers its descriptor; one that is gone, or
  // was made anew, none or a new one.
  const int now = inotify_add_watch(descriptor_, directory.c_str(), kWatchMask);
  if (now == watchDescriptor) return true;
  if (now >= 0 && !subscribers_.count(now)) inotify_rm_watch(descriptor_, now);
  return false;
}

void EvNotifyEngine::RemoveDirectory(int watchDescriptor, uint64_t id) {
  const auto found = subscribers_.find(watchDescriptor);
  if (found == subscribers_.end()) return;
  std::vector<Subscriber>& list = found->second;
  list.erase(std::remove_if(list.begin(), list.end(), [id](const Subscriber& s) { return s.watch == id; }),
             list.end());
  if (!list.empty()) return;
  subscribers_.erase(found);
  inotify_rm_watch(descriptor_, watchDescriptor);
}

void EvNotifyEngine::OnReadable(int, short, void* self) {
  Guarded("Directory watch", [self] { static_cast<EvNotifyEngine*>(self)->ReadRecords(); });
}

void EvNotifyEngine::ReadRecords() {
  alignas(inotify_event) char buffer[16384];
  while (IsRunning()) {
    const ssize_t got = read(descriptor_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) BVX_LOG(kWarn) << "inotify read failed: " << ErrorText(errno);
      return;
    }
    if (got == 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* record = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + record->len);
      if (record->mask & IN_Q_OVERFLOW) {
        BVX_LOG(kWarn) << "Directory watch queue overflow: changes were not reported";
        // A callback may stop other watches: each is looked up again.
        std::vector<uint64_t> ids;
        for (const auto& [id, watch] : watches_) ids.push_back(id);
        for (const uint64_t id : ids) {
          const auto watch = watches_.find(id);
          if (watch != watches_.end()) watch->second->AfterOverflow();
        }
        continue;
      }
      const auto found = subscribers_.find(record->wd);
      if (found == subscribers_.end()) continue;
      // A callback may stop other watches: every subscriber is looked up
      // again before its delivery.
      const std::vector<Subscriber> list = found->second;
      const char* name = record->len ? record->name : "";
      for (const Subscriber& subscriber : list) {
        const auto watch = watches_.find(subscriber.watch);
        if (watch != watches_.end()) watch->second->OnRecord(record->wd, record->mask, subscriber.prefix, name);
      }
    }
  }
}

EvNotifyWatch::EvNotifyWatch(std::shared_ptr<EvNotifyEngine> engine, event_base* base, std::string path,
                             bool recursive, FileWatchCallback callback)
    : CFileWatch(std::move(path), recursive, std::move(callback)), engine_(std::move(engine)), base_(base) {
  std::error_code error;
  std::filesystem::path target(target_);
  if (!target.is_absolute()) {
    target = std::filesystem::absolute(target, error);
    if (!error) target_ = target.string();
  }
  if (std::filesystem::is_directory(target, error)) {
    directory_ = target.string();
  } else {
    directory_ = target.parent_path().string();
    fileName_ = target.filename().string();
    recursive_ = false;
    singleFile_ = true;
  }
  if (!engine_ || !engine_->IsRunning()) {
    ScheduleFailure();
    return;
  }
  id_ = engine_->Register(this);
  if (!AddTree("", false)) {
    const int error = errno;
    Detach();
    throw std::system_error(error, std::system_category());
  }
}

EvNotifyWatch::~EvNotifyWatch() {
  Detach();
  if (failureNotice_) event_free(failureNotice_);
}

void EvNotifyWatch::Detach() {
  if (engine_ && id_ != 0) {
    for (const auto& [prefix, descriptor] : descriptors_) engine_->RemoveDirectory(descriptor, id_);
    engine_->Unregister(id_);
  }
  id_ = 0;
  descriptors_.clear();
  rootDescriptor_ = -1;
  stopped_ = true;
  DropPending();
  // The notice lives on the base, which may go with the engine.
  if (failureNotice_) {
    event_free(failureNotice_);
    failureNotice_ = nullptr;
  }
}

bool EvNotifyWatch::AddTree(const std::string& prefix, bool reportFiles) {
  const std::filesystem::path directory = std::filesystem::path(directory_) / prefix;
  const int descriptor = engine_->AddDirectory(directory.string(), id_, prefix);
  if (descriptor < 0) return false;
  descriptors_[prefix] = descriptor;
  if (prefix.empty()) rootDescriptor_ = descriptor;
  if (!recursive_ && !reportFiles) return true;
  // Entries made before the descriptor existed are found by the scan.
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = prefix + it->path().filename().string();
    if (it->symlink_status(error).type() == std::filesystem::file_type::directory) {
      if (recursive_ && !descriptors_.count(name + "/")) AddTree(name + "/", reportFiles);
    } else if (reportFiles) {
      OnEvent(FileEvent::Created, name);
    }
    if (stopped_) return true;
  }
  return true;
}

void EvNotifyWatch::AfterOverflow() {
  if (stopped_) return;
  // The end of the watched directory may have been lost with the batch.
  if (!engine_->StillWatched(directory_, rootDescriptor_)) {
    Fail();
    return;
  }
  // Directories made meanwhile lost their records too: subtree watches look
  // for them, or nothing below them would ever be reported.
  AddMissingDirectories("");
}

void EvNotifyWatch::AddMissingDirectories(const std::string& prefix) {
  if (stopped_ || !recursive_) return;
  std::vector<std::string> below;
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::path(directory_) / prefix;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (it->symlink_status(error).type() == std::filesystem::file_type::directory)
      below.push_back(prefix + it->path().filename().string() + "/");
  }
  for (const std::string& name : below) {
    const auto known = descriptors_.find(name);
    if (known != descriptors_.end() && engine_->StillWatched((std::filesystem::path(directory_) / name).string(),
                                                              known->second)) {
      AddMissingDirectories(name);
      continue;
    }
    // New, or removed and made again while the records were lost.
    if (known != descriptors_.end()) RemoveTree(name);
    AddTree(name, false);
  }
}

void EvNotifyWatch::RemoveTree(const std::string& prefix) {
  for (auto it = descriptors_.lower_bound(prefix); it != descriptors_.end() && it->first.starts_with(prefix);) {
    engine_->RemoveDirectory(it->second, id_);
    it = descriptors_.erase(it);
  }
}

void EvNotifyWatch::OnRecord(int descriptor, uint32_t mask, const std::string& prefix, const char* name) {
  if (stopped_) return;
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
    // Below the watched directory only the parent's record counts.
    if (descriptor == rootDescriptor_) Fail();
    return;
  }
  const std::string full = prefix + name;
  if (mask & IN_ISDIR) {
    if (!recursive_) return;
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
      if (!descriptors_.count(full + "/")) AddTree(full + "/", true);
    } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
      RemoveTree(full + "/");
    }
    return;
  }
  if (singleFile_ && full != fileName_) return;
  if (mask & (IN_CREATE | IN_MOVED_TO))
    OnEvent(FileEvent::Created, full);
  else if (mask & (IN_MODIFY | IN_CLOSE_WRITE))
    OnEvent(FileEvent::Modified, full);
  else if (mask & (IN_DELETE | IN_MOVED_FROM))
    OnEvent(FileEvent::Deleted, full);
}

void EvNotifyWatch::OnEvent(FileEvent kind, const std::string& name) {
  if (kind == FileEvent::Modified) {
    const auto found = pendingModify_.find(name);
    const timeval hold{0, kModifyHoldMs * 1000};
    if (found != pendingModify_.end()) {
      event_add(found->second->timer, &hold);
      return;
    }
    auto pending = std::make_unique<PendingModify>();
    pending->name = name;
    pending->watch = this;
    pending->timer = evtimer_new(base_, OnHoldExpired, pending.get());
    if (!pending->timer || evtimer_add(pending->timer, &hold) != 0) {
      if (pending->timer) event_free(pending->timer);
      CFileWatch::OnEvent(kind, name);
      return;
    }
    pendingModify_.emplace(name, std::move(pending));
    return;
  }
  if (kind == FileEvent::Error) {
    while (!pendingModify_.empty()) DeliverPending(pendingModify_.begin()->first);
  } else if (pendingModify_.count(name)) {
    DeliverPending(name);
  }
  CFileWatch::OnEvent(kind, name);
}

void EvNotifyWatch::DeliverPending(const std::string& name) {
  const auto found = pendingModify_.find(name);
  if (found == pendingModify_.end()) return;
  const std::string held = found->second->name;
  event_free(found->second->timer);
  pendingModify_.erase(found);
  CFileWatch::OnEvent(FileEvent::Modified, held);
}

void EvNotifyWatch::DropPending() {
  for (auto& [name, pending] : pendingModify_) event_free(pending->timer);
  pendingModify_.clear();
}

void EvNotifyWatch::OnHoldExpired(int, short, void* self) {
  auto* pending = static_cast<PendingModify*>(self);
  Guarded("Directory watch", [pending] { pending->watch->DeliverPending(pending->name); });
}

void EvNotifyWatch::Fail() {
  if (stopped_) return;
  if (engine_ && id_ != 0) {
    for (const auto& [prefix, descriptor] : descriptors_) engine_->RemoveDirectory(descriptor, id_);
  }
  descriptors_.clear();
  rootDescriptor_ = -1;
  OnEvent(FileEvent::Error, std::string());
  stopped_ = true;
  DropPending();
}

void EvNotifyWatch::ScheduleFailure() {
  if (!base_) {
    stopped_ = true;
    return;
  }
  failureNotice_ = evtimer_new(base_, OnFailureNotice, this);
  if (failureNotice_) event_active(failureNotice_, EV_TIMEOUT, 1);
}

void EvNotifyWatch::OnFailureNotice(int, short, void* self) {
  Guarded("Directory watch", [self] { static_cast<EvNotifyWatch*>(self)->Fail(); });
}

}  // namespace brelvox::services
