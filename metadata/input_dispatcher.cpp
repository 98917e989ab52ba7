// The input dispatcher of a metadata source.
#include "metadata/input_dispatcher.h"

#include <string>

#include "core/log.h"
#include "metadata/text_decoding.h"

namespace brelvox {
namespace {

// Documents up to this size are tried at every closing character.
constexpr size_t kEagerDocumentBytes = 64 * 1024;

// The framing of the loaded script, read under the parser's lock.
InputFraming FramingOf(CMetadataParser& parser) {
  std::lock_guard lock(parser.lock());
  return parser.framing();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

}  // namespace

void CInputDispatcher::Clear() {
  armFlush_(false);
  receiveBuffer.clear();
  endedInCr_ = false;
}

void CInputDispatcher::OnFlush() { FeedFinal(); }

// Zero bytes after a document's last byte end it (some senders terminate
// each document so): when the document holds none, they are left out of the
// decoding, which would take their zero bytes for UTF-16 or UTF-32.
bool CInputDispatcher::FeedDecoded(bool moreMayCome) {
  std::string_view bytes = receiveBuffer;
  size_t last = bytes.size();
  while (last > 0 && IsBlank(bytes[last - 1])) --last;
  if (bytes.find('\0', last) != std::string_view::npos && bytes.substr(0, last).find('\0') == std::string_view::npos)
    bytes = bytes.substr(0, last);
  return parser_.Feed(DecodeTextToUtf8(bytes), moreMayCome);
}

void CInputDispatcher::OnEvent(SourceEvent event, std::string_view data) {
  switch (event) {
    case SourceConnected:
      armFlush_(false);
      receiveBuffer.clear();
      endedInCr_ = false;
      overflowWarned = false;
      parser_.Load(data);
      return;
    case SourceClosed:
      armFlush_(false);
      endedInCr_ = false;
      FeedFinal();
      parser_.Disconnect();
      return;
    case SourceData: break;
    default: return;
  }
  if (parser_.state() != MetadataParserState::kReady) {
    receiveBuffer.clear();
    return;
  }
  const InputFraming framing = FramingOf(parser_);
  if (framing == InputFraming::kDocuments) {
    FeedDocuments(data);
  } else if (framing == InputFraming::kLines) {
    FeedLines(data);
  } else if (receiveBuffer.empty()) {
    parser_.Feed(data, false);
  } else {
    receiveBuffer.append(data);
    parser_.Feed(receiveBuffer, false);
    receiveBuffer.clear();
  }
}

// What is left of a connection, fed once and final.
void CInputDispatcher::FeedFinal() {
  if (parser_.state() != MetadataParserState::kReady || receiveBuffer.empty()) {
    receiveBuffer.clear();
    return;
  }
  const InputFraming framing = FramingOf(parser_);
  if (framing == InputFraming::kDocuments) {
    parser_.MarkSongUnsent();
    if (FeedDecoded(false) && !parser_.songSent() && FirstMetadataElement(parser_)) parser_.BuildSongText();
  } else {
    parser_.Feed(receiveBuffer, false);
  }
  receiveBuffer.clear();
}

// Every try parses the whole buffer. Beyond kEagerDocumentBytes a buffer is
// tried again only once it has doubled since its last incomplete try, so a
// stream that never completes costs linear time, not quadratic; the flush or
// the close still feeds whatever is left.
void CInputDispatcher::FeedDocuments(std::string_view data) {
  if (receiveBuffer.empty()) documentTrySize = 0;
  receiveBuffer.append(data);
  parser_.MarkSongUnsent();
  size_t last = receiveBuffer.size();
  while (last > 0 && IsBlank(receiveBuffer[last - 1])) --last;
  const bool tryNow = receiveBuffer.size() <= kEagerDocumentBytes || receiveBuffer.size() >= 2 * documentTrySize;
  if (last > 0 && tryNow) {
    const char closing = receiveBuffer[last - 1];
    if (closing == '}' || closing == ']' || closing == '>') {
      if (FeedDecoded(true)) {
        receiveBuffer.clear();
        if (!parser_.songSent() && FirstMetadataElement(parser_)) parser_.BuildSongText();
        armFlush_(false);
        return;
      }
      documentTrySize = receiveBuffer.size();
    }
  }
  if (receiveBuffer.size() > kMetadataMaxBytes) {
    DropBuffer("no complete document");
    return;
  }
  armFlush_(true);
}

// Lines may be cut anywhere: what ends in a line end is fed without that
// line end, the rest waits for more data, the flush or the close.
void CInputDispatcher::FeedLines(std::string_view data) {
  if (endedInCr_ && receiveBuffer.empty() && !data.empty() && data.front() == '\n') data.remove_prefix(1);
  endedInCr_ = false;
  if (data.empty()) return;
  // What the buffer held has no line end (it was cut after the last one):
  // only the new bytes are searched, so that a long line costs linear time.
  const size_t found = data.find_last_of("\r\n");
  receiveBuffer.append(data);
  const size_t end = found == std::string_view::npos ? std::string::npos : receiveBuffer.size() - data.size() + found;
  if (end == std::string::npos) {
    if (receiveBuffer.size() > kMetadataMaxBytes) {
      DropBuffer("no complete line");
      return;
    }
    armFlush_(true);
    return;
  }
  size_t cut = end;
  if (receiveBuffer[end] == '\n' && end > 0 && receiveBuffer[end - 1] == '\r') --cut;
  std::string lines = receiveBuffer.substr(0, cut);
  endedInCr_ = receiveBuffer[end] == '\r' && end + 1 == receiveBuffer.size();
  receiveBuffer.erase(0, end + 1);
  if (receiveBuffer.empty()) armFlush_(false);
  else armFlush_(true);
  parser_.Feed(lines, false);
}

void CInputDispatcher::DropBuffer(const char* what) {
  const std::string message =
      std::string("Metadata: ") + what + " in " + std::to_string(receiveBuffer.size()) + " bytes, dropped";
  if (!overflowWarned) {
    BVX_LOG(kWarn) << message;
    overflowWarned = true;
  }
  parser_.SetUnhandledText(message);
  receiveBuffer.clear();
  armFlush_(false);
}

}  // namespace brelvox
