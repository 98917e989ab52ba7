// No allocation and no free on the audio thread through the C interface:
// chunks directly, planar, through the queue in every format, and the
// refused calls that log through the ring.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "brelvoxa.h"
#include "tests/capi/capi_fixture.h"
#include "tests/support/audio_thread_allocations.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

TEST(AllocationFreeAudio, CInterface) {
  test::LogCapture capture;
  test::InstanceHandle instance = test::MakeInstance(48, {{"LOG_HEADER", "[alloc]"}});
  ASSERT_TRUE(instance);
  brelvoxa_instance* handle = instance.get();
  for (const char* id : {"FM", "DMPX", "MPX"}) ASSERT_EQ(brelvoxa_ActivateAuxiliaryAudioID(handle, id), 0);
  float* in = brelvoxa_GetBufferIn(handle);
  float* out = brelvoxa_GetBufferOut(handle);
  const float* inPlanes[2] = {in, in + 256};
  float* outPlanes[2] = {out, out + 256};
  std::vector<uint8_t> packet(700 * 8), fetched(700 * 8);
  std::mt19937 random(3);
  std::uniform_int_distribution<uint32_t> frames(1, 700);
  std::uniform_int_distribution<int32_t> format(1, 8);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(random() & 0x3f);

  test::MarkAudioThread(true);
  ::operator delete(::operator new(16));
  test::MarkAudioThread(false);
  ASSERT_EQ(test::AudioThreadAllocations(), 1);
  test::ResetAudioThreadCounts();

  // A tenth of the rounds under the sanitizers, where the chain runs dozens of
  // times slower.
  const int rounds = int(test::FullOrSanitized(4000, 400));
  test::MarkAudioThread(true);
  for (int k = 0; k < rounds; ++k) {
    for (int i = 0; i < 96; ++i) in[i] = 0.4f * std::sin(0.05f * float(k * 48 + i));
    if (k % 2 == 0)
      brelvoxa_ProcessAudio(handle, nullptr, nullptr);
    else
      brelvoxa_ProcessAudio_Planar(handle, inPlanes, outPlanes);
    const int32_t f = format(random);
    uint32_t left = frames(random);
    const uint32_t offered = left;
    const size_t frameBytes = 2 * size_t(brelvoxa_GetBytesFromFormat(f));
    while (left > 0) {
      left = brelvoxa_AddAudio(handle, packet.data() + (offered - left) * frameBytes, left, f);
      if (left > 0) brelvoxa_GetAudio(handle, fetched.data(), 700, format(random));
    }
    brelvoxa_GetAudio(handle, fetched.data(), frames(random), format(random));
    if (k % 100 == 0) {
      brelvoxa_AddPadAudio(handle);
      brelvoxa_AddAudio(handle, packet.data(), 10, 9);  // refused, logged through the ring
      brelvoxa_ProcessAudio(handle, in + 1, nullptr);   // refused, logged through the ring
    }
  }
  test::MarkAudioThread(false);
  EXPECT_EQ(test::AudioThreadAllocations(), 0);
  EXPECT_EQ(test::AudioThreadFrees(), 0);
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kError, "brelvoxa_AddAudio with invalid format 9"), rounds / 100);
}

}  // namespace
}  // namespace brelvox
