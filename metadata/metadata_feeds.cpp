// Placeholder until the network feeds land: both sources report that they are
// not available.
#include "metadata/metadata_source_sink.h"

namespace brelvox {

std::unique_ptr<IMetadataSource> StartTcpServerSource(IMetadataSourceSink& sink, const MetadataSettings&) {
  sink.SetSourceError("TCP Server source not available");
  return nullptr;
}

std::unique_ptr<IMetadataSource> StartUrlSource(IMetadataSourceSink& sink, const MetadataSettings&) {
  sink.SetSourceError("URL source not available");
  return nullptr;
}

}  // namespace brelvox
