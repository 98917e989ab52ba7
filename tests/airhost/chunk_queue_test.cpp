// The host's audio chunk queue on real instances: regrouping, ring limits, a
// chunk size that shrinks under waiting frames, and equality with direct
// processing in every wire format, without allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "hosts/airhost/audio_chunk_queue.h"
#include "tests/airhost/host_fixture.h"
#include "tests/support/audio_thread_allocations.h"
#include "tests/support/log_capture.h"

namespace airhost {
namespace {

using test::AlignedFloats;
using test::InstanceHandle;
using test::MakeInstance;

// Distinct, exactly representable frames from their index.
std::vector<float> Ramp(uint32_t first, uint32_t count) {
  std::vector<float> frames(2 * size_t{count});
  for (uint32_t i = 0; i < count; ++i) {
    frames[2 * i] = float(first + i) * 0x1p-14f;
    frames[2 * i + 1] = -float(first + i) * 0x1p-12f;
  }
  return frames;
}

// The frames through ProcessAudio on a fresh instance, chunk by chunk; a
// trailing partial chunk is left out.
std::vector<float> ProcessDirectly(const std::vector<float>& input, uint32_t chunk) {
  InstanceHandle instance = MakeInstance(int32_t(chunk));
  EXPECT_TRUE(instance);
  AlignedFloats in(2 * chunk), out(2 * chunk);
  std::vector<float> output;
  for (size_t frame = 0; (frame + chunk) * 2 <= input.size(); frame += chunk) {
    std::memcpy(in.data(), input.data() + 2 * frame, 2 * chunk * sizeof(float));
    brelvoxa_ProcessAudio(instance.get(), in.data(), out.data());
    output.insert(output.end(), out.data(), out.data() + 2 * chunk);
  }
  return output;
}

std::vector<float> Drain(AudioChunkQueue& queue, uint32_t frames) {
  std::vector<float> out(2 * size_t{frames});
  EXPECT_EQ(queue.GetAudio(out.data(), frames, BRELVOXA_FORMAT_F32_LE), frames);
  return out;
}

TEST(AudioChunkQueue, EdgeCases) {
  constexpr uint32_t kChunk = 64;
  struct Step {
    enum Kind { kAdd, kGet } kind;
    uint32_t frames;   // offered or asked for
    uint32_t result;   // untaken, or fetched
    uint32_t output;   // frames waiting for GetAudio afterwards
    uint32_t input;    // frames waiting for a chunk afterwards
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"zero frames", {{Step::kAdd, 0, 0, 0, 0}}},
      {"48, then 100", {{Step::kAdd, 48, 0, 0, 48}, {Step::kAdd, 100, 0, 128, 20}}},
      {"one chunk exactly", {{Step::kAdd, 64, 0, 64, 0}}},
      {"more asked than waiting", {{Step::kAdd, 100, 0, 64, 36}, {Step::kGet, 320, 64, 0, 36}}},
      {"output ring nearly full",
       {{Step::kAdd, 4072, 0, 4032, 40},
        {Step::kAdd, 64, 0, 4096, 40},
        {Step::kAdd, 10, 0, 4096, 50},   // below a chunk: stored
        {Step::kAdd, 30, 30, 4096, 50},  // completes one, no room: nothing taken
        {Step::kGet, 100, 100, 3996, 50},
        {Step::kAdd, 30, 0, 4060, 16}}},
      {"both rings wrap",
       {{Step::kAdd, 4000, 0, 3968, 32},
        {Step::kGet, 3000, 3000, 968, 32},
        {Step::kAdd, 3000, 0, 3976, 24},
        {Step::kGet, 4096, 3976, 0, 24}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceHandle instance = MakeInstance(kChunk);
    ASSERT_TRUE(instance);
    auto queue = std::make_unique<AudioChunkQueue>();
    std::vector<float> taken, fetched;
    for (const Step& step : c.steps) {
      if (step.kind == Step::kAdd) {
        const std::vector<float> packet = Ramp(uint32_t(taken.size() / 2), step.frames);
        EXPECT_EQ(queue->AddAudio(instance.get(), packet.data(), step.frames, BRELVOXA_FORMAT_F32_LE), step.result);
        taken.insert(taken.end(), packet.begin(), packet.end() - 2 * step.result);
      } else {
        std::vector<float> out(2 * size_t{step.frames}, 7.0f);
        EXPECT_EQ(queue->GetAudio(out.data(), step.frames, BRELVOXA_FORMAT_F32_LE), step.result);
        EXPECT_TRUE(std::all_of(out.begin() + 2 * step.result, out.end(), [](float x) { return x == 7.0f; }));
        fetched.insert(fetched.end(), out.begin(), out.begin() + 2 * step.result);
      }
      EXPECT_EQ(queue->OutputFramesAvailable(), step.output);
      EXPECT_EQ(queue->InputFramesWaiting(), step.input);
    }
    const std::vector<float> rest = Drain(*queue, queue->OutputFramesAvailable());
    fetched.insert(fetched.end(), rest.begin(), rest.end());
    EXPECT_EQ(fetched, ProcessDirectly(taken, kChunk));
  }
}

// 200 frames wait from a 256-frame instance when a 64-frame one takes over:
// three chunks come from the ring alone, a fourth from its last 8 frames and
// 56 new ones, and the packet's last 8 frames are stored. Frames left over
// from a larger chunk are no internal error: nothing is logged.
TEST(AudioChunkQueue, ChunkSizeShrinksUnderWaitingFrames) {
  InstanceHandle large = MakeInstance(256), small = MakeInstance(64);
  ASSERT_TRUE(large && small);
  auto queue = std::make_unique<AudioChunkQueue>();
  const std::vector<float> frames = Ramp(0, 264);
  ASSERT_EQ(queue->AddAudio(large.get(), frames.data(), 200, BRELVOXA_FORMAT_F32_LE), 0u);
  ASSERT_EQ(queue->InputFramesWaiting(), 200u);
  brelvox::test::LogCapture capture;
  EXPECT_EQ(queue->AddAudio(small.get(), frames.data() + 400, 64, BRELVOXA_FORMAT_F32_LE), 0u);
  brelvox::test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
  EXPECT_EQ(queue->OutputFramesAvailable(), 256u);
  EXPECT_EQ(queue->InputFramesWaiting(), 8u);
  EXPECT_EQ(Drain(*queue, 256), ProcessDirectly(frames, 64));
}

// Programme-like audio through the queue in random packets and formats
// equals ProcessAudio on the same frames after the same conversions; the
// queue allocates nothing on the way.
TEST(AudioChunkQueue, RandomPacketsEqualDirectProcessing) {
  constexpr uint32_t kChunk = 64;
  constexpr uint32_t kTotal = 48000 * 3;
  std::mt19937 random(26);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> programme(2 * size_t{kTotal});
  for (uint32_t i = 0; i < kTotal; ++i) {
    const float t = float(i) / 48000.0f;
    const float tone = 0.5f * std::sin(1382.3f * t) + 0.3f * std::sin(19478.f * t);
    const float envelope = 0.3f + 0.7f * std::fabs(std::sin(0.7f * t));
    programme[2 * i] = std::clamp(envelope * (tone + noise(random)), -1.0f, 1.0f);
    programme[2 * i + 1] = std::clamp(envelope * (0.8f * tone + noise(random)), -1.0f, 1.0f);
  }
  std::uniform_int_distribution<uint32_t> packetFrames(1, 700);
  std::uniform_int_distribution<int32_t> formats(1, 8);
  // Each packet's wire bytes, and the frames as the queue sees them after
  // the conversion from the wire.
  struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t frames;
    int32_t format;
  };
  std::vector<Packet> packets;
  std::vector<float> seen(programme.size());
  AlignedFloats slice(2 * 700), roundTrip(2 * 700);
  for (uint32_t position = 0; position < kTotal;) {
    const uint32_t frames = std::min(packetFrames(random), kTotal - position);
    const int32_t format = formats(random);
    Packet packet{std::vector<uint8_t>(size_t{frames} * 2 * brelvoxa_GetBytesFromFormat(format)), frames, format};
    std::memcpy(slice.data(), programme.data() + 2 * size_t{position}, 2 * size_t{frames} * sizeof(float));
    brelvoxa_AudioConvertTo(slice.data(), packet.bytes.data(), 2 * frames, format);
    brelvoxa_AudioConvertFrom(packet.bytes.data(), roundTrip.data(), 2 * frames, format);
    std::memcpy(seen.data() + 2 * size_t{position}, roundTrip.data(), 2 * size_t{frames} * sizeof(float));
    packets.push_back(std::move(packet));
    position += frames;
  }
  const std::vector<float> direct = ProcessDirectly(seen, kChunk);

  InstanceHandle instance = MakeInstance(kChunk);
  ASSERT_TRUE(instance);
  auto queue = std::make_unique<AudioChunkQueue>();
  // The fetch plan: packet sizes and formats, made before the counted part.
  std::vector<std::pair<uint32_t, int32_t>> fetches(20000);
  for (auto& fetch : fetches) fetch = {packetFrames(random), formats(random)};
  std::vector<uint8_t> out(size_t{kTotal} * 8 + 700 * 8);
  std::vector<std::pair<size_t, std::pair<uint32_t, int32_t>>> got;  // offset, frames, format
  got.reserve(fetches.size());
  size_t outBytes = 0, nextFetch = 0;
  auto fetch = [&] {
    auto [frames, format] = fetches[nextFetch++ % fetches.size()];
    if (outBytes + size_t{frames} * 8 > out.size()) return false;
    const uint32_t n = queue->GetAudio(out.data() + outBytes, frames, format);
    got.push_back({outBytes, {n, format}});
    outBytes += size_t{n} * 2 * brelvoxa_GetBytesFromFormat(format);
    return true;
  };
  brelvox::test::ResetAudioThreadCounts();
  brelvox::test::MarkAudioThread(true);
  for (const Packet& packet : packets) {
    const size_t frameBytes = packet.bytes.size() / packet.frames;
    uint32_t left = packet.frames;
    while (left > 0) {
      left = queue->AddAudio(instance.get(), packet.bytes.data() + (packet.frames - left) * frameBytes, left, packet.format);
      if (left > 0 || queue->OutputFramesAvailable() > 2000) {
        while (queue->OutputFramesAvailable() > 0) ASSERT_TRUE(fetch());
      }
    }
  }
  while (queue->OutputFramesAvailable() > 0) ASSERT_TRUE(fetch());
  brelvox::test::MarkAudioThread(false);
  EXPECT_EQ(brelvox::test::AudioThreadAllocations(), 0);
  EXPECT_EQ(brelvox::test::AudioThreadFrees(), 0);

  // The direct output, converted packet by packet as fetched.
  size_t frame = 0;
  AlignedFloats floats(2 * 700);
  std::vector<uint8_t> expected(700 * 8);
  for (const auto& [offset, fetched] : got) {
    const auto [frames, format] = fetched;
    ASSERT_LE(2 * (frame + frames), direct.size());
    std::memcpy(floats.data(), direct.data() + 2 * frame, 2 * size_t{frames} * sizeof(float));
    const size_t bytes = size_t{frames} * 2 * brelvoxa_GetBytesFromFormat(format);
    brelvoxa_AudioConvertTo(floats.data(), expected.data(), 2 * frames, format);
    ASSERT_EQ(std::memcmp(out.data() + offset, expected.data(), bytes), 0) << "at frame " << frame;
    frame += frames;
  }
  EXPECT_EQ(2 * frame, direct.size());
  EXPECT_EQ(frame, kTotal / kChunk * kChunk);
}

}  // namespace
}  // namespace airhost
