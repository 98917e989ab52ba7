// Whole-file reads that do not block the update thread: a worker thread of the
// services reads 16 KiB blocks (pread, or libsmbclient for share paths), one
// block in flight per request, and the update thread takes each finished
// block and queues the next. The content, or an error text, reaches the
// completion callback once, on the update thread.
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

struct _SMBCCTX;
struct _SMBCFILE;

namespace brelvox::services {

class CEventServices;
class CLoopEvent;

using FileReadCompletion = std::function<void(bool ok, const std::string& content, const std::string& error)>;

inline constexpr size_t kFileReadBlock = 16384;
// The longest content a read delivers.
inline constexpr uint64_t kFileReadMaxBytes = 2147483646;

// The share log-on of one read request: a libsmbclient context of its own
// that answers the server with the user's name and password, or logs on as
// guest for an empty user. Every libsmbclient call runs under ShareLock().
// Impersonation only counts nesting: the credentials belong to the context,
// not to the calling thread.
class CShareCredentials {
 public:
  CShareCredentials() = default;
  CShareCredentials(const CShareCredentials&) = delete;
  CShareCredentials& operator=(const CShareCredentials&) = delete;
  ~CShareCredentials() { Release(); }

  // user is "name", "DOMAIN\name" or "name@domain". False with the system
  // text in Error() when the context cannot be made.
  bool Logon(const std::string& user, const std::string& password);
  bool Impersonate(bool enter);
  // Frees the context and forgets the password; false, with Error(), only
  // when the context would not shut down cleanly (it is freed all the same).
  bool Close();
  void Release() { Close(); }

  int Depth() const { return depth_; }
  const std::string& Error() const { return error_; }
  _SMBCCTX* Context() const { return context_; }

 private:
  static void Authenticate(_SMBCCTX* context, const char* server, const char* share, char* workgroup,
                           int workgroupSize, char* user, int userSize, char* password, int passwordSize);

  int depth_ = 0;
  _SMBCCTX* context_ = nullptr;
  std::string domain_;
  std::string user_;
  std::string password_;
  std::string error_;
};

// The one lock of every libsmbclient call in the process.
std::mutex& ShareLock();

// smb://server/share/path for a share path (\\server\share\path,
// //server/share/path, \\?\UNC\server\share\path), every name
// percent-encoded; false for any other path or one without a share name.
bool ShareUrl(const std::string& path, std::string& url);

// One whole-file read.
class COverlappedFileRead {
 public:
  COverlappedFileRead(int fd, void* alignedBuffer, FileReadCompletion callback);
  COverlappedFileRead(const COverlappedFileRead&) = delete;
  COverlappedFileRead& operator=(const COverlappedFileRead&) = delete;
  ~COverlappedFileRead();

  // Reads the share file at url, logged on with user and password on the
  // worker, instead of a descriptor.
  void AttachShare(std::string url, std::string user, std::string password);
  // A content beyond maxBytes fails with text.
  void SetLimit(uint64_t maxBytes, std::string text);

  // Worker side: reads the next block into the target and records the result.
  void ReadBlock();
  // Update-thread side: takes the finished block. True when the file goes on
  // (the next block is to be queued); false when the callback has been called.
  bool OnReadComplete();
  // Update-thread side: ends the read with the error, unread.
  void Fail(const std::string& error) { Finish(false, error); }

 private:
  void Finish(bool ok, const std::string& error);
  void ReadShareBlock(char* target);
  // Holding ShareLock(): the open share file, or nothing.
  void CloseShareFile();

  int fd_;
  void* buffer_;  // unbuffered mode: a 4096-aligned block buffer; else null
  FileReadCompletion callback_;
  uint64_t bytesRead_ = 0;
  std::string content_;
  ssize_t transferred_ = 0;
  int error_ = 0;
  uint64_t maxBytes_ = kFileReadMaxBytes;
  std::string tooLarge_;
  std::string errorText_;  // a failure without an errno
  std::unique_ptr<CShareCredentials> credentials_;
  std::string shareUrl_;
  std::string shareUser_;
  std::string sharePassword_;
  _SMBCFILE* shareFile_ = nullptr;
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
  // (credentials, open, size) call the callback before returning. A share
  // path is read through libsmbclient under the credentials (guest without a
  // user); a local path with a user logs one WARN per reader that the
  // credentials are not used.
  virtual void ReadAsync(const std::string& path, FileReadCompletion callback);
  virtual void SetCredentials(const std::string& userName, const std::string& password);
  // Marks the file as lying on a network share: local reads bypass the cache.
  virtual void SetUnbuffered(bool unbuffered) { unbuffered_ = unbuffered; }
  // Contents beyond maxBytes fail with text.
  void SetSizeLimit(uint64_t maxBytes, std::string text);

 private:
  CEventServices& services_;
  std::string userName_;
  std::string password_;
  bool unbuffered_ = false;
  bool warnedLocalCredentials_ = false;
  uint64_t maxBytes_ = kFileReadMaxBytes;
  std::string tooLarge_;
};

}  // namespace brelvox::services
