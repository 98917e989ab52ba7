// The update loop's side of a source's parser script: the script and its
// input dispatcher run in a runner process (brelvox-script-runner, beside the
// library), so that no script, not even one long library call, stalls the
// loop. Source events go to the runner without blocking; songs, log records
// and the engine's status come back and are read as the socket becomes
// readable. A request that has not finished within the run-time limit ends
// the runner; the input it was handling is reported as not handled and a new
// runner takes the next input of the same connection.
#pragma once

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/metadata_source_sink.h"
#include "metadata/script_channel.h"

namespace brelvox {

namespace services {
class CEventServices;
class CFdWatch;
class CLoopTimer;
}  // namespace services

class CScriptHost {
 public:
  using PublishFunction = std::function<void(const std::string&)>;
  // Bytes of requests waiting for the runner; data beyond is dropped.
  static constexpr size_t kMaxQueuedBytes = kMetadataMaxBytes;
  // After this long without an answer to a request the loop ends the runner
  // itself (the runner's own alarm comes first).
  static constexpr int kKillMs = CMetadataParser::kRunLimitMs + 1000;

  explicit CScriptHost(PublishFunction publish);
  ~CScriptHost();
  CScriptHost(const CScriptHost&) = delete;
  CScriptHost& operator=(const CScriptHost&) = delete;

  // The loop's services and the runner program; null ends the runner.
  void SetServices(services::CEventServices* services, std::filesystem::path runner = {});
  // The script for the next connection (the runner restarts with it), or
  // none.
  void SetScriptText(std::string text);
  void ClearScript();
  // A source event other than SourceFailed.
  void OnEvent(SourceEvent event, std::string_view data);
  // Forgets the input the dispatcher holds.
  void ClearInput();

  // The engine's state, last error, unhandled text and the dispatcher's
  // flush and buffer, as of the runner's last answer.
  const script_channel::Status& status() const { return status_; }
  // Requests sent and not yet answered.
  bool Busy() const { return !pending_.empty(); }
  // Runners started so far.
  int Starts() const { return starts_; }

  // The runner program: beside the library at that path, else the build
  // tree's.
  static std::filesystem::path RunnerPath(const std::filesystem::path& library);

 private:
  bool Spawn();
  void Stop();
  void Send(char type, std::string_view payload);
  void WriteQueued();
  void OnReadable();
  void OnAnswer(char type, std::string_view payload);
  // The runner ended or is ended: reports the text as the error of what it
  // was doing and starts anew for the current connection.
  void OnRunnerLost(const std::string& text);
  void UpdateWriteWatch();
  void ArmKill();

  PublishFunction publish_;
  services::CEventServices* services_ = nullptr;
  std::filesystem::path runner_;
  std::optional<std::string> script_;
  std::optional<std::string> connection_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string queued_;
  size_t queuedStart_ = 0;  // bytes of queued_ already sent
  // Answers still to come for the set-up of a runner that replaced a lost one.
  int replayAnswers_ = 0;
  script_channel::FrameReader reader_;
  std::unique_ptr<services::CFdWatch> readWatch_;
  std::unique_ptr<services::CFdWatch> writeWatch_;
  // Watches released inside their own action, freed at the next start.
  std::vector<std::unique_ptr<services::CFdWatch>> retired_;
  std::shared_ptr<services::CLoopTimer> killTimer_;
  std::deque<char> pending_;
  script_channel::Status status_;
  bool dropWarned_ = false;
  int starts_ = 0;
};

// Logs a record of a runner again on the loop. Script output comes already
// rate-limited per script line by the engine in the runner.
void RelogScriptRecord(int32_t severity, std::string_view message);

}  // namespace brelvox
