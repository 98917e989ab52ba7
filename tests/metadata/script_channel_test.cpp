#include "metadata/script_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brelvox::script_channel {
namespace {

using Frames = std::vector<std::pair<char, std::string>>;

// Frames come out whole however the stream is cut; a length above the bound
// breaks the reader.
TEST(ScriptChannelTest, FramesSurviveAnyCut) {
  const Frames sent = {{kData, "abc"}, {kClosed, ""}, {kSong, std::string(70000, 's')}, {kData, std::string("\0x", 2)}};
  std::string stream;
  for (const auto& [type, payload] : sent) AppendFrame(stream, type, payload);
  for (size_t cut : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    SCOPED_TRACE(cut);
    FrameReader reader;
    Frames got;
    for (size_t at = 0; at < stream.size(); at += cut) {
      reader.Append(std::string_view(stream).substr(at, cut));
      char type = 0;
      std::string_view payload;
      while (reader.Next(type, payload)) got.emplace_back(type, std::string(payload));
    }
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(reader.broken());
  }
  {
    // The most input a source hands over goes to the runner as one frame.
    FrameReader reader;
    std::string largest;
    AppendFrame(largest, kData, std::string(kMetadataMaxBytes, 'd'));
    reader.Append(largest);
    char type = 0;
    std::string_view payload;
    ASSERT_TRUE(reader.Next(type, payload));
    EXPECT_EQ(type, kData);
    EXPECT_EQ(payload.size(), kMetadataMaxBytes);
    EXPECT_FALSE(reader.broken());
  }
  FrameReader reader;
  std::string huge;
  AppendFrame(huge, kSong, std::string(kMaxFrameBytes, 'x'));
  reader.Append(huge.substr(0, 8));
  char type = 0;
  std::string_view payload;
  EXPECT_FALSE(reader.Next(type, payload));
  EXPECT_TRUE(reader.broken());
}

TEST(ScriptChannelTest, StatusRoundTrip) {
  Status status{MetadataParserState::kFailed, true, 1234, "2: boom", "not handled: \x01\x02"};
  std::optional<Status> back = DecodeStatus(EncodeStatus(status));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->state, status.state);
  EXPECT_EQ(back->flushPending, true);
  EXPECT_EQ(back->buffered, 1234u);
  EXPECT_EQ(back->lastError, status.lastError);
  EXPECT_EQ(back->unhandledText, status.unhandledText);
  EXPECT_FALSE(DecodeStatus(EncodeStatus(status).substr(0, 12))) << "an error text cut short";
}

}  // namespace
}  // namespace brelvox::script_channel
