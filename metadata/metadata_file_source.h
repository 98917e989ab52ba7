// The File source of the metadata input: a local file watched for changes
// (with a share check that switches to polling when the file's file system
// turns out to be a network one), or a file on a share, or one that cannot
// be watched, read every poll period. Every reading goes through the
// services' file reader and reaches the module as one whole connection.
// Update thread only.
#pragma once

#include <memory>
#include <string>

#include "metadata/metadata_source_sink.h"

namespace brelvox {

namespace services {
class CAsyncFileReader;
class CLoopTimer;
}  // namespace services

// The directory of the example scripts beside the library.
inline constexpr char kMetadataScriptDirectoryName[] = "metadata-scripts";

// polltime in seconds, raised to 0.1 s, in whole milliseconds.
int MetadataPollPeriodMs(double polltime);

class CMetadataFileSource final : public IMetadataSource {
 public:
  CMetadataFileSource(IMetadataSourceSink& sink, std::string path, double polltime, bool networkShare,
                      const std::string& user, const std::string& password);
  ~CMetadataFileSource() override;

  bool PollMode() const override { return pollMode_; }
  int PollPeriodMs() const { return periodMs_; }
  bool Watching() const { return watch_ != nullptr; }

 private:
  void StartWatching();
  void StartPolling();
  void OnFileEvent(int kind);
  void CheckShare();
  void Reload();
  void OnRead(bool ok, const std::string& content, const std::string& error);

  IMetadataSourceSink& sink_;
  std::string path_;
  int periodMs_;
  bool pollMode_ = false;
  int readsInFlight_ = 0;
  std::unique_ptr<services::CAsyncFileReader> reader_;
  std::unique_ptr<services::CFileWatch> watch_;
  std::shared_ptr<services::CLoopTimer> shareTimer_;
  std::shared_ptr<services::CLoopTimer> pollTimer_;
};

}  // namespace brelvox
