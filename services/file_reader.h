// Whole-file reads that do not block the update thread: a worker thread of the
// services reads 16 KiB blocks with pread, one block in flight per request,
// and the update thread takes each finished block and queues the next. The
// content, or an error text, reaches the completion callback once, on the
// update thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

namespace brelvox::services {

class CEventServices;
class CLoopEvent;

using FileReadCompletion = std::function<void(bool ok, const std::string& content, const std::string& error)>;

inline constexpr size_t kFileReadBlock = 16384;
// The longest content a read delivers.
inline constexpr uint64_t kFileReadMaxBytes = 2147483646;

// One whole-file read.
class COverlappedFileRead {
 public:
  COverlappedFileRead(int fd, void* alignedBuffer, FileReadCompletion callback);
  COverlappedFileRead(const COverlappedFileRead&) = delete;
  COverlappedFileRead& operator=(const COverlappedFileRead&) = delete;
  ~COverlappedFileRead();

  // Worker side: reads the next block into the target and records the result.
  void ReadBlock();
  // Update-thread side: takes the finished block. True when the file goes on
  // (the next block is to be queued); false when the callback has been called.
  bool OnReadComplete();

 private:
  void Finish(bool ok, const std::string& error);

  int fd_;
  void* buffer_;  // unbuffered mode: a 4096-aligned block buffer; else null
  FileReadCompletion callback_;
  uint64_t bytesRead_ = 0;
  std::string content_;
  ssize_t transferred_ = 0;
  int error_ = 0;
};

// The read worker of one services object. Start, Queue and RunCompletions
// belong to the update thread; the destructor joins the worker and drops the
// reads still in flight without calling their callbacks.
class CFileReadWorker {
 public:
  explicit CFileReadWorker(CEventServices& services) : services_(services) {}
  ~CFileReadWorker();

  void Queue(std::unique_ptr<COverlappedFileRead> request);
  // Hands every finished block to its request.
  void RunCompletions();

 private:
  void Loop();

  CEventServices& services_;
  std::shared_ptr<CLoopEvent> completed_;
  std::list<std::unique_ptr<COverlappedFileRead>> requests_;  // update thread only
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<COverlappedFileRead*> pending_;
  std::deque<COverlappedFileRead*> done_;
  bool stopping_ = false;
  std::thread thread_;
};

// The reader the services hand out.
class CAsyncFileReader {
 public:
  explicit CAsyncFileReader(CEventServices& services) : services_(services) {}
  virtual ~CAsyncFileReader() = default;
  // Starts a read of the whole file and returns at once. Failures to start
  // (credentials, open, size) call the callback before returning.
  virtual void ReadAsync(const std::string& path, FileReadCompletion callback);
  virtual void SetCredentials(const std::string& userName, const std::string& password);
  virtual void SetUnbuffered(bool unbuffered) { unbuffered_ = unbuffered; }

 private:
  CEventServices& services_;
  std::string userName_;
  std::string password_;
  bool unbuffered_ = false;
};

}  // namespace brelvox::services
