// Placeholder until the file source lands: it reports that it is not
// available, and the script directory is not watched.
#include "metadata/metadata_source_sink.h"

#include "services/file_watch.h"

namespace brelvox {

std::unique_ptr<IMetadataSource> StartFileSource(IMetadataSourceSink& sink, const MetadataSettings&) {
  sink.SetSourceError("File source not available");
  return nullptr;
}

std::shared_ptr<services::CFileWatch> WatchMetadataScripts(IMetadataSourceSink&, const std::string&) {
  return nullptr;
}

}  // namespace brelvox
