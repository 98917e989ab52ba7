// The audio entry points and the queued interface on instances made through
// the C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "core/aligned.h"
#include "tests/capi/capi_fixture.h"
#include "tests/instance/processing_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

using test::InstanceHandle;
using test::MakeInstance;

// A frame's two samples from its index: distinct, exactly representable.
void FillRamp(float* frames, uint32_t count, uint32_t first) {
  // Frame 8192 becomes 0.5 and -0.5. Frame 0 is all zero, so by value it looks the same as a
  // silent pad frame.
  for (uint32_t i = 0; i < count; ++i) {
    frames[2 * i] = float(first + i) * 0x1p-14f;
    frames[2 * i + 1] = -float(first + i) * 0x1p-14f;
  }
}

TEST(AudioEntry, GeometryAndBuffers) {
  const int32_t* sizes = brelvoxa_GetPossibleChunkSizeInFrames();
  std::vector<int32_t> read;
  // The list ends with a zero, which is stored before the loop stops so that the comparison covers
  // the terminator too.
  for (const int32_t* size = sizes;; ++size) {
    read.push_back(*size);
    if (*size == 0) break;
  }
  EXPECT_EQ(read, (std::vector<int32_t>{32, 48, 64, 128, 240, 256, 0}));
  EXPECT_EQ(brelvoxa_GetChunkSizeInFrames(), 64);
  EXPECT_EQ(brelvoxa_GetSampleRate(), 48000);
  EXPECT_EQ(brelvoxa_GetChannelCount(), 2);
  EXPECT_EQ(brelvoxa_GetAudioInputCount(), 1);
  EXPECT_EQ(brelvoxa_GetAudioOutputCount(), 1);

  // A chunk size of 0 selects the default, the 64 frames checked above.
  InstanceHandle instance = MakeInstance(0);
  ASSERT_TRUE(instance);
  EXPECT_EQ(brelvoxa_GetProcessChunkFrames(instance.get()), 64);
  float* in = brelvoxa_GetBufferIn(instance.get());
  float* out = brelvoxa_GetBufferOut(instance.get());
  EXPECT_NE(in, out);
  EXPECT_TRUE(IsAligned64(in) && IsAligned64(out));
  // The pointer difference counts floats, so 512 is 256 stereo frames. The buffers have room for
  // the largest chunk size in the list although this instance runs at 64.
  EXPECT_GE(std::abs(in - out), 512);  // 256 frames each, not overlapping
  EXPECT_EQ(brelvoxa_GetBufferIn(instance.get()), in);
  EXPECT_EQ(brelvoxa_GetBufferOut(instance.get()), out);
  EXPECT_GT(brelvoxa_GetEstimatedDelay(instance.get()), 0);
}

// Null pointers use the instance's buffers; in place equals separate; a
// misaligned pointer leaves the output as it was.
TEST(AudioEntry, PointersOnTheRealChain) {
  constexpr int kFrames = 64;
  // One instance for each way of passing pointers. The chain carries state from chunk to chunk, so
  // outputs can be compared only between instances that have seen the same input from the start.
  InstanceHandle a = MakeInstance(kFrames), b = MakeInstance(kFrames), c = MakeInstance(kFrames);
  ASSERT_TRUE(a && b && c);
  AlignedFloats input(2 * kFrames), separate(2 * kFrames), inPlace(2 * kFrames);
  for (int chunk = 0; chunk < 200; ++chunk) {
    for (int i = 0; i < 2 * kFrames; ++i)
      input.data()[i] = 0.5f * std::sin(0.05f * float(chunk * kFrames + i / 2) + i % 2);
    std::memcpy(brelvoxa_GetBufferIn(a.get()), input.data(), 2 * kFrames * sizeof(float));
    brelvoxa_ProcessAudio(a.get(), nullptr, nullptr);
    brelvoxa_ProcessAudio(b.get(), input.data(), separate.data());
    // Filled again for each chunk, because the in-place call has replaced the input with its
    // output.
    std::memcpy(inPlace.data(), input.data(), 2 * kFrames * sizeof(float));
    brelvoxa_ProcessAudio(c.get(), inPlace.data(), inPlace.data());
    ASSERT_EQ(std::memcmp(brelvoxa_GetBufferOut(a.get()), separate.data(), 2 * kFrames * sizeof(float)), 0) << chunk;
    ASSERT_EQ(std::memcmp(inPlace.data(), separate.data(), 2 * kFrames * sizeof(float)), 0) << chunk;
  }

  // Installed after the normal run, so that the captured messages are those of the two refused
  // calls.
  test::LogCapture capture;
  float* out = brelvoxa_GetBufferOut(a.get());
  std::vector<float> before(out, out + 2 * kFrames);
  // Eight floats are half of the 64-byte alignment. The first call has a bad input and the second
  // a bad output, and either one is enough for refusal.
  brelvoxa_ProcessAudio(a.get(), input.data() + 8, nullptr);  // 32 bytes off
  brelvoxa_ProcessAudio(a.get(), nullptr, separate.data() + 8);
  // The audio entry points log through a ring, so it is flushed before the messages are read.
  test::LogCapture::FlushRing();
  EXPECT_EQ(std::memcmp(out, before.data(), before.size() * sizeof(float)), 0);
  EXPECT_EQ(capture.Messages(), (std::vector<std::string>(2, "brelvoxa_ProcessAudio with unaligned pointers")));
}

// Two instances get the same samples in the two layouts, and their outputs must agree bit for bit
// over 500 chunks, so that a difference in carried state would show as well.
TEST(AudioEntry, PlanarEqualsInterleaved) {
  constexpr int kFrames = 48;
  InstanceHandle a = MakeInstance(kFrames), b = MakeInstance(kFrames);
  ASSERT_TRUE(a && b);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-0.9f, 0.9f);
  AlignedFloats interleavedIn(2 * kFrames), interleavedOut(2 * kFrames);
  std::vector<float> left(kFrames), right(kFrames), outLeft(kFrames), outRight(kFrames);
  const float* planesIn[2] = {left.data(), right.data()};
  float* planesOut[2] = {outLeft.data(), outRight.data()};
  for (int chunk = 0; chunk < 500; ++chunk) {
    for (int i = 0; i < kFrames; ++i) {
      left[i] = interleavedIn.data()[2 * i] = sample(random);
      // The right channel is drawn separately and at half level, so swapped planes cannot pass.
      right[i] = interleavedIn.data()[2 * i + 1] = sample(random) * 0.5f;
    }
    brelvoxa_ProcessAudio(a.get(), interleavedIn.data(), interleavedOut.data());
    brelvoxa_ProcessAudio_Planar(b.get(), planesIn, planesOut);
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(std::memcmp(&outLeft[i], &interleavedOut.data()[2 * i], 4), 0) << chunk << " " << i;
      ASSERT_EQ(std::memcmp(&outRight[i], &interleavedOut.data()[2 * i + 1], 4), 0) << chunk << " " << i;
    }
  }
}

// The main and auxiliary delays in frames at 48000 Hz, rounded up.
TEST(AudioEntry, DelayTable) {
  // Set up before the instance is made, because the chain it offers for adjustment is there only
  // after creation; the check below covers both.
  test::ProcessingHooksScope hooks(true);
  InstanceHandle instance = MakeInstance(64);
  ASSERT_TRUE(instance && hooks.chain);
  // A delay is a fraction of a second: 161/96000 is 80.5 frames at 48000 Hz and gives 81, while
  // 3/44100 is about 3.27 and gives 4. 160/96000 is exactly 80 and must not be raised.
  const struct {
    DelayFraction delay;
    int32_t frames;
  } cases[] = {{{160, 96000}, 80}, {{161, 96000}, 81}, {{4800, 48000}, 4800},
               {{3, 44100}, 4},    {{101, 96000}, 51}, {{101, 44100}, 110}};
  for (const auto& c : cases) {
    hooks.chain->mainDelay = c.delay;
    hooks.chain->fmDelay = c.delay;
    EXPECT_EQ(brelvoxa_GetEstimatedDelay(instance.get()), c.frames) << c.delay.numerator << "/" << c.delay.denominator;
    EXPECT_EQ(brelvoxa_GetAuxiliaryAudioEstimatedDelay(instance.get(), "FM"), c.frames);
    EXPECT_EQ(brelvoxa_GetAuxiliaryAudioEstimatedDelay(instance.get(), nullptr), c.frames);
  }
}

// The queue's edge cases on the copying fixture chain, at two chunk sizes:
// counts, results and that frames come out whole and in order.
TEST(QueuedAudio, EdgeCases) {
  for (uint32_t n : {64u, 256u}) {
    SCOPED_TRACE(n);
    // The meaning of result depends on the kind: for an add it is the frames not taken, for a pad
    // the silent frames put in, for a get the frames delivered.
    struct Step {
      enum Kind { kAdd, kPad, kGet } kind;
      uint32_t frames;    // offered or asked for
      uint32_t result;    // the call's answer
      uint32_t waiting;   // output count afterwards
    };
    // A sixteenth of a chunk keeps the cases in proportion. At 64, adding 48 and then 100 frames
    // makes 148: two chunks come out and 20 frames wait for more input.
    const uint32_t q = n / 16;  // 4 at 64
    // The output ring holds 4096 frames, and input that would complete a chunk is refused while
    // there is no room for the result. At 64 with a full ring, 64 more frames are refused, 32 are
    // kept as half a chunk, and the next 32 are refused. Fetching 64 makes room, and a pad of 32
    // silent frames then completes the waiting half.
    const struct {
      const char* name;
      std::vector<Step> steps;
    } cases[] = {
        {"48 then 100", {{Step::kAdd, 12 * q, 0, 0}, {Step::kAdd, 25 * q, 0, 2 * n}}},
        {"zero frames", {{Step::kAdd, 0, 0, 0}, {Step::kPad, 0, 0, 0}}},
        {"one chunk exactly", {{Step::kAdd, n, 0, n}, {Step::kPad, 0, 0, n}}},
        {"full output ring",
         {{Step::kAdd, 4096, 0, 4096},
          {Step::kAdd, n, n, 4096},
          {Step::kAdd, n / 2, 0, 4096},
          {Step::kAdd, n / 2, n / 2, 4096},
          {Step::kPad, 0, 0, 4096},  // no room: nothing lost, the half chunk stays
          {Step::kGet, n, n, 4096 - n},
          {Step::kPad, 0, n / 2, 4096}}},
        {"8192 offered", {{Step::kAdd, 8192, 4096, 4096}}},
        {"pad", {{Step::kAdd, 5 * q, 0, 0}, {Step::kPad, 0, 11 * q, n}, {Step::kPad, 0, 0, n}}},
        {"get more than waiting", {{Step::kAdd, 2 * n, 0, 2 * n}, {Step::kGet, 5 * n, 2 * n, 0}, {Step::kGet, 5, 0, 0}}},
        {"wraps both rings",
         {{Step::kAdd, 4000, 0, 4000 / n * n},
          {Step::kGet, 3000, 3000, 4000 / n * n - 3000},
          {Step::kAdd, 3 * n + 7, 0, 4000 / n * n - 3000 + 3 * n},
          {Step::kGet, 4096, 4000 / n * n + 3 * n - 3000, 0}}},
    };
    test::ProcessingHooksScope hooks(true);
    // In the wrapping case at 64, 4000 frames give 62 chunks, 3968 frames, and leave 32 over.
    // Fetching 3000 leaves 968. The next 199 frames join the 32 to make three more chunks, so 1160
    // wait for the last fetch.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A new instance for each case, so both rings start empty.
      InstanceHandle instance = MakeInstance(int32_t(n));
      ASSERT_TRUE(instance);
      std::vector<float> payload(2 * 8192 + 16);
      // Positions in the ramp: offered is the index of the next frame to queue, fetched that of
      // the next frame to come out.
      uint32_t offered = 0, fetched = 0;
      for (const Step& step : c.steps) {
        uint32_t result = 0;
        if (step.kind == Step::kAdd) {
          FillRamp(payload.data(), step.frames, offered);
          result = brelvoxa_AddAudio(instance.get(), payload.data(), step.frames, BRELVOXA_FORMAT_F32_LE);
          // Only the frames taken move the position, so refused frames get the same numbers again
          // in the next add.
          offered += step.frames - result;
        } else if (step.kind == Step::kPad) {
          result = brelvoxa_AddPadAudio(instance.get());
          offered += result;  // silent frames, zero in the ramp's place
        } else {
          const float sentinel = 7.0f;
          // The whole buffer is overwritten, so samples left by an earlier step cannot pass for
          // fetched ones.
          std::fill(payload.begin(), payload.end(), sentinel);
          result = brelvoxa_GetAudio(instance.get(), payload.data(), step.frames, BRELVOXA_FORMAT_F32_LE);
          for (uint32_t i = 0; i < result; ++i) {
            const float expected = float(fetched + i) * 0x1p-14f;
            // Frames of a pad are either the ramp or silence.
            if (payload[2 * i] != 0.0f) {
              ASSERT_EQ(payload[2 * i], expected) << i;
              ASSERT_EQ(payload[2 * i + 1], -expected) << i;
            }
          }
          if (result < step.frames) {
            // The first sample after the delivered frames must be untouched, which shows that a
            // short fetch writes no more than it reports.
            EXPECT_EQ(payload[2 * result], sentinel);
          }
          fetched += result;
        }
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(brelvoxa_GetOutputCount(instance.get()), step.waiting);
      }
      EXPECT_EQ(brelvoxa_GetMaxPacketFrame(instance.get()), 4096u);
    }
  }
}

// Refused calls touch neither ring: a null payload and a format outside 1..8.
TEST(QueuedAudio, RefusedCalls) {
  test::ProcessingHooksScope hooks(true);
  InstanceHandle instance = MakeInstance(64);
  ASSERT_TRUE(instance);
  std::vector<uint8_t> payload(100 * 8, 0x11);  // 100 frames of 8 bytes
  // 80 frames give one chunk of output and leave 16 waiting, so a refused call that disturbed
  // either ring would be noticed. The pad of 48 at the end confirms the 16, since 16 + 48 is one
  // chunk.
  ASSERT_EQ(brelvoxa_AddAudio(instance.get(), payload.data(), 80, BRELVOXA_FORMAT_S32_LE), 0u);
  test::LogCapture capture;
  const struct {
    const void* payload;
    int32_t format;
    const char* message;
  } cases[] = {{nullptr, BRELVOXA_FORMAT_S16_LE, "brelvoxa_AddAudio without valid payload buffer"},
               {payload.data(), 0, "brelvoxa_AddAudio with invalid format 0"},
               {payload.data(), 9, "brelvoxa_AddAudio with invalid format 9"}};
  for (const auto& c : cases) {
    capture.Clear();
    // An answer of 100 means that none of the 100 offered frames was taken.
    EXPECT_EQ(brelvoxa_AddAudio(instance.get(), c.payload, 100, c.format), 100u);
    EXPECT_EQ(brelvoxa_GetOutputCount(instance.get()), 64u);
    test::LogCapture::FlushRing();
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message});
  }
  capture.Clear();
  // A known fill, so that the fetch with a bad format can be shown to leave the caller's buffer
  // alone.
  std::vector<uint8_t> out(64 * 8, 0x5a);
  EXPECT_EQ(brelvoxa_GetAudio(instance.get(), nullptr, 10, BRELVOXA_FORMAT_S16_LE), 0u);
  EXPECT_EQ(brelvoxa_GetAudio(instance.get(), out.data(), 10, -1), 0u);
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"brelvoxa_GetAudio without valid payload buffer",
                                                          "brelvoxa_GetAudio with invalid format -1"}));
  EXPECT_EQ(out, std::vector<uint8_t>(64 * 8, 0x5a));
  EXPECT_EQ(brelvoxa_GetOutputCount(instance.get()), 64u);
  // The 16 waiting frames are still there.
  EXPECT_EQ(brelvoxa_AddPadAudio(instance.get()), 48u);
}

// Programme-like audio: the same 30 s through ProcessAudio on one instance
// and through the queue in random packets and formats on another give the
// same bytes after the same conversions.
TEST(QueuedAudio, QueueEqualsDirectProcessing) {
  constexpr uint32_t kFrames = 64;
  // 30 s; one under the sanitizers, where the chain runs dozens of times slower.
  constexpr uint32_t kTotal = 48000 * uint32_t(test::FullOrSanitized(30, 1));
  InstanceHandle direct = MakeInstance(kFrames), queued = MakeInstance(kFrames);
  ASSERT_TRUE(direct && queued);
  std::mt19937 random(2024);
  // Programme: two tones and noise under a slow envelope, at times hot.
  std::vector<float> programme(2 * size_t{kTotal});
  std::normal_distribution<float> noise(0.0f, 0.1f);
  for (uint32_t i = 0; i < kTotal; ++i) {
    const float t = float(i) / 48000.0f;
    const float envelope = 0.3f + 0.7f * std::fabs(std::sin(0.7f * t));
    const float tone = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * t) + 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 3100.0f * t);
    // The tones reach up to 0.8 and the noise comes on top, so peaks can pass full scale and are
    // clipped here.
    programme[2 * i] = std::clamp(envelope * (tone + noise(random)), -1.0f, 1.0f);
    programme[2 * i + 1] = std::clamp(envelope * (0.8f * tone + noise(random)), -1.0f, 1.0f);
  }
  // The input of each frame as the queue sees it: converted to its packet's
  // format and back.
  std::uniform_int_distribution<uint32_t> packetFrames(1, 700);
  std::uniform_int_distribution<int32_t> format(1, 8);
  std::vector<float> directInput(programme.size());
  // Room for the largest packet in the widest format: 700 frames of two 4-byte samples.
  std::vector<uint8_t> pcm(700 * 8);
  AlignedFloats roundTrip(2 * 700), chunkIn(2 * kFrames), chunkOut(2 * kFrames);
  std::vector<float> directOutput;
  directOutput.reserve(programme.size());
  std::vector<uint8_t> fetched, expected;
  // Counts the direct run's frames already compared with fetched ones, not those processed. It is
  // the position in directOutput where the next fetch continues.
  uint32_t directProcessed = 0;
  // Takes one packet from the queue and appends it to fetched, then converts the same stretch of
  // the direct output to the same format and appends that to expected. A fatal check in here
  // leaves only the lambda, so the caller has to ask for it.
  auto fetch = [&](uint32_t frames, int32_t f) {
    const size_t frameBytes = 2 * size_t(brelvoxa_GetBytesFromFormat(f));
    std::vector<uint8_t> packet(frames * frameBytes);
    const uint32_t got = brelvoxa_GetAudio(queued.get(), packet.data(), frames, f);
    fetched.insert(fetched.end(), packet.begin(), packet.begin() + got * frameBytes);
    // The same frames of the direct run, converted the same way.
    ASSERT_LE(2 * (size_t(directProcessed) + got), directOutput.size());
    // The position in directOutput can be any frame, while the converter refuses a misaligned
    // float pointer, so the samples are copied to an aligned buffer first.
    AlignedFloats floats(2 * size_t(got) + 16);
    std::memcpy(floats.data(), directOutput.data() + 2 * size_t(directProcessed), 2 * size_t(got) * sizeof(float));
    std::vector<uint8_t> converted(got * frameBytes);
    // The converters count samples and not frames, hence twice the number.
    brelvoxa_AudioConvertTo(floats.data(), converted.data(), 2 * got, f);
    expected.insert(expected.end(), converted.begin(), converted.end());
    directProcessed += got;
  };
  uint32_t position = 0;
  // Chunk k runs once (k + 1) * 64 frames have arrived. After packets of 100 and 50 frames two
  // chunks are done and 22 frames wait. The direct run goes first in each round, so what the queue
  // delivers already has its counterpart.
  uint32_t directChunks = 0;
  while (position < kTotal) {
    // The last packet is cut so that the input ends exactly at kTotal.
    const uint32_t frames = std::min(packetFrames(random), kTotal - position);
    const int32_t f = format(random);
    AlignedFloats slice(2 * size_t(frames));
    std::memcpy(slice.data(), programme.data() + 2 * size_t(position), 2 * size_t(frames) * sizeof(float));
    brelvoxa_AudioConvertTo(slice.data(), pcm.data(), 2 * frames, f);
    // The direct instance gets the samples after the loss of the packet's format, just as the
    // queue will read them from the same bytes.
    brelvoxa_AudioConvertFrom(pcm.data(), roundTrip.data(), 2 * frames, f);
    std::memcpy(directInput.data() + 2 * size_t(position), roundTrip.data(), 2 * size_t(frames) * sizeof(float));
    // Direct: every chunk completed so far.
    for (; (directChunks + 1) * kFrames <= position + frames; ++directChunks) {
      std::memcpy(chunkIn.data(), directInput.data() + 2 * size_t(directChunks) * kFrames, 2 * kFrames * sizeof(float));
      brelvoxa_ProcessAudio(direct.get(), chunkIn.data(), chunkOut.data());
      directOutput.insert(directOutput.end(), chunkOut.data(), chunkOut.data() + 2 * kFrames);
    }
    // Queued: offer, and fetch in random packets whenever output waits.
    const size_t frameBytes = 2 * size_t(brelvoxa_GetBytesFromFormat(f));
    uint32_t left = frames;
    while (left > 0) {
      const uint8_t* tail = pcm.data() + (frames - left) * frameBytes;
      // The answer is the number of frames refused, which are the end of the packet; the next
      // round offers them again from that point.
      left = brelvoxa_AddAudio(queued.get(), tail, left, f);
      // Refused frames need room in the output ring, so it is emptied before they are offered
      // again. Above 2000 waiting frames it is emptied as well, even when everything was taken.
      if (left > 0 || brelvoxa_GetOutputCount(queued.get()) > 2000) {
        while (brelvoxa_GetOutputCount(queued.get()) > 0) {
          fetch(packetFrames(random), format(random));
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
    position += frames;
  }
  while (brelvoxa_GetOutputCount(queued.get()) > 0) fetch(packetFrames(random), format(random));
  EXPECT_EQ(directProcessed, directOutput.size() / 2);
  // No pad is added, so frames short of a whole chunk would stay in the queue; fewer than 64 may
  // be missing.
  EXPECT_GT(directProcessed, kTotal - kFrames);
  ASSERT_EQ(fetched.size(), expected.size());
  EXPECT_TRUE(fetched == expected);
}

}  // namespace
}  // namespace brelvox
