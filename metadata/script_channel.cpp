#include "metadata/script_channel.h"

namespace brelvox::script_channel {
namespace {

void AppendU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t ReadU32(std::string_view bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return value;
}

}  // namespace

void AppendFrame(std::string& out, char type, std::string_view payload) {
  AppendU32(out, static_cast<uint32_t>(payload.size() + 1));
  out.push_back(type);
  out.append(payload);
}

std::string EncodeStatus(const Status& status) {
  std::string out;
  out.push_back(static_cast<char>(status.state));
  out.push_back(status.flushPending ? 1 : 0);
  AppendU32(out, status.buffered);
  AppendU32(out, static_cast<uint32_t>(status.lastError.size()));
  out += status.lastError;
  out += status.unhandledText;
  return out;
}

std::optional<Status> DecodeStatus(std::string_view payload) {
  if (payload.size() < 10) return std::nullopt;
  Status status;
  status.state = static_cast<MetadataParserState>(static_cast<unsigned char>(payload[0]));
  status.flushPending = payload[1] != 0;
  status.buffered = ReadU32(payload.substr(2));
  const uint32_t errorBytes = ReadU32(payload.substr(6));
  if (errorBytes > payload.size() - 10) return std::nullopt;
  status.lastError = payload.substr(10, errorBytes);
  status.unhandledText = payload.substr(10 + errorBytes);
  return status;
}

bool FrameReader::Next(char& type, std::string_view& payload) {
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  if (broken_ || rest.size() < 4) return false;
  const uint32_t length = ReadU32(rest);
  if (length == 0 || length > kMaxFrameBytes) {
    broken_ = true;
    return false;
  }
  if (rest.size() < 4 + size_t{length}) return false;
  type = rest[4];
  payload = rest.substr(5, length - 1);
  start_ += 4 + length;
  return true;
}

}  // namespace brelvox::script_channel
