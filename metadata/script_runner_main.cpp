// brelvox-script-runner: runs one metadata source's parser script and input
// dispatcher for the update loop, which talks to it over the socket on
// descriptor 0 (frames of script_channel.h). Each request gets a wall-clock
// alarm and a CPU-time limit, so that a library call that runs long ends the
// process instead of stalling anything; its memory is bounded as a whole.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "metadata/input_dispatcher.h"
#include "metadata/parser_engine.h"
#include "metadata/script_channel.h"
#include "metadata/text_decoding.h"

namespace brelvox {
namespace {

namespace channel = script_channel;
using Clock = std::chrono::steady_clock;

constexpr int kChannelFd = 0;
// The engine's own limit stops a script loop first, with its position.
constexpr int kAlarmMs = CMetadataParser::kRunLimitMs + 250;
constexpr rlim_t kCpuSecondsPerRequest = 3;
constexpr rlim_t kAddressSpaceBytes = CMetadataParser::kDefaultMemoryCap + (rlim_t{256} << 20);

void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = send(kChannelFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) _exit(0);  // the loop is gone
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void Send(char type, std::string_view payload) {
  std::string frame;
  channel::AppendFrame(frame, type, payload);
  WriteAll(frame);
}

// Log records go to the loop, which logs them again.
class ChannelAppender : public log::IAppender {
 public:
  void write(const log::LogRecord& record) override {
    std::string payload(1, static_cast<char>(record.severity));
    payload.append(record.message);
    Send(channel::kLog, payload);
  }
};

void ArmLimits(bool on) {
  itimerval timer{};
  if (on) {
    timer.it_value.tv_sec = kAlarmMs / 1000;
    timer.it_value.tv_usec = (kAlarmMs % 1000) * 1000;
    rusage usage{};
    rlimit cpu{};
    if (getrusage(RUSAGE_SELF, &usage) == 0 && getrlimit(RLIMIT_CPU, &cpu) == 0) {
      const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
      cpu.rlim_cur = used + kCpuSecondsPerRequest;
      if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
      setrlimit(RLIMIT_CPU, &cpu);
    }
  }
  setitimer(ITIMER_REAL, &timer, nullptr);
}

class Runner {
 public:
  Runner() : dispatcher_(parser_, [this](bool arm) { flushArmed_ = arm, flushAt_ = Clock::now() + kFlush; }) {
    parser_.SetCallbacks([](CMetadataParser&, const std::string& song) { Send(channel::kSong, song); }, nullptr,
                         LogScriptPrint, nullptr, nullptr);
    parser_.SetRdsMode(true);
  }

  int Run() {
    char chunk[65536];
    for (;;) {
      int timeout = -1;
      if (flushArmed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(flushAt_ - Clock::now()).count();
        timeout = left > 0 ? static_cast<int>(left) : 0;
      }
      pollfd entry{kChannelFd, POLLIN, 0};
      const int ready = poll(&entry, 1, timeout);
      if (ready < 0 && errno != EINTR) return 1;
      if (ready == 0 && flushArmed_ && Clock::now() >= flushAt_) {
        flushArmed_ = false;
        Guarded([&] { dispatcher_.OnFlush(); });
        SendStatus(channel::kFlushed);
        continue;
      }
      if (ready <= 0) continue;
      const ssize_t got = recv(kChannelFd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return 0;
      reader_.Append(std::string_view(chunk, static_cast<size_t>(got)));
      char type = 0;
      std::string_view payload;
      while (reader_.Next(type, payload)) {
        Guarded([&] { Handle(type, payload); });
        SendStatus(channel::kDone);
      }
      if (reader_.broken()) return 1;
    }
  }

 private:
  static constexpr auto kFlush = std::chrono::milliseconds(CInputDispatcher::kFlushMs);

  template <class F>
  static void Guarded(F&& work) {
    ArmLimits(true);
    try {
      work();
    } catch (const std::exception& error) {
      BVX_LOG(kError) << "Metadata parser: " << error.what();
    }
    ArmLimits(false);
  }

  void Handle(char type, std::string_view payload) {
    switch (type) {
      case channel::kSetScript: parser_.SetScriptText(std::string(payload)); break;
      case channel::kConnected: dispatcher_.OnEvent(SourceConnected, payload); break;
      case channel::kData: dispatcher_.OnEvent(SourceData, payload); break;
      case channel::kClosed: dispatcher_.OnEvent(SourceClosed, {}); break;
      case channel::kClear: dispatcher_.Clear(); break;
      default: break;
    }
  }

  void SendStatus(char type) {
    channel::Status status;
    status.state = parser_.state();
    status.flushPending = flushArmed_;
    status.buffered = static_cast<uint32_t>(dispatcher_.receiveBuffer.size());
    status.lastError = parser_.LastError();
    status.unhandledText = parser_.UnhandledText();
    Send(type, channel::EncodeStatus(status));
  }

  CMetadataParser parser_;
  CInputDispatcher dispatcher_;
  channel::FrameReader reader_;
  bool flushArmed_ = false;
  Clock::time_point flushAt_{};
};

}  // namespace
}  // namespace brelvox

int main(int argc, char** argv) {
  using namespace brelvox;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers reserve address space far beyond any limit.
  const rlimit memory{kAddressSpaceBytes, kAddressSpaceBytes};
  setrlimit(RLIMIT_AS, &memory);
#endif
  static ChannelAppender appender;
  log::SetLoggerAppender(log::kDefaultLogger, argc > 1 ? std::atoi(argv[1]) : kInfo, &appender);
  Runner runner;
  return runner.Run();
}
