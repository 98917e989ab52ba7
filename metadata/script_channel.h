// The messages between the update loop and the script runner process that
// runs a source's parser script. Each message is one frame: its length (type
// byte and payload) as 4 bytes little-endian, the type byte, the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/metadata_source_sink.h"
#include "metadata/parser_engine.h"

namespace brelvox::script_channel {

// To the runner; each is answered by exactly one kDone.
inline constexpr char kSetScript = 'S';   // payload: the script text
inline constexpr char kConnected = 'C';   // payload: the connection name
inline constexpr char kData = 'D';        // payload: the bytes received
inline constexpr char kClosed = 'E';      // no payload
inline constexpr char kClear = 'X';       // forget the input held; no payload
// From the runner.
inline constexpr char kSong = 'P';        // payload: the song document text
inline constexpr char kLog = 'L';         // payload: severity byte, message
inline constexpr char kDone = 'T';        // payload: a status, after a request
inline constexpr char kFlushed = 'F';     // payload: a status, after a flush

// The largest frame either side accepts: the type byte and the most a
// source hands over in one piece; a song of 1 MiB of values, every character
// escaped, with its markup, fits too.
inline constexpr size_t kMaxFrameBytes = kMetadataMaxBytes + 1;

struct Status {
  MetadataParserState state = MetadataParserState::kNone;
  bool flushPending = false;
  uint32_t buffered = 0;  // bytes the dispatcher holds
  std::string lastError;
  std::string unhandledText;
};

void AppendFrame(std::string& out, char type, std::string_view payload);
std::string EncodeStatus(const Status& status);
std::optional<Status> DecodeStatus(std::string_view payload);

// Cuts frames off the front of a byte stream.
class FrameReader {
 public:
  void Append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame: true with type and payload (valid until the next
  // call); false when none is whole yet. Sets broken on a frame above
  // kMaxFrameBytes.
  bool Next(char& type, std::string_view& payload);
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace brelvox::script_channel
