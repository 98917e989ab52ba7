// Directory-change watches on inotify. One engine per services object holds
// one non-blocking inotify descriptor, read by a persistent read event on the
// services' event base, so records are decoded and delivered on the update
// thread, one event at a time. A watch targets a directory (optionally with
// its subtree) or a single file; for a single file its directory is watched
// and only records of the file's own name are reported.
//
// Threads: engines and watches are made, used and destroyed on the update
// thread (or before its loop runs).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct event;
struct event_base;

namespace brelvox::services {

enum class FileEvent : int32_t {
  Created = 1,   // a name appeared (added, or the new name of a rename)
  Modified = 2,  // the content of a name changed
  Deleted = 3,   // a name disappeared (removed, or the old name of a rename)
  Error = 4,     // the watch failed and has stopped; the name is empty
};

// The name is relative to the watched directory ("sub/x" inside a subtree).
using FileWatchCallback = std::function<void(FileEvent kind, const std::string& name)>;

// A watch handle; its owner stops the watch by destroying it, never from
// within one of the watch's own callbacks.
class CFileWatch {
 public:
  CFileWatch(std::string target, bool recursive, FileWatchCallback callback)
      : target_(std::move(target)), recursive_(recursive), callback_(std::move(callback)) {}
  CFileWatch(const CFileWatch&) = delete;
  CFileWatch& operator=(const CFileWatch&) = delete;
  virtual ~CFileWatch() = default;

  // Calls the callback when there is one.
  virtual void OnEvent(FileEvent kind, const std::string& name) {
    if (callback_) callback_(kind, name);
  }
  const std::string& Target() const { return target_; }
  bool Recursive() const { return recursive_; }

 protected:
  std::string target_;
  bool recursive_;
  FileWatchCallback callback_;
};

class EvNotifyWatch;

class EvNotifyEngine {
 public:
  EvNotifyEngine() = default;
  EvNotifyEngine(const EvNotifyEngine&) = delete;
  EvNotifyEngine& operator=(const EvNotifyEngine&) = delete;
  ~EvNotifyEngine() { Shutdown(); }

  // Opens the descriptor and its read event on base; true when running (also
  // when it already was). A failure logs WARN "inotify_init1 failed: <text>".
  bool Start(event_base* base);
  // Closes the descriptor; every watch still alive becomes inert, its held
  // events dropped. A no-op when not running.
  void Shutdown();
  bool IsRunning() const { return descriptor_ >= 0; }

 private:
  friend class EvNotifyWatch;
  struct Subscriber {
    uint64_t watch;
    std::string prefix;  // "" for the watch's own directory, else "sub/"
  };

  uint64_t Register(EvNotifyWatch* watch);
  void Unregister(uint64_t id);
  // The inotify watch descriptor of directory for the watch, or -1 with errno.
  int AddDirectory(const std::string& directory, uint64_t id, const std::string& prefix);
  void RemoveDirectory(int descriptor, uint64_t id);
  // The directory is still the one watched under descriptor.
  bool StillWatched(const std::string& directory, int descriptor);
  static void OnReadable(int, short, void* self);
  void ReadRecords();

  int descriptor_ = -1;
  event* readEvent_ = nullptr;
  std::unordered_map<int, std::vector<Subscriber>> subscribers_;
  std::unordered_map<uint64_t, EvNotifyWatch*> watches_;
  uint64_t nextId_ = 1;
};

class EvNotifyWatch final : public CFileWatch {
 public:
  // Watches path (made absolute against the current directory): a
  // directory, or else a single file of its parent directory. A directory
  // the system refuses to watch throws std::system_error with its errno; a
  // watch without a running engine delivers one Error on the loop and
  // nothing more.
  EvNotifyWatch(std::shared_ptr<EvNotifyEngine> engine, event_base* base, std::string path, bool recursive,
                FileWatchCallback callback);
  ~EvNotifyWatch() override;

  // Holds back Modified per name until 300 ms after its last record; a held
  // Modified is delivered before a later event of the same name, and every
  // held one before an Error.
  void OnEvent(FileEvent kind, const std::string& name) override;

  const std::string& Directory() const { return directory_; }
  bool SingleFile() const { return singleFile_; }
  // Names whose Modified is held back.
  size_t PendingModifyCount() const { return pendingModify_.size(); }

  static constexpr int kModifyHoldMs = 300;

 private:
  friend class EvNotifyEngine;
  struct PendingModify {
    event* timer = nullptr;
    std::string name;
    EvNotifyWatch* watch = nullptr;
  };

  // One record of one of the watch's directories.
  void OnRecord(int descriptor, uint32_t mask, const std::string& prefix, const char* name);
  // Adds the directory prefix (relative, "" for the watched one) and, for a
  // subtree, every directory below it; reportFiles reports the files found
  // as Created (a directory that appeared after the watch began).
  bool AddTree(const std::string& prefix, bool reportFiles);
  void RemoveTree(const std::string& prefix);
  // After records were lost: the Error when the watched directory has gone
  // or been replaced, else the subtree's new directories added.
  void AfterOverflow();
  // Subtree watches: adds the directories below prefix that have no live
  // watch descriptor (made while records were lost), without reporting files.
  void AddMissingDirectories(const std::string& prefix);
  // Stops the watch and delivers its Error.
  void Fail();
  void ScheduleFailure();
  void DropPending();
  void Detach();
  void DeliverPending(const std::string& name);
  static void OnHoldExpired(int, short, void* self);
  static void OnFailureNotice(int, short, void* self);

  std::shared_ptr<EvNotifyEngine> engine_;
  event_base* base_;
  std::string directory_;
  std::string fileName_;  // single-file mode: the name reported
  bool singleFile_ = false;
  bool stopped_ = false;
  uint64_t id_ = 0;
  int rootDescriptor_ = -1;
  std::map<std::string, int> descriptors_;  // prefix -> inotify watch descriptor
  std::map<std::string, std::unique_ptr<PendingModify>> pendingModify_;
  event* failureNotice_ = nullptr;
};

}  // namespace brelvox::services
