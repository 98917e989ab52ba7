#include "metadata/metadata_file_source.h"

#include <cmath>
#include <exception>
#include <filesystem>

#include "core/log.h"
#include "core/network_path.h"
#include "services/event_services.h"
#include "services/file_reader.h"
#include "services/file_watch.h"
#include "services/loop_objects.h"

namespace brelvox {
namespace {

const char kTooLarge[] = "Metadata file larger than 16777216 bytes";
static_assert(kMetadataMaxBytes == 16777216);

}  // namespace

int MetadataPollPeriodMs(double polltime) {
  if (!(polltime >= 0.1)) polltime = 0.1;  // also NaN
  const double ms = std::trunc(polltime * 1000.0);
  return ms >= 2147483647.0 ? 2147483647 : static_cast<int>(ms);
}

CMetadataFileSource::CMetadataFileSource(IMetadataSourceSink& sink, std::string path, double polltime,
                                         bool networkShare, const std::string& user, const std::string& password)
    : sink_(sink), path_(std::move(path)), periodMs_(MetadataPollPeriodMs(polltime)) {
  reader_ = sink_.Services().NewFileReader();
  reader_->SetCredentials(user, password);
  reader_->SetUnbuffered(networkShare);
  reader_->SetSizeLimit(kMetadataMaxBytes, kTooLarge);
  if (networkShare) {
    BVX_LOG(kVerb) << "Metadata file on a network share, poll mode";
    StartPolling();
    return;
  }
  try {
    StartWatching();
  } catch (const std::exception&) {
    StartPolling();
  }
}

CMetadataFileSource::~CMetadataFileSource() {
  pollTimer_.reset();
  shareTimer_.reset();
  watch_.reset();
  reader_.reset();
}

void CMetadataFileSource::StartWatching() {
  watch_ = sink_.Services().WatchFile(path_, false, GuardedBy(sink_.SourceToken(), [this](int kind, const std::string&) {
                                        OnFileEvent(kind);
                                      }));
  if (!watch_) return StartPolling();
  Reload();
  shareTimer_ = sink_.Services().NewTimer(GuardedBy(sink_.SourceToken(), [this] { CheckShare(); }), true);
  shareTimer_->Start(periodMs_);
}

void CMetadataFileSource::StartPolling() {
  pollMode_ = true;
  // A slow share must not queue readings: a tick finding one still running
  // is skipped.
  pollTimer_ = sink_.Services().NewTimer(GuardedBy(sink_.SourceToken(),
                                                   [this] {
                                                     if (readsInFlight_ == 0) Reload();
                                                   }),
                                         true);
  Reload();
  pollTimer_->Start(periodMs_);
}

void CMetadataFileSource::OnFileEvent(int kind) {
  switch (static_cast<services::FileEvent>(kind)) {
    case services::FileEvent::Created:
    case services::FileEvent::Modified:
      Reload();
      break;
    case services::FileEvent::Deleted:
      sink_.SetSourceError("File not present");
      break;
    case services::FileEvent::Error:
      BVX_LOG(kVerb) << "Failed to watch file " << path_ << " trying poll mode";
      StartPolling();
      break;
    default:
      break;
  }
}

void CMetadataFileSource::CheckShare() {
  if (pollMode_ || !IsNetworkPath(path_)) return;
  BVX_LOG(kInfo) << "Metadata file now on a network share, poll mode";
  watch_.reset();
  reader_->SetUnbuffered(true);
  StartPolling();
}

void CMetadataFileSource::Reload() {
  ++readsInFlight_;
  reader_->ReadAsync(path_, GuardedBy(sink_.SourceToken(),
                                      [this](bool ok, const std::string& content, const std::string& error) {
                                        OnRead(ok, content, error);
                                      }));
}

void CMetadataFileSource::OnRead(bool ok, const std::string& content, const std::string& error) {
  if (readsInFlight_ > 0) --readsInFlight_;
  if (!ok) {
    sink_.SetSourceError(error);
    return;
  }
  sink_.OnSourceEvent(SourceConnected, path_, {});
  sink_.OnSourceEvent(SourceData, content, {});
  sink_.OnSourceEvent(SourceClosed, {}, {});
}

std::unique_ptr<IMetadataSource> StartFileSource(IMetadataSourceSink& sink, const MetadataSettings& settings) {
  const std::string& path = settings.path;
  if (path.starts_with("smb://") || path.starts_with("smbs://")) {
    sink.SetSourceError("smb:// is not supported: give the share as \\\\server\\share\\file");
    return nullptr;
  }
  bool networkShare = IsSharePath(path);
  if (!networkShare) {
    if (path.empty() || path[0] != '/') {
      sink.SetSourceError("Bad file path");
      return nullptr;
    }
    networkShare = IsNetworkPath(path);
  }
  return std::make_unique<CMetadataFileSource>(sink, path, settings.polltime, networkShare, settings.user,
                                               settings.password);
}

std::shared_ptr<services::CFileWatch> WatchMetadataScripts(IMetadataSourceSink& sink, const std::string& directory) {
  auto onEvent = [&sink, directory](int kind, const std::string& file) {
    const auto event = static_cast<services::FileEvent>(kind);
    if (event == services::FileEvent::Error) {
      sink.ScriptDirectoryFailed();
      BVX_LOG(kWarn) << "Can not parse metadata script directory " << directory;
      return;
    }
    const std::filesystem::path name(file);
    if (name.extension() != ".lua") return;
    const std::string script = name.stem().string();
    switch (event) {
      case services::FileEvent::Created:
        BVX_LOG(kVerb3) << "New metadata script " << script;
        sink.RescanScripts(directory);
        break;
      case services::FileEvent::Deleted:
        BVX_LOG(kVerb3) << "Deleted metadata script " << script;
        sink.RescanScripts(directory);
        break;
      case services::FileEvent::Modified:
        BVX_LOG(kVerb3) << "Modified metadata script " << script;
        break;
      default:
        break;
    }
  };
  // The watch outlives source restarts, which renew the source token: the
  // module releases it before it goes.
  return sink.Services().WatchFile(directory, false, std::move(onEvent));
}

}  // namespace brelvox
