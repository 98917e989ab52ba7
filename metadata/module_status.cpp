// The status read-out of the metadata module: the rds status and the metadata
// status.
#include <string>

#include "metadata/metadata_module.h"
#include "rds/rds_status.h"

namespace brelvox {

void MetadataModule::ReadStatus() {
  ReadRdsStatus(*rds_settings, staged_settings, status_snapshot, *rds_status);
  UpdateMetadataStatus(staged_settings.applied_metadata_settings);
}

void MetadataModule::UpdateMetadataStatus(const MetadataSettings& applied) {
  MetadataStatus& status = *metadataStatus;
  if (noUi) {
    status.show = status.show_path = status.show_port = status.show_poll = status.show_user = false;
    status.has_known_scripts = false;
    if (hostMetadataSeen) {
      status.status = kMetadataAutomatic;
      status.show_title = true;
    } else {
      status.show_title = false;
    }
    status.error_string.clear();
    status.error = false;
  } else {
    status.show = status.show_title = true;
    switch (applied.metamode) {
      case 1:
        status.show_path = true, status.show_port = false, status.show_poll = PollMode(), status.show_user = true;
        break;
      case 2:
        status.show_path = true, status.show_port = false, status.show_poll = true, status.show_user = true;
        break;
      case 0:
        status.show_path = false, status.show_port = true, status.show_poll = false, status.show_user = false;
        break;
      default: break;
    }
    if (applied.on) {
      const script_channel::Status& script = scriptHost.status();
      if (script.state != MetadataParserState::kReady) {
        status.script_error = script.lastError;
        status.status = kMetadataError;
      } else {
        const std::string& unhandled = script.unhandledText;
        status.script_error = unhandled.empty() ? std::string() : "Last data not handled: " + unhandled;
      }
    } else {
      status.script_error.clear();
    }
    if (!applied.on) {
      status.error_string.clear();
      status.error = false;
    } else if (!status.source_error.empty()) {
      status.error_string = status.source_error;
      status.error = true;
    } else if (!status.script_error.empty()) {
      status.error_string = status.script_error;
      status.error = true;
    } else {
      status.error_string.clear();
      status.error = false;
    }
  }

  const MetadataDocumentRef document = Document();
  if (document && (noUi || (!status.error && status.status != kMetadataOff))) {
    std::string text;
    status.has_title = FindMetadataValue(*document, "title", text) && !text.empty();
    if (status.has_title) status.title = text;
    text.clear();
    status.has_artist = FindMetadataValue(*document, "artist", text) && !text.empty();
    if (status.has_artist) status.artist = text;
  } else {
    status.title.clear();
    status.artist.clear();
    status.has_title = status.has_artist = false;
  }
}

}  // namespace brelvox
