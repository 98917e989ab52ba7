#include "services/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/text.h"
#include "services/event_services.h"

namespace brelvox::services {
namespace {

const char kTooLarge[] = "File is larger than 2147483646 bytes";

}  // namespace

COverlappedFileRead::COverlappedFileRead(int fd, void* alignedBuffer, FileReadCompletion callback)
    : fd_(fd), buffer_(alignedBuffer), callback_(std::move(callback)) {
  if (!buffer_) content_.resize(kFileReadBlock);  // buffered mode reads into the content
}

COverlappedFileRead::~COverlappedFileRead() {
  if (fd_ >= 0) close(fd_);
  std::free(buffer_);
}

void COverlappedFileRead::ReadBlock() {
  char* target = buffer_ ? static_cast<char*>(buffer_) : content_.data() + bytesRead_;
  ssize_t n;
  do {
    n = pread(fd_, target, kFileReadBlock, static_cast<off_t>(bytesRead_));
  } while (n < 0 && errno == EINTR);
  transferred_ = n;
  error_ = n < 0 ? errno : 0;
}

bool COverlappedFileRead::OnReadComplete() {
  if (error_ != 0) {
    Finish(false, GetWin32ErrorText(static_cast<uint32_t>(error_)));
    return false;
  }
  size_t n = static_cast<size_t>(transferred_);
  if (bytesRead_ + n > kFileReadMaxBytes) {
    Finish(false, kTooLarge);
    return false;
  }
  if (buffer_) content_.append(static_cast<const char*>(buffer_), n);
  bytesRead_ += n;
  content_.resize(bytesRead_);
  if (n < kFileReadBlock) {
    Finish(true, std::string());
    return false;
  }
  if (!buffer_) content_.resize(bytesRead_ + kFileReadBlock);
  return true;
}

void COverlappedFileRead::Finish(bool ok, const std::string& error) {
  if (!ok) content_.clear();
  FileReadCompletion callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) Guarded("File read completion", [&] { callback(ok, content_, error); });
}

CFileReadWorker::~CFileReadWorker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  completed_.reset();
}

void CFileReadWorker::Queue(std::unique_ptr<COverlappedFileRead> request) {
  if (!completed_) completed_ = services_.NewEvent([this] { RunCompletions(); });
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  COverlappedFileRead* raw = request.get();
  requests_.push_back(std::move(request));
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending_.push_back(raw);
  }
  wake_.notify_one();
}

void CFileReadWorker::Loop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    COverlappedFileRead* request = pending_.front();
    pending_.pop_front();
    hold.unlock();
    request->ReadBlock();
    hold.lock();
    done_.push_back(request);
    completed_->Trigger();
  }
}

void CFileReadWorker::RunCompletions() {
  std::deque<COverlappedFileRead*> done;
  {
    std::lock_guard<std::mutex> hold(lock_);
    done.swap(done_);
  }
  for (COverlappedFileRead* request : done) {
    if (request->OnReadComplete()) {
      std::lock_guard<std::mutex> hold(lock_);
      pending_.push_back(request);
      wake_.notify_one();
      continue;
    }
    requests_.remove_if([request](const auto& owned) { return owned.get() == request; });
  }
}

void CAsyncFileReader::SetCredentials(const std::string& userName, const std::string& password) {
  if (&userName != &userName_) userName_ = userName;
  if (&password != &password_) password_ = password;
}

void CAsyncFileReader::ReadAsync(const std::string& path, FileReadCompletion callback) {
  auto fail = [&callback](const std::string& error) {
    if (callback) Guarded("File read completion", [&] { callback(false, std::string(), error); });
  };
  if (!userName_.empty()) return fail("network-share credentials are not supported yet");

  void* buffer = nullptr;
  int fd = -1;
  if (unbuffered_ && posix_memalign(&buffer, 4096, kFileReadBlock) == 0) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (fd < 0 && errno == EINVAL) {  // the file system refuses direct I/O (tmpfs)
      std::free(buffer);
      buffer = nullptr;
    } else if (fd < 0) {
      int error = errno;
      std::free(buffer);
      return fail(GetWin32ErrorText(static_cast<uint32_t>(error)));
    }
  } else {
    buffer = nullptr;
  }
  if (fd < 0) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(GetWin32ErrorText(static_cast<uint32_t>(errno)));
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) > kFileReadMaxBytes) {
    close(fd);
    std::free(buffer);
    return fail(kTooLarge);
  }
  auto request = std::make_unique<COverlappedFileRead>(fd, buffer, std::move(callback));
  services_.ReadWorker().Queue(std::move(request));
}

}  // namespace brelvox::services
