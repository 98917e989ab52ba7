// The frame of the instance exports: what a missing handle or pointer logs
// and answers, and what a forced exception does.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "brelvoxa.h"
#include "capi/web_server.h"
#include "core/aligned.h"
#include "core/log.h"
#include "tests/capi/capi_fixture.h"
#include "tests/instance/processing_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::InstanceHandle;
using test::MakeInstance;

// One table row for RunFrameCases, which needs every call to yield an int64_t. A void export fits
// through the comma operator, as in "call, 0", so its result of 0 says nothing about the export. A
// pointer export is compared with nullptr, so its 0 means that a null pointer came back.
struct FrameCase {
  // Only a label: it is streamed into failing checks to tell which row broke.
  const char* call;
  std::function<int64_t()> run;
  int64_t result;
  const char* message;  // "" when the check is silent
};

// Runs the rows in order under a single capture. Clearing before each call ties the records read
// afterwards to that row alone, and the flush stands between the call and Records() so that the
// row's line is in before it is counted.
void RunFrameCases(const std::vector<FrameCase>& cases) {
  test::LogCapture capture;
  for (const FrameCase& c : cases) {
    capture.Clear();
    EXPECT_EQ(c.run(), c.result) << c.call;
    test::LogCapture::FlushRing();
    const std::vector<test::CapturedRecord> records = capture.Records();
    if (c.message[0] == 0) {
      EXPECT_TRUE(records.empty()) << c.call << ": " << (records.empty() ? "" : records[0].message);
    } else {
      // A wrong count leaves this helper at once, which protects records[0] below. The remaining
      // rows are then skipped, but the calling test goes on after RunFrameCases.
      ASSERT_EQ(records.size(), 1u) << c.call;
      EXPECT_EQ(records[0].message, c.message) << c.call;
      // A non-empty message is expected as kError unless it contains "InitProcess called". In the
      // tables here only "brelvoxa_InitProcess called without parameters" does, so that row alone
      // expects kFatal.
      EXPECT_EQ(records[0].severity, c.message[0] == 'b' && std::string(c.message).find("InitProcess called") !=
                                                                  std::string::npos
                                         ? kFatal
                                         : kError)
          << c.call;
    }
  }
}

// Passes a null instance to the exports and, in the last row, null parameters to the creation
// call. Rows with an empty message must stay silent: the two metadata info calls, the two
// auxiliary info calls and the string release.
TEST(CApiFrame, MissingHandles) {
  // The AddAudio row announces 77 S16 frames, at least 154 bytes, over these 64 bytes. It
  // therefore relies on the handle being checked before the payload is read.
  uint8_t payload[64] = {};
  const char* pairs[] = {"a", "1", nullptr};
  // Both planes are null too, yet the row expects the instance message, so the handle has to be
  // checked ahead of the planes.
  float* const planes[2] = {nullptr, nullptr};
  // A usable output address for GetAppHealth, so that the missing handle is what its row reports.
  int32_t code = 0;
  // AddAudio answers with the frames it did not take, so a refused call returns its whole count,
  // 77 here. The Webserver_tcp2 row has neither address nor instance and expects the complaint
  // about the address.
  RunFrameCases({
      {"ProcessAudio", [] { return brelvoxa_ProcessAudio(nullptr, nullptr, nullptr), 0; }, 0,
       "brelvoxa_ProcessAudio without valid instance"},
      {"ProcessAudio_Planar", [&] { return brelvoxa_ProcessAudio_Planar(nullptr, planes, planes), 0; }, 0,
       "brelvoxa_ProcessAudio_Planar without valid instance"},
      {"GetBufferIn", [] { return int64_t(brelvoxa_GetBufferIn(nullptr) != nullptr); }, 0,
       "brelvoxa_GetBufferIn without valid instance"},
      {"GetBufferOut", [] { return int64_t(brelvoxa_GetBufferOut(nullptr) != nullptr); }, 0,
       "brelvoxa_GetBufferOut without valid instance"},
      {"GetProcessChunkFrames", [] { return brelvoxa_GetProcessChunkFrames(nullptr); }, 0,
       "brelvoxa_GetProcessChunkFrames without valid instance"},
      {"GetEstimatedDelay", [] { return brelvoxa_GetEstimatedDelay(nullptr); }, 0,
       "brelvoxa_GetEstimatedDelay without valid instance"},
      {"AddAudio", [&] { return brelvoxa_AddAudio(nullptr, payload, 77, BRELVOXA_FORMAT_S16_LE); }, 77,
       "brelvoxa_AddAudio without valid instance"},
      {"AddPadAudio", [] { return brelvoxa_AddPadAudio(nullptr); }, 0, "brelvoxa_AddPadAudio without valid instance"},
      {"GetAudio", [&] { return brelvoxa_GetAudio(nullptr, payload, 4, BRELVOXA_FORMAT_S16_LE); }, 0,
       "brelvoxa_GetAudio without valid instance"},
      {"GetOutputCount", [] { return brelvoxa_GetOutputCount(nullptr); }, 0,
       "brelvoxa_GetOutputCount without valid instance"},
      {"GetMaxPacketFrame", [] { return brelvoxa_GetMaxPacketFrame(nullptr); }, 0,
       "brelvoxa_GetMaxPacketFrame without valid instance"},
      {"SetMetadata", [] { return brelvoxa_SetMetadata(nullptr, "title", "x"), 0; }, 0,
       "brelvoxa_SetMetadata without valid instance or key"},
      {"SetMetadataMulti", [&] { return brelvoxa_SetMetadataMulti(nullptr, pairs), 0; }, 0,
       "brelvoxa_SetMetadataMulti without valid instance or list"},
      {"GetMetadataInfos", [] { return int64_t(brelvoxa_GetMetadataInfos(nullptr) != nullptr); }, 0, ""},
      {"FreeMetadataInfos", [] { return brelvoxa_FreeMetadataInfos(nullptr, nullptr), 0; }, 0, ""},
      {"GetAuxiliaryAudioOutputInfos", [] { return int64_t(brelvoxa_GetAuxiliaryAudioOutputInfos(nullptr) != nullptr); },
       0, ""},
      {"FreeAuxiliaryAudioInfos", [] { return brelvoxa_FreeAuxiliaryAudioInfos(nullptr), 0; }, 0, ""},
      {"ActivateAuxiliaryAudioID", [] { return brelvoxa_ActivateAuxiliaryAudioID(nullptr, "FM"); }, -1,
       "brelvoxa_ActivateAuxiliaryAudioID without valid instance"},
      {"GetAuxiliaryAudioEstimatedDelay", [] { return brelvoxa_GetAuxiliaryAudioEstimatedDelay(nullptr, "FM"); }, 0,
       "brelvoxa_GetAuxiliaryAudioEstimatedDelay without valid instance"},
      {"TerminateProcess", [] { return brelvoxa_TerminateProcess(nullptr); }, -1,
       "brelvoxa_TerminateProcess without valid instance"},
      {"ExitProcess", [] { return brelvoxa_ExitProcess(nullptr), 0; }, 0, "brelvoxa_ExitProcess without valid instance"},
      {"SetInstanceTracingProcessActivity",
       [] { return brelvoxa_SetInstanceTracingProcessActivity(nullptr, brelvoxa_activity_id{}), 0; }, 0,
       "brelvoxa_SetInstanceTracingProcessActivity without valid instance"},
      {"Webserver", [] { return brelvoxa_Webserver(8080, 0, nullptr); }, -1, "brelvoxa_Webserver without valid instance"},
      {"Webserver_tcp2", [] { return brelvoxa_Webserver_tcp2(8080, 0, nullptr, 5010, nullptr); }, -1,
       "brelvoxa_Webserver_tcp2 without socket ip"},
      {"Webserver_GetAppHealth", [&] { return brelvoxa_Webserver_GetAppHealth(nullptr, &code, nullptr, nullptr), 0; },
       0, "brelvoxa_Webserver_GetAppHealth without valid instance"},
      {"Webserver_SetAppHealth", [] { return brelvoxa_Webserver_SetAppHealth(nullptr, 503, "a", "b"), 0; }, 0,
       "brelvoxa_Webserver_SetAppHealth without valid instance"},
      {"Webserver_FreeString", [] { return brelvoxa_Webserver_FreeString(nullptr), 0; }, 0, ""},
      {"InitProcess3", [] { return int64_t(brelvoxa_InitProcess3(nullptr, nullptr, 64) != nullptr); }, 0,
       "brelvoxa_InitProcess called without parameters"},
  });
}

TEST(CApiFrame, MissingPointers) {
  // Has to exist before the instance is made: the count checked at the end includes the settings
  // pass that runs during creation.
  test::ProcessingHooksScope hooks(true);
  InstanceHandle instance = MakeInstance(64);
  ASSERT_TRUE(instance);
  brelvoxa_instance* handle = instance.get();
  float* out = brelvoxa_GetBufferOut(handle);
  // One usable plane and one null plane: a single missing channel is enough for the call to be
  // refused.
  float* const planes[2] = {out, nullptr};
  // Here the array of planes is itself null, unlike the array above that holds a null entry. Both
  // rows expect the same message.
  float* const* nullPlanes = nullptr;
  // A float has 4 bytes, so out + 8 lies 32 bytes and out + 1 lies 4 bytes past the output
  // buffer's start. The first row holds only if the required alignment is stricter than 32 bytes.
  // The other pointer is null in both rows, so the misaligned one alone causes the message. A null
  // auxiliary id yields -1 without a log line, whereas a null handle to the same export logs an
  // error.
  RunFrameCases({
      {"ProcessAudio misaligned input", [&] { return brelvoxa_ProcessAudio(handle, out + 8, nullptr), 0; }, 0,
       "brelvoxa_ProcessAudio with unaligned pointers"},
      {"ProcessAudio misaligned output", [&] { return brelvoxa_ProcessAudio(handle, nullptr, out + 1), 0; }, 0,
       "brelvoxa_ProcessAudio with unaligned pointers"},
      {"Planar null arrays", [&] { return brelvoxa_ProcessAudio_Planar(handle, nullPlanes, nullPlanes), 0; }, 0,
       "brelvoxa_ProcessAudio_Planar without valid payload buffer"},
      {"Planar null plane", [&] { return brelvoxa_ProcessAudio_Planar(handle, planes, planes), 0; }, 0,
       "brelvoxa_ProcessAudio_Planar without valid payload buffer"},
      {"AddAudio", [&] { return brelvoxa_AddAudio(handle, nullptr, 12, BRELVOXA_FORMAT_S16_LE); }, 12,
       "brelvoxa_AddAudio without valid payload buffer"},
      {"GetAudio", [&] { return brelvoxa_GetAudio(handle, nullptr, 12, BRELVOXA_FORMAT_S16_LE); }, 0,
       "brelvoxa_GetAudio without valid payload buffer"},
      {"SetMetadata", [&] { return brelvoxa_SetMetadata(handle, nullptr, "x"), 0; }, 0,
       "brelvoxa_SetMetadata without valid instance or key"},
      {"SetMetadataMulti", [&] { return brelvoxa_SetMetadataMulti(handle, nullptr), 0; }, 0,
       "brelvoxa_SetMetadataMulti without valid instance or list"},
      {"ActivateAuxiliaryAudioID", [&] { return brelvoxa_ActivateAuxiliaryAudioID(handle, nullptr); }, -1, ""},
  });
  EXPECT_EQ(hooks.chain->applyAll, 1);  // nothing processed: only the creation's settings pass ran
}

// A web server whose every entry point throws.
class ThrowingWebServer final : public capi::IWebServerEntry {
 public:
  // Both start exports, Webserver and Webserver_tcp2, expect this exception's text in their log
  // line.
  int64_t NewParams() override { throw std::runtime_error("web down"); }
  // This member and the others with empty or zero bodies return normally, so a "web down" line can
  // only stem from NewParams, Stop or GetStatus.
  void ParamsAdd(int64_t, const char*, const char*) override {}
  void ParamsFree(int64_t) override {}
  int64_t Internal(int32_t, int32_t, brelvoxa_instance*, int64_t, const char*) override { return 0; }
  int64_t Ws(int32_t, int32_t, const char*, size_t, int32_t, int64_t) override { return 0; }
  bool Stop(int64_t, int32_t) override { throw std::runtime_error("web down"); }
  void GetStatus(int64_t, bool&, bool&) override { throw std::runtime_error("web down"); }
  void StopInstanceServers(brelvoxa_instance*) override {}
};

// A forced exception: the barrier's line written under the instance's tag,
// the caller's tag back afterwards, and the table's value.
TEST(CApiFrame, ForcedExceptions) {
  test::ProcessingHooksScope hooks(true);
  // The header given here is the tag that the log lines are compared with in the loop below.
  InstanceHandle instance = MakeInstance(64, {{"LOG_HEADER", "[T]"}});
  // The chain is checked as well because the throw switches are set through it further down.
  ASSERT_TRUE(instance && hooks.chain);
  brelvoxa_instance* handle = instance.get();
  // Declared after the instance, so it is destroyed before it. The registered pointer therefore
  // has to be withdrawn while this object still exists.
  ThrowingWebServer web;
  capi::SetWebServerEntry(&web);
  // Room for 100 frames of two float channels, which covers the longest AddAudio call below.
  std::vector<float> pcm(2 * 100, 0.25f);
  float* in = brelvoxa_GetBufferIn(handle);
  // The second plane starts 256 floats on, clear of the 64 frames that one chunk writes or reads
  // in the first.
  const float* planesIn[2] = {in, in + 256};
  float* planesOut[2] = {brelvoxa_GetBufferOut(handle), brelvoxa_GetBufferOut(handle) + 256};
  // Switched on only after creation has succeeded. Both switches stay on for the whole table: rows
  // that process audio meet the first, the delay queries meet the second.
  hooks.chain->throwInProcess = true;
  hooks.chain->throwInDelay = true;
  // The rows run in order on one instance, so frames taken by an earlier audio call can matter to
  // a later one.
  const struct {
    const char* call;
    std::function<int64_t()> run;
    int64_t result;
    const char* message;
    // Marks calls made with an instance. Webserver_tcp2 gets a null one here, and Stop and Status
    // take none, so those three rows have false.
    bool instanceTag;
  } cases[] = {
      {"ProcessAudio", [&] { return brelvoxa_ProcessAudio(handle, nullptr, nullptr), 0; }, 0,
       "brelvoxa_ProcessAudio: unexpected exception: fixture chain process", true},
      {"ProcessAudio_Planar", [&] { return brelvoxa_ProcessAudio_Planar(handle, planesIn, planesOut), 0; }, 0,
       "brelvoxa_ProcessAudio_Planar: unexpected exception: fixture chain process", true},
      // The first chunk's 64 frames were taken when the chain threw.
      {"AddAudio", [&] { return brelvoxa_AddAudio(handle, pcm.data(), 100, BRELVOXA_FORMAT_F32_LE); }, 36,
       "brelvoxa_AddAudio: unexpected exception: fixture chain process", true},
      {"AddPadAudio", [&] {
         // Ten frames are fewer than a chunk of 64, so this call is expected to pass quietly and
         // leave something for the padding to complete. If it threw as well, the row would count
         // two records instead of one.
         brelvoxa_AddAudio(handle, pcm.data(), 10, BRELVOXA_FORMAT_F32_LE);
         return brelvoxa_AddPadAudio(handle);
       },
       0, "brelvoxa_AddPadAudio: unexpected exception: fixture chain process", true},
      {"GetEstimatedDelay", [&] { return brelvoxa_GetEstimatedDelay(handle); }, 0,
       "brelvoxa_GetEstimatedDelay: unexpected exception: fixture chain delay", true},
      {"GetAuxiliaryAudioEstimatedDelay", [&] { return brelvoxa_GetAuxiliaryAudioEstimatedDelay(handle, "FM"); }, 0,
       "brelvoxa_GetAuxiliaryAudioEstimatedDelay: unexpected exception: fixture chain delay", true},
      {"Webserver", [&] { return brelvoxa_Webserver(8080, 0, handle); }, -1,
       "brelvoxa_Webserver: unexpected exception: web down", true},
      {"Webserver_tcp2", [&] { return brelvoxa_Webserver_tcp2(8080, 0, "127.0.0.1", 5010, nullptr); }, -1,
       "brelvoxa_Webserver_tcp2: unexpected exception: web down", false},
      {"Webserver_Stop", [&] { return brelvoxa_Webserver_Stop(0, 1000); }, -1,
       "brelvoxa_Webserver_Stop: unexpected exception: web down", false},
      {"Webserver_Status", [&] { return brelvoxa_Webserver_Status(0); }, 0,
       "brelvoxa_Webserver_Status: unexpected exception: web down", false},
  };
  test::LogCapture capture;
  for (const auto& c : cases) {
    capture.Clear();
    // Set anew for every row, so the check after the call shows that this very call put the
    // caller's tag back.
    log::SetThreadLogTag("caller");
    EXPECT_EQ(c.run(), c.result) << c.call;
    EXPECT_STREQ(log::ThreadLogTag(), "caller") << c.call;
    test::LogCapture::FlushRing();
    const std::vector<test::CapturedRecord> records = capture.Records();
    ASSERT_EQ(records.size(), 1u) << c.call;
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_EQ(records[0].severity, kError);
    // The tag is compared only for rows with an instance whose name lacks "Audio". In this table
    // these are GetEstimatedDelay and Webserver.
    if (c.instanceTag && std::string(c.call).find("Audio") == std::string::npos) {
      EXPECT_EQ(records[0].tag, "[T]");
    }
  }
  // The entry points to a local object, and the instance is released only after that object is
  // gone, so it is withdrawn here first.
  capi::SetWebServerEntry(nullptr);
  // The tag belongs to the thread, so without this it would carry over into later tests that run
  // on it.
  log::SetThreadLogTag("");
}

}  // namespace
}  // namespace brelvox
