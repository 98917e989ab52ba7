// The auxiliary output table of an instance: the own outputs, activation by
// name, the chain's bindings, owners that answer for their outputs, and the
// sizing of the buffers.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/aligned.h"
#include "instance/instance_handle.h"
#include "instance/processing.h"
#include "tests/instance/processing_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::LogCapture;

// Builds an instance outside file mode, as the negative second argument selects. The process
// tables are prepared first, before the constructor sets up its processing.
std::unique_ptr<CInstance> MakeInstance(int frames = 64) {
  test::PrepareProcessTables();
  return std::make_unique<CInstance>("aux", -1, CHostParameters(), frames);
}

TEST(AuxOutputs, OwnOutputsOfANewInstance) {
  auto instance = MakeInstance();
  const std::vector<AuxiliaryOutput>& table = instance->Processing().AuxiliaryOutputs();
  struct Expected {
    const char* name;
    const char* description;
    uint32_t rate, channels;
  };
  const Expected expected[] = {{"FM", "FM with Preemph", 96000, 2},
                               {"DMPX", "D-Multiplexed with Preemph", 96000, 2},
                               {"MPX", "MPX stereo-encoder", 192000, 1}};
  ASSERT_EQ(table.size(), 3u);
  // The order of the rows is part of the check: other tests reach FM, DMPX and MPX as table[0],
  // table[1] and table[2].
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    const AuxiliaryOutput& output = table[i];
    EXPECT_EQ(output.name, expected[i].name);
    EXPECT_EQ(output.description, expected[i].description);
    EXPECT_EQ(output.sampleRate, expected[i].rate);
    EXPECT_EQ(output.channels, expected[i].channels);
    EXPECT_EQ(output.active.load(), 0);
    EXPECT_FALSE(instance->Processing().IsAuxiliaryOutputActive(output.name));
    // With no owner behind them, the own outputs are answered for by the flag in their descriptor.
    EXPECT_TRUE(output.owner.expired());
    ASSERT_NE(output.buffer, nullptr);
    EXPECT_TRUE(IsAligned64(output.buffer));
    // The size follows the largest chunk of 256 frames, not the 64 frames of this instance. FM at
    // 96000 Hz gives 256 * 2 * 2 channels = 1024 floats, and MPX at 192000 Hz gives 256 * 4 * 1 =
    // 1024 as well.
    ASSERT_EQ(output.bufferFloats, 1024u);
    for (uint32_t k = 0; k < output.bufferFloats; ++k) ASSERT_EQ(output.buffer[k], 0.0f) << k;
  }
}

TEST(AuxOutputs, ActivationByExactName) {
  auto instance = MakeInstance();
  CCloudProcessing& p = instance->Processing();
  EXPECT_TRUE(p.ActivateAuxiliaryOutput("MPX", true));
  EXPECT_TRUE(p.IsAuxiliaryOutputActive("MPX"));
  EXPECT_TRUE(p.ActivateAuxiliaryOutput("MPX", true));  // twice: still accepted, still on
  EXPECT_TRUE(p.IsAuxiliaryOutputActive("MPX"));
  // Names match by case and by full length, so a wrong case, an empty name and a trailing space
  // all miss. A miss is refused with false and adds nothing that a later query could find.
  for (const char* unknown : {"mpx", "XYZ", "", "MPX "}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(p.ActivateAuxiliaryOutput(unknown, true));
    EXPECT_FALSE(p.IsAuxiliaryOutputActive(unknown));
  }
  EXPECT_FALSE(p.IsAuxiliaryOutputActive("FM"));
  EXPECT_FALSE(p.IsAuxiliaryOutputActive("DMPX"));
  EXPECT_TRUE(p.ActivateAuxiliaryOutput("MPX", false));
  EXPECT_FALSE(p.IsAuxiliaryOutputActive("MPX"));
}

TEST(AuxOutputs, BindingsFollowActivation) {
  auto instance = MakeInstance();
  CCloudProcessing& p = instance->Processing();
  const std::vector<AuxiliaryOutput>& table = p.AuxiliaryOutputs();
  // An Attach call hands out the buffer of an active output and null for an inactive one. The null
  // is how the chain's side learns that there is nothing to write.
  EXPECT_EQ(p.AttachAuxOutputDmpx(), nullptr);
  EXPECT_EQ(p.AttachAuxOutputFm(), nullptr);
  EXPECT_EQ(p.AttachAuxOutputMpx(), nullptr);
  ASSERT_TRUE(p.ActivateAuxiliaryOutput("DMPX", true));
  EXPECT_EQ(p.AttachAuxOutputDmpx(), table[1].buffer);
  EXPECT_EQ(p.AttachAuxOutputFm(), nullptr);

  // The chain takes an output on at its next complete settings pass and
  // writes it with every chunk: 2N frames of two channels for "FM".
  ASSERT_TRUE(p.ActivateAuxiliaryOutput("FM", true));
  float* in = instance->BufferIn();
  for (int i = 0; i < 128; ++i) in[i] = 0.3f * std::sin(0.2f * float(i));
  // FM is already active in the table here, but these chunks run before a settings pass, so its
  // buffer must still hold the zeros it was created with.
  for (int k = 0; k < 50; ++k) p.ProcessAudio(in, instance->BufferOut());
  bool written = false;
  for (uint32_t i = 0; i < table[0].bufferFloats; ++i) written |= table[0].buffer[i] != 0.0f;
  EXPECT_FALSE(written);
  p.ApplyAllSettings();
  for (int k = 0; k < 50; ++k) p.ProcessAudio(in, instance->BufferOut());
  int nonZero = 0;
  // One chunk of 64 frames at 48000 Hz becomes 128 frames at 96000 Hz, which is 256 interleaved
  // floats. Only this front part of the 1024 floats is in use.
  for (uint32_t i = 0; i < 4 * 64; ++i) {
    ASSERT_TRUE(std::isfinite(table[0].buffer[i]));
    nonZero += table[0].buffer[i] != 0.0f;
  }
  EXPECT_GT(nonZero, 64);
  // The 768 floats behind the chunk must stay zero, which shows that the writer goes by the actual
  // frame count and not by the size of the buffer.
  for (uint32_t i = 4 * 64; i < table[0].bufferFloats; ++i) ASSERT_EQ(table[0].buffer[i], 0.0f) << i;
}

// An owner (a plugin) answers for its output while it lives; once it is gone
// the descriptor's own flag answers.
class RecordingOwner : public IAuxiliaryOutputOwner {
 public:
  // Queries are recorded as the bare name and switches with "=on" or "=off", so that one list
  // shows both the kind and the order of the calls. Both methods return the same settable answer.
  bool IsAuxiliaryOutputActive(const std::string& name) override {
    asked.push_back(name);
    return answer;
  }
  bool ActivateAuxiliaryOutput(const std::string& name, bool on) override {
    asked.push_back(name + (on ? "=on" : "=off"));
    return answer;
  }
  bool answer = false;
  std::vector<std::string> asked;
};

// Replaces the own outputs with a single one that belongs to the given owner. It holds the owner
// weakly, so the test decides when the owner dies. The table is built by an explicit call after
// construction, when the override is in effect.
class OwnedOutputs : public CCloudProcessing {
 public:
  explicit OwnedOutputs(std::weak_ptr<IAuxiliaryOutputOwner> owner)
      : CCloudProcessing(false, CParameters()), owner_(std::move(owner)) {}
  std::vector<AuxiliaryOutput> GetAuxiliaryOutputs() override {
    std::vector<AuxiliaryOutput> outputs;
    outputs.emplace_back("PLUG", "plugin output", 96000, 2).owner = owner_;
    return outputs;
  }

 private:
  std::weak_ptr<IAuxiliaryOutputOwner> owner_;
};

TEST(AuxOutputs, LivingOwnerAnswers) {
  auto owner = std::make_shared<RecordingOwner>();
  OwnedOutputs p(owner);
  p.BuildAuxiliaryOutputTable(256, 48000);
  const AuxiliaryOutput& entry = p.AuxiliaryOutputs().at(0);
  EXPECT_FALSE(p.ActivateAuxiliaryOutput("PLUG", true));  // the owner refuses
  EXPECT_EQ(entry.active.load(), 0);                      // the descriptor is left alone
  // The flag in the descriptor is still 0, so the true result below can come only from the owner.
  owner->answer = true;
  EXPECT_TRUE(p.IsAuxiliaryOutputActive("PLUG"));
  // One call reached the owner for the switch and one for the query. Reading the flag directly
  // left no trace in the list.
  EXPECT_EQ(owner->asked, (std::vector<std::string>{"PLUG=on", "PLUG"}));
  // This was the last strong reference, so the weak pointer in the table expires. The untouched
  // flag answers first with off, and the next activation then sets it to 1.
  owner.reset();
  EXPECT_FALSE(p.IsAuxiliaryOutputActive("PLUG"));
  EXPECT_TRUE(p.ActivateAuxiliaryOutput("PLUG", true));
  EXPECT_EQ(entry.active.load(), 1);
}

// Supplies one rate that neither divides 48000 nor is a multiple of it, one that is four times as
// high, and a rate of zero.
class OddOutputs : public CCloudProcessing {
 public:
  OddOutputs() : CCloudProcessing(false, CParameters()) {}
  std::vector<AuxiliaryOutput> GetAuxiliaryOutputs() override {
    std::vector<AuxiliaryOutput> outputs;
    outputs.emplace_back("CD", "44.1 kHz", 44100, 2);
    outputs.emplace_back("WIDE", "192 kHz stereo", 192000, 2);
    outputs.emplace_back("NONE", "no rate", 0, 2);
    return outputs;
  }
};

TEST(AuxOutputs, RateThatDoesNotDivideGetsNoBuffer) {
  LogCapture capture;
  OddOutputs p;
  p.BuildAuxiliaryOutputTable(256, 48000);
  const std::vector<AuxiliaryOutput>& table = p.AuxiliaryOutputs();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].buffer, nullptr);
  ASSERT_NE(table[1].buffer, nullptr);
  // 256 frames * 4 * 2 channels = 2048 floats. The bad entry before this one does not stop the
  // table from being built.
  EXPECT_EQ(table[1].bufferFloats, 2048u);
  EXPECT_EQ(table[2].buffer, nullptr);
  // One record in total means that the zero rate goes without a buffer but does not log this
  // error. The next check ties the record to the 44100 entry.
  EXPECT_EQ(capture.Count(kError, "Bad auxiliary output sample rate ratio"), 1);
  EXPECT_EQ(capture.Count(kError, "Bad auxiliary output sample rate ratio 44100/48000"), 1);
  // Without a buffer there is nothing to write: it cannot be switched on.
  EXPECT_FALSE(p.ActivateAuxiliaryOutput("CD", true));
  EXPECT_FALSE(p.IsAuxiliaryOutputActive("CD"));
  // Switching off needs no buffer, so it is accepted where switching on was refused.
  EXPECT_TRUE(p.ActivateAuxiliaryOutput("CD", false));
}

TEST(AuxOutputs, BufferSizes) {
  struct Case {
    uint32_t rate, channels, frames;
    uint32_t floats;  // 0: no buffer
  };
  // Floats are frames * rate / 48000 * channels. Rates below 48000 work when they divide it: 375
  // Hz is 1/128 of it, so 256 frames leave 2 floats.
  const Case cases[] = {{48000, 2, 256, 512}, {96000, 2, 256, 1024}, {192000, 1, 256, 1024},
                        {24000, 1, 256, 128}, {192000, 2, 64, 512},  {375, 1, 256, 2},
                        {44100, 2, 256, 0},   {0, 2, 256, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels << ", " << c.frames << " frames");
    AuxiliaryOutput output("X", "", c.rate, c.channels);
    float* buffer = MakeAuxiliaryOutputRatio(output, c.frames, 48000);
    EXPECT_EQ(buffer, output.buffer);
    EXPECT_EQ(buffer != nullptr, c.floats != 0);
    EXPECT_EQ(output.bufferFloats, c.floats);
    // The release also runs for the cases without a buffer, and in each case the pointer must be
    // null afterwards.
    ReleaseAlignedBuffer(output);
    EXPECT_EQ(output.buffer, nullptr);
  }
  // A byte size beyond 32 bits is refused before anything is allocated.
  AuxiliaryOutput huge("X", "", 192000, 2);
  // 2^27 frames * 4 * 2 channels are 2^30 floats, or 2^32 bytes. That is the first size that no
  // longer fits, and it would wrap to 0 in 32 bits.
  EXPECT_THROW(MakeAuxiliaryOutputRatio(huge, 1u << 27, 48000), std::bad_alloc);
  EXPECT_EQ(huge.buffer, nullptr);
}

// A second set-up releases the first buffer: the heap holds one buffer's
// worth, not two. (Under the address sanitizer the leak check shows it.)
TEST(AuxOutputs, SecondSetUpFreesTheFirst) {
  AuxiliaryOutput output("X", "", 192000, 2);
  MakeAuxiliaryOutputRatio(output, 256, 48000);
  const size_t once = mallinfo2().uordblks;
  // Each buffer takes 2048 floats, or 8192 bytes. Eight leaked ones would add 65536 bytes, far
  // above the limit of one buffer checked below.
  for (int i = 0; i < 8; ++i) MakeAuxiliaryOutputRatio(output, 256, 48000);
  const size_t after = mallinfo2().uordblks;
  // The release comes before the skip, because GTEST_SKIP returns from the test and would leave
  // the buffer allocated.
  ReleaseAlignedBuffer(output);
  if (once == 0) GTEST_SKIP() << "the allocator reports no heap statistics";
  EXPECT_LT(after, once + 2048 * sizeof(float));
}

}  // namespace
}  // namespace brelvox
