// Instance life in the host: the chunk size choice, the option map made from
// the settings, the listings logged after creation, the auxiliary output
// chosen, and a creation that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "hosts/airhost/instance_holder.h"
#include "tests/support/log_capture.h"

namespace airhost {
namespace {

using brelvox::test::LogCapture;

// Builds instances from HostSettings and compares what the library and the log then report with
// what the settings asked for. Two table tests call the sizing helpers alone; the others go
// through CreateInstance or the callback from MakeInstanceCallback. This helper reads a key back
// from a holder's option map, with nullopt for a key that has no text. A LogCapture has to exist
// before the creation whose lines it collects.
std::optional<std::string> Option(const InstanceHolder& holder, const char* key) {
  char* value = brelvoxa_GetParameter(holder.optionMap, key);
  if (!value) return std::nullopt;
  // Copied first, because the library's string is released on the next line.
  std::string text = value;
  brelvoxa_FreeParameterValue(value);
  // The map answers "" for an absent key.
  if (text.empty()) return std::nullopt;
  return text;
}

TEST(ChooseChunkFrames, ExactDividerMultipleOrDefault) {
  // 96 is 2 x 48 and 480 is 2 x 240, so a divider is taken; 16 is too small and doubles to 32;
  // 1000 fits neither way and falls back to 64, as 0 does.
  const struct {
    uint32_t frames;
    uint32_t chosen;
    std::vector<std::string> lines;
  } cases[] = {
      {0, 64, {"Using default frames per chunk=64"}},
      {48, 48, {"Selecting processing frames per chunk=48"}},
      {96, 48, {"Selecting processing frames per chunk=48 (direct divider)"}},
      {480, 240, {"Selecting processing frames per chunk=240 (direct divider)"}},
      {16, 32, {"Selecting processing frames per chunk=32 (direct multiple)"}},
      {1000, 64, {"Did not find a good frames per chunk ratio", "Using default frames per chunk=64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    LogCapture capture(brelvox::kInfo);
    EXPECT_EQ(ChooseChunkFrames(c.frames), c.chosen);
    // Compares the complete list, so an extra line or another order fails too.
    EXPECT_EQ(capture.Messages(), c.lines);
  }
}

// The frames of a chunk at the output's rate, then its channels: also for
// rates that are not whole multiples of 48000.
TEST(AuxiliarySamplesPerChunk, FramesAtTheOutputRateTimesChannels) {
  // 64 frames at 96000 Hz become 128, times 2 channels is 256. At 44100 Hz they become 58.8, cut
  // to 58 before the channels are applied: 116, not the 117 that cutting last would give.
  const struct {
    uint32_t frames, rate, channels, samples;
  } cases[] = {{64, 96000, 2, 256}, {64, 192000, 2, 512}, {64, 192000, 1, 256},
               {64, 72000, 2, 192}, {64, 44100, 2, 116}, {64, 24000, 1, 32}, {256, 96000, 2, 1024}};
  for (const auto& c : cases) {
    EXPECT_EQ(AuxiliarySamplesPerChunk(c.frames, c.rate, c.channels), c.samples) << c.rate << " " << c.channels;
  }
}

TEST(CreateInstance, OptionMapFromTheSettings) {
  // A duration of -1 means no -d, so FILE_MODE stays out of the map, while 0 is a real value and
  // is written as "0". The last row has both the flag and an explicit pair for STATE_RO: the pair
  // wins.
  const struct {
    const char* name;
    int32_t duration;
    bool stateReadOnly;
    TextPairs pairs;
    std::optional<std::string> fileMode, stateRo;
  } cases[] = {
      {"-d 0", 0, false, {}, "0", std::nullopt},
      {"no -d", -1, false, {}, std::nullopt, std::nullopt},
      {"test mode default", 10, false, {}, "10", std::nullopt},
      {"-S", -1, true, {}, std::nullopt, "1"},
      {"-a STATE_RO=0 -S", -1, true, {{"STATE_RO", "0"}}, std::nullopt, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostSettings settings;
    settings.duration = c.duration;
    settings.stateReadOnly = c.stateReadOnly;
    settings.optionPairs = c.pairs;
    std::shared_ptr<InstanceHolder> holder = CreateInstance(settings, 0);
    ASSERT_TRUE(holder && holder->instance);
    EXPECT_EQ(Option(*holder, "FILE_MODE"), c.fileMode);
    EXPECT_EQ(Option(*holder, "STATE_RO"), c.stateRo);
    EXPECT_EQ(Option(*holder, "JSON_BIND_ADDRESS"), "127.0.0.1");
    // With 0 as the second argument and no packet size in the settings, the default chunk is used.
    EXPECT_EQ(brelvoxa_GetProcessChunkFrames(holder->instance), 64);
  }
}

TEST(CreateInstance, LogsMaskedSecretsAndTheListings) {
  LogCapture capture(brelvox::kVerb3);
  HostSettings settings;
  // The names differ in case and wording to show that masking ignores case; LOG_HEADER is the
  // control that must stay readable.
  settings.optionPairs = {{"ADMIN_SECRET", "hunter2"}, {"setup_password", "hunter3"}, {"LOG_HEADER", "on air"}};
  settings.metadataPairs = {{"title", "Song"}};
  std::shared_ptr<InstanceHolder> holder = CreateInstance(settings, 0);
  ASSERT_TRUE(holder);
  const std::vector<std::string> lines = capture.Messages();
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("Adding parameter ADMIN_SECRET=****"));
  EXPECT_TRUE(has("Adding parameter setup_password=****"));
  EXPECT_TRUE(has("Adding parameter LOG_HEADER=on air"));
  EXPECT_TRUE(has("Adding metadata title=Song"));
  // Both secrets share this prefix, so one search per line covers them, wherever they might be
  // logged.
  for (const std::string& line : lines) EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
  // The metadata fields: a heading, then "description: name".
  const auto heading = std::find(lines.begin(), lines.end(), "Supported metadata:");
  // Must stop the test here: the iterator arithmetic below is undefined without a heading and four
  // lines after it.
  ASSERT_NE(heading, lines.end());
  // The four fields follow the heading, the song title among them.
  ASSERT_GE(lines.end() - heading, 5);
  EXPECT_NE(std::find(heading + 1, heading + 5, "The title of the current song: title"), heading + 5);
  for (auto line = heading + 1; line != heading + 5; ++line) EXPECT_NE(line->find(": "), std::string::npos) << *line;
  // The auxiliary outputs, each with its buffer.
  EXPECT_TRUE(has("Supported auxiliary outputs:"));
  // The prefixes end at 0x because the buffer's address changes from run to run.
  for (const char* prefix : {" + FM[FM with Preemph] 2-ch @96000Hz ptr=0x",
                             " + DMPX[D-Multiplexed with Preemph] 2-ch @96000Hz ptr=0x",
                             " + MPX[MPX stereo-encoder] 1-ch @192000Hz ptr=0x"}) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }), 1)
        << prefix;
  }
}

TEST(CreateInstance, ChoosesTheRequestedAuxiliaryOutput) {
  // FM: 64 frames double to 128 at 96000 Hz, times 2 channels is 256 samples. MPX: a packet size
  // of 128 sets the chunk, which becomes 512 frames at 192000 Hz with 1 channel. An unknown name
  // still creates the instance but leaves the result without a buffer.
  const struct {
    const char* id;
    uint32_t frames;
    uint32_t samples;
    const char* line;
    const char* pluginOutput;  // a plugin offering an output of this name too
  } cases[] = {
      {"FM", 0, 256, "Using auxiliary audio ouput FM[FM with Preemph]  with 128 frames of 2 channels at 96000Hz",
       nullptr},
      {"MPX", 128, 512, "Using auxiliary audio ouput MPX[MPX stereo-encoder]  with 512 frames of 1 channels at 192000Hz",
       nullptr},
      {"nope", 0, 0, nullptr, nullptr},
      {"fm", 0, 0, nullptr, nullptr},  // the comparison is exact
      // The library binds the first output of a name: airhost takes that one.
      {"FM", 0, 256, "Using auxiliary audio ouput FM[FM with Preemph]  with 128 frames of 2 channels at 96000Hz",
       "FM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    LogCapture capture(brelvox::kVerb);
    AuxiliaryResult result;
    HostSettings settings;
    settings.auxiliary = &result;
    settings.auxiliaryRequested = true;
    settings.auxiliaryId = c.id;
    settings.framesPerOutputPacket = uint16_t(c.frames);
    if (c.pluginOutput)
      settings.optionPairs = {{"TEVORA_PLUGINS", "tp=testplug"}, {"TEVORA_PLUGINS_NODEFAULT", "1"},
                              {"aux", "1"}, {"aux_id", c.pluginOutput}};
    std::shared_ptr<InstanceHolder> holder = CreateInstance(settings, 0);
    ASSERT_TRUE(holder);
    EXPECT_EQ(result.samplesPerChunk, c.samples);
    EXPECT_EQ(result.buffer != nullptr, c.samples != 0);
    EXPECT_EQ(capture.Count(brelvox::kVerb, "Using auxiliary audio ouput"), c.line ? 1 : 0);
    // Without a chosen output there is no buffer to look into.
    if (!c.line) continue;
    EXPECT_EQ(capture.Count(brelvox::kVerb, c.line), 1);
    // The instance fills the buffer at every chunk from now on.
    const uint32_t frames = uint32_t(brelvoxa_GetProcessChunkFrames(holder->instance));
    float* in = brelvoxa_GetBufferIn(holder->instance);
    // 200 chunks of 64 frames are 12800 frames, about 0.27 s at 48 kHz, so a signal that comes out
    // only after a delay still counts. The input is interleaved stereo, hence 2 * frames values.
    for (uint32_t chunk = 0; chunk < 200; ++chunk) {
      for (uint32_t i = 0; i < 2 * frames; ++i) in[i] = 0.5f;
      brelvoxa_ProcessAudio(holder->instance, in, brelvoxa_GetBufferOut(holder->instance));
    }
    // Read while holder is still in scope, since the instance writes to this buffer.
    EXPECT_TRUE(std::any_of(result.buffer, result.buffer + result.samplesPerChunk, [](float x) { return x != 0.0f; }));
  }
}

TEST(CreateInstance, AFailedCreationLeavesNothing) {
  LogCapture capture(brelvox::kInfo);
  HostSettings settings;
  settings.storageDirectory = "/nonexistent/airhost/state";
  // Failure is a null holder, not a holder with a null instance, so callers can test the pointer
  // alone.
  EXPECT_EQ(CreateInstance(settings, 0), nullptr);
  EXPECT_EQ(capture.Count(brelvox::kFatal, "Error creating the process, aborting"), 1);
}

// Every call of the callback builds a complete new instance from its own
// copy of the settings.
TEST(MakeInstanceCallback, KeepsItsOwnSettings) {
  HostSettings settings;
  settings.duration = 7;
  InstanceCallback callback = MakeInstanceCallback(settings);
  // Changed after the callback was made: FILE_MODE must still read "7" below, which fails if the
  // callback refers to the caller's settings.
  settings.duration = 9;
  std::shared_ptr<InstanceHolder> first = callback(48);
  ASSERT_TRUE(first);
  EXPECT_EQ(Option(*first, "FILE_MODE"), "7");
  EXPECT_EQ(brelvoxa_GetProcessChunkFrames(first->instance), 48);
  // Gives up the first holder before asking for the second, so the test does not keep two at once.
  first.reset();
  std::shared_ptr<InstanceHolder> second = callback(256);
  ASSERT_TRUE(second);
  EXPECT_EQ(brelvoxa_GetProcessChunkFrames(second->instance), 256);
}

}  // namespace
}  // namespace airhost
