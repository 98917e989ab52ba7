#include "metadata/script_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/credentials.h"
#include "core/log.h"
#include "services/event_services.h"
#include "services/fd_watch.h"
#include "services/loop_objects.h"

extern char** environ;

namespace brelvox {
namespace {

namespace channel = script_channel;

constexpr char kRunnerName[] = "brelvox-script-runner";
constexpr int kSocketBufferBytes = 1 << 20;

std::string TimeLimitText() {
  char text[64];
  std::snprintf(text, sizeof text, "script run time limit exceeded (%d ms)", CMetadataParser::kRunLimitMs);
  return text;
}

bool IsLoad(char request) { return request == channel::kSetScript || request == channel::kConnected; }

}  // namespace

void RelogScriptRecord(int32_t severity, std::string_view message) { BVX_LOG(severity) << message; }

std::filesystem::path CScriptHost::RunnerPath(const std::filesystem::path& library) {
  std::error_code error;
  if (!library.empty()) {
    std::filesystem::path beside = library.parent_path() / kRunnerName;
    if (std::filesystem::is_regular_file(beside, error)) return beside;
  }
#ifdef BRELVOX_SCRIPT_RUNNER_PATH
  return BRELVOX_SCRIPT_RUNNER_PATH;
#else
  return {};
#endif
}

CScriptHost::CScriptHost(PublishFunction publish) : publish_(std::move(publish)) {}

CScriptHost::~CScriptHost() { Stop(); }

void CScriptHost::SetServices(services::CEventServices* services, std::filesystem::path runner) {
  Stop();
  retired_.clear();
  services_ = services;
  runner_ = std::move(runner);
  killTimer_ = services ? services->NewTimer([this] { OnRunnerLost(TimeLimitText()); }, false) : nullptr;
}

void CScriptHost::SetScriptText(std::string text) {
  Stop();
  retired_.clear();
  script_ = std::move(text);
  status_.state = MetadataParserState::kReady;
  status_.unhandledText.clear();
  status_.flushPending = false;
  status_.buffered = 0;
}

void CScriptHost::ClearScript() {
  Stop();
  retired_.clear();
  script_.reset();
  status_.state = MetadataParserState::kNone;
  status_.unhandledText.clear();
  status_.flushPending = false;
  status_.buffered = 0;
}

void CScriptHost::OnEvent(SourceEvent event, std::string_view data) {
  retired_.clear();
  switch (event) {
    case SourceConnected:
      connection_ = std::string(data);
      dropWarned_ = false;
      if (!script_ || !services_) return;
      if (pid_ < 0) {
        if (!Spawn()) return;
        Send(channel::kSetScript, *script_);
      }
      Send(channel::kConnected, data);
      return;
    case SourceClosed:
      connection_.reset();
      if (pid_ >= 0) Send(channel::kClosed, {});
      return;
    case SourceData: break;
    default: return;
  }
  // Behind a pending load the runner judges the data by that load's outcome:
  // the state held here is still the lost runner's.
  const bool loadPending = std::any_of(pending_.begin(), pending_.end(), IsLoad);
  if (pid_ < 0 || (status_.state != MetadataParserState::kReady && !loadPending)) return;
  if (queued_.size() - queuedStart_ + data.size() > kMaxQueuedBytes) {
    const std::string message =
        "Metadata: script busy in " + std::to_string(queued_.size() - queuedStart_ + data.size()) + " bytes, dropped";
    if (!dropWarned_) {
      BVX_LOG(kWarn) << message;
      dropWarned_ = true;
    }
    status_.unhandledText = message;
    return;
  }
  Send(channel::kData, data);
}

void CScriptHost::ClearInput() {
  status_.flushPending = false;
  status_.buffered = 0;
  if (pid_ >= 0) Send(channel::kClear, {});
}

bool CScriptHost::Spawn() {
  const std::filesystem::path& path = runner_;
  // Without a runner no input is parsed: the script counts as failed until a
  // later connection starts one.
  auto failed = [this] {
    status_.state = MetadataParserState::kFailed;
    status_.lastError = std::string("can not start ") + kRunnerName;
    return false;
  };
  int pair[2];
  if (path.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    BVX_LOG(kError) << "Metadata parser: can not start " << kRunnerName;
    return failed();
  }
  // The runner's standard output goes nowhere (airhost's carries audio in
  // raw mode), its signals are not blocked as this thread's may be (an
  // ignored one, as SIGHUP under nohup, stays ignored), it is in a process
  // group of its own (a terminal's Ctrl-C or a signal to airhost's group
  // reaches airhost alone, whose stop ends the runner), and its environment
  // holds no credential.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> kept;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (!IsCredentialKey(text.substr(0, text.find('=')))) kept.emplace_back(text);
  }
  std::vector<char*> environment;
  for (std::string& entry : kept) environment.push_back(entry.data());
  environment.push_back(nullptr);
  const log::Logger* logger = log::GetLogger(log::kDefaultLogger);
  const std::string level = std::to_string(logger ? logger->Level() : kInfo);
  const std::string program = path.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(level.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pair[1]);
  if (spawned != 0) {
    close(pair[0]);
    BVX_LOG(kError) << "Metadata parser: can not start " << program;
    return failed();
  }
  pid_ = pid;
  socket_ = pair[0];
  fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
  setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  readWatch_ = std::make_unique<services::CFdWatch>(services_->Base(), socket_, services::CFdWatch::kReadable,
                                                    [this] { OnReadable(); });
  ++starts_;
  return true;
}

void CScriptHost::Stop() {
  if (killTimer_) killTimer_->Cancel();
  pending_.clear();
  replayAnswers_ = 0;
  queued_.clear();
  queuedStart_ = 0;
  reader_ = channel::FrameReader();
  for (std::unique_ptr<services::CFdWatch>* watch : {&readWatch_, &writeWatch_}) {
    if (!*watch) continue;
    (*watch)->Stop();
    retired_.push_back(std::move(*watch));
  }
  if (pid_ >= 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
}

void CScriptHost::Send(char type, std::string_view payload) {
  channel::AppendFrame(queued_, type, payload);
  pending_.push_back(type);
  if (pending_.size() == 1) ArmKill();
  WriteQueued();
}

void CScriptHost::ArmKill() {
  if (killTimer_) killTimer_->Start(kKillMs);
}

void CScriptHost::WriteQueued() {
  while (queuedStart_ < queued_.size()) {
    const ssize_t written =
        send(socket_, queued_.data() + queuedStart_, queued_.size() - queuedStart_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // full; a lost runner shows on the read side
    queuedStart_ += static_cast<size_t>(written);
  }
  if (queuedStart_ == queued_.size()) {
    queued_.clear();
    queuedStart_ = 0;
  } else if (queuedStart_ > (size_t{1} << 20)) {
    queued_.erase(0, queuedStart_);
    queuedStart_ = 0;
  }
  UpdateWriteWatch();
}

void CScriptHost::UpdateWriteWatch() {
  const bool waiting = queuedStart_ < queued_.size();
  if (waiting && !writeWatch_) {
    writeWatch_ = std::make_unique<services::CFdWatch>(services_->Base(), socket_, services::CFdWatch::kWritable,
                                                       [this] { WriteQueued(); });
  } else if (!waiting && writeWatch_) {
    writeWatch_->Stop();
    retired_.push_back(std::move(writeWatch_));
  }
}

void CScriptHost::OnReadable() {
  char chunk[65536];
  bool lost = false;
  for (;;) {
    const ssize_t got = recv(socket_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      reader_.Append(std::string_view(chunk, static_cast<size_t>(got)));
      if (static_cast<size_t>(got) < sizeof chunk) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    lost = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  char type = 0;
  std::string_view payload;
  while (pid_ >= 0 && reader_.Next(type, payload)) OnAnswer(type, payload);
  if (pid_ >= 0 && reader_.broken()) {
    OnRunnerLost("script runner answer above " + std::to_string(channel::kMaxFrameBytes) + " bytes");
  } else if (pid_ >= 0 && lost) {
    OnRunnerLost(TimeLimitText());
  }
}

void CScriptHost::OnAnswer(char type, std::string_view payload) {
  switch (type) {
    case channel::kSong: publish_(std::string(payload)); return;
    case channel::kLog:
      if (!payload.empty()) RelogScriptRecord(static_cast<unsigned char>(payload[0]), payload.substr(1));
      return;
    case channel::kDone:
    case channel::kFlushed: break;
    default: return;
  }
  std::optional<channel::Status> status = channel::DecodeStatus(payload);
  if (!status) return;
  if (replayAnswers_ > 0 && type == channel::kDone) {
    // A new runner's set-up keeps the report of the input its predecessor lost.
    --replayAnswers_;
    if (status->lastError.empty()) status->lastError = status_.lastError;
    if (status->unhandledText.empty()) status->unhandledText = status_.unhandledText;
  }
  status_ = std::move(*status);
  if (type != channel::kDone || pending_.empty()) return;
  pending_.pop_front();
  if (pending_.empty()) {
    if (killTimer_) killTimer_->Cancel();
  } else {
    ArmKill();
  }
}

void CScriptHost::OnRunnerLost(const std::string& text) {
  const bool loading = !pending_.empty() && IsLoad(pending_.front());
  Stop();
  status_.flushPending = false;
  status_.buffered = 0;
  status_.lastError = text;
  if (loading) {
    BVX_LOG(kError) << "LUA: " << text;
    status_.state = MetadataParserState::kFailed;
    return;
  }
  BVX_LOG(kWarn) << "LUA: input not handled: " << text;
  status_.unhandledText = text;
  if (!script_ || !connection_ || !services_ || !Spawn()) return;
  replayAnswers_ = 2;
  Send(channel::kSetScript, *script_);
  Send(channel::kConnected, *connection_);
}

}  // namespace brelvox
