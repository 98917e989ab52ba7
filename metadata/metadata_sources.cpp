// The source side of a chain's metadata module: applying the metadata
// settings, starting and stopping the source, and the input dispatcher that
// cuts what the sources deliver into what the parser engine is fed.
#include <cmath>
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "metadata/metadata_module.h"
#include "metadata/text_decoding.h"
#include "services/event_services.h"
#include "services/loop_objects.h"

namespace brelvox {
namespace {

constexpr int kFlushMs = 200;
// Documents up to this size are tried at every closing character.
constexpr size_t kEagerDocumentBytes = 64 * 1024;

bool SameNumber(double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

// The framing of the loaded script, read under the parser's lock.
InputFraming FramingOf(CMetadataParser& parser) {
  std::lock_guard lock(parser.lock());
  return parser.framing();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

}  // namespace

const CParameters& MetadataModule::Options() const {
  static const CParameters empty;
  return instance != nullptr ? instance->Options() : empty;
}

void MetadataModule::StopSources() {
  // A new token first: what the old source reports while it is taken down
  // finds its token gone.
  sourceToken_ = std::make_shared<const int>(0);
  flushTimer_.reset();
  source_.reset();
}

void MetadataModule::SetSourceError(const std::string& text) {
  metadataStatus->status = kMetadataError;
  metadataStatus->error = true;
  metadataStatus->source_error = text;
  flushTimer_.reset();
  receiveBuffer.clear();
}

void MetadataModule::SetSourceRunning() {
  metadataStatus->status = kMetadataRunning;
  metadataStatus->error = false;
  metadataStatus->source_error.clear();
}

void MetadataModule::ApplySourceSettings(MetadataSettings& applied, bool enabled) {
  const MetadataSettings previous = applied;
  applied = *metadataSettings;
  if (!enabled) applied.on = false;
  if (noUi) return;

  if (!applied.set_known_scripts.empty()) {
    std::string text = LoadMetadataScriptText(parser, applied.set_known_scripts);
    if (!text.empty()) {
      applied.script = text;
      metadataSettings->script = std::move(text);
    }
  }
  metadataSettings->set_known_scripts.clear();

  if (applied.on != previous.on || applied.script != previous.script) {
    parser.ClearScript();
    if (!applied.on) {
      scriptSet = false;
      metadataStatus->script_error.clear();
      metadataStatus->status = kMetadataOff;
      {
        std::lock_guard lock(documentMutex);
        metadataDocument.reset();
      }
      PublishScriptDocument({});
      StopSources();
      restartPending = true;
      return;
    }
    parser.SetScriptText(applied.script);
    scriptSet = true;
    restartPending = true;
  } else {
    if (!scriptSet) {
      StopSources();
      restartPending = true;
      return;
    }
    const bool unchanged = applied.metamode == previous.metamode && applied.path == previous.path &&
                           applied.port == previous.port && SameNumber(applied.polltime, previous.polltime) &&
                           applied.user == previous.user && applied.password == previous.password;
    if (unchanged && !restartPending) return;
  }

  StopSources();
  // Without services the settings are only recorded; SetContext asks for the
  // application that starts them.
  if (!servicesContext) return;
  if (!previous.on) {
    metadataStatus->source_error = "not configured";
    metadataStatus->script_error = "not configured";
    metadataStatus->status = kMetadataError;
  }
  switch (applied.metamode) {
    case 1: source_ = StartFileSource(*this, applied); break;
    case 2: source_ = StartUrlSource(*this, applied); break;
    case 0: source_ = StartTcpServerSource(*this, applied); break;
    default: break;
  }
  restartPending = false;
}

bool MetadataModule::FeedDecoded(bool moreMayCome) {
  return parser.Feed(DecodeTextToUtf8(receiveBuffer), moreMayCome);
}

void MetadataModule::OnSourceEvent(SourceEvent event, std::string_view data, std::string_view text) {
  if (event == SourceFailed) {
    SetSourceError(std::string(text));
    return;
  }
  SetSourceRunning();
  switch (event) {
    case SourceConnected:
      flushTimer_.reset();
      receiveBuffer.clear();
      overflowWarned = false;
      parser.Load(data);
      return;
    case SourceClosed:
      flushTimer_.reset();
      FeedFinal();
      parser.Disconnect();
      return;
    case SourceData: break;
    default: return;
  }
  if (parser.state() != MetadataParserState::kReady) {
    receiveBuffer.clear();
    return;
  }
  const InputFraming framing = FramingOf(parser);
  if (framing == InputFraming::kDocuments) {
    FeedDocuments(data);
  } else if (framing == InputFraming::kLines) {
    FeedLines(data);
  } else if (receiveBuffer.empty()) {
    parser.Feed(data, false);
  } else {
    receiveBuffer.append(data);
    parser.Feed(receiveBuffer, false);
    receiveBuffer.clear();
  }
}

// What is left of a connection, fed once and final.
void MetadataModule::FeedFinal() {
  if (parser.state() != MetadataParserState::kReady || receiveBuffer.empty()) {
    receiveBuffer.clear();
    return;
  }
  const InputFraming framing = FramingOf(parser);
  if (framing == InputFraming::kDocuments) {
    parser.MarkSongUnsent();
    if (FeedDecoded(false) && !parser.songSent() && FirstMetadataElement(parser)) parser.BuildSongText();
  } else {
    parser.Feed(receiveBuffer, false);
  }
  receiveBuffer.clear();
}

// Every try parses the whole buffer. Beyond kEagerDocumentBytes a buffer is
// tried again only once it has doubled since its last incomplete try, so a
// stream that never completes costs linear time, not quadratic; the flush or
// the close still feeds whatever is left.
void MetadataModule::FeedDocuments(std::string_view data) {
  if (receiveBuffer.empty()) documentTrySize = 0;
  receiveBuffer.append(data);
  parser.MarkSongUnsent();
  size_t last = receiveBuffer.size();
  while (last > 0 && IsBlank(receiveBuffer[last - 1])) --last;
  const bool tryNow = receiveBuffer.size() <= kEagerDocumentBytes || receiveBuffer.size() >= 2 * documentTrySize;
  if (last > 0 && tryNow) {
    const char closing = receiveBuffer[last - 1];
    if (closing == '}' || closing == ']' || closing == '>') {
      if (FeedDecoded(true)) {
        receiveBuffer.clear();
        if (!parser.songSent() && FirstMetadataElement(parser)) parser.BuildSongText();
        flushTimer_.reset();
        return;
      }
      documentTrySize = receiveBuffer.size();
    }
  }
  if (receiveBuffer.size() > kMetadataMaxBytes) {
    DropBuffer("no complete document");
    return;
  }
  ArmFlush();
}

// Lines may be cut anywhere: what ends in a line end is fed without that
// line end, the rest waits for more data, the flush or the close.
void MetadataModule::FeedLines(std::string_view data) {
  receiveBuffer.append(data);
  const size_t end = receiveBuffer.find_last_of("\r\n");
  if (end == std::string::npos) {
    if (receiveBuffer.size() > kMetadataMaxBytes) {
      DropBuffer("no complete line");
      return;
    }
    ArmFlush();
    return;
  }
  size_t cut = end;
  if (receiveBuffer[end] == '\n' && end > 0 && receiveBuffer[end - 1] == '\r') --cut;
  std::string lines = receiveBuffer.substr(0, cut);
  receiveBuffer.erase(0, end + 1);
  if (receiveBuffer.empty()) flushTimer_.reset();
  else ArmFlush();
  parser.Feed(lines, false);
}

void MetadataModule::DropBuffer(const char* what) {
  const std::string message =
      std::string("Metadata: ") + what + " in " + std::to_string(receiveBuffer.size()) + " bytes, dropped";
  if (!overflowWarned) {
    BVX_LOG(kWarn) << message;
    overflowWarned = true;
  }
  parser.SetUnhandledText(message);
  receiveBuffer.clear();
  flushTimer_.reset();
}

void MetadataModule::ArmFlush() {
  if (!flushTimer_) {
    flushTimer_ = servicesContext->NewTimer(GuardedBy(SourceToken(), [this] { OnFlush(); }), false);
  }
  flushTimer_->Start(kFlushMs);
}

void MetadataModule::OnFlush() {
  // The timer lives until this call ends.
  std::shared_ptr<services::CLoopTimer> expired = std::move(flushTimer_);
  FeedFinal();
}

}  // namespace brelvox
