// The instance handle: its copy of the host's options, the chunk buffers,
// the loop state and flags, the health reply, and where the library lies.
#include "instance/instance_handle.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "core/aligned.h"
#include "tests/instance/processing_fixture.h"

namespace brelvox {
namespace {

namespace fs = std::filesystem;

constexpr int kChunkSizes[] = {32, 48, 64, 128, 240, 256};

TEST(Construction, HandleCases) {
  test::PrepareProcessTables();
  for (int frames : kChunkSizes) {
    SCOPED_TRACE(frames);
    auto instance = std::make_unique<CInstance>("Studio A", -1, CHostParameters(), frames);
    EXPECT_TRUE(IsAligned64(instance.get()));
    float* in = instance->BufferIn();
    float* out = instance->BufferOut();
    ASSERT_TRUE(IsAligned64(in));
    ASSERT_TRUE(IsAligned64(out));
    // Each buffer holds 256 stereo frames, apart from the other: fill both
    // whole and read both back.
    constexpr int kFloats = int(CInstance::kChunkBufferBytes / sizeof(float));
    ASSERT_EQ(kFloats, 512);
    for (int i = 0; i < kFloats; ++i) in[i] = 0.001f * float(i % 100);
    for (int i = 0; i < kFloats; ++i) out[i] = -1.0f;
    for (int i = 0; i < kFloats; ++i) ASSERT_EQ(in[i], 0.001f * float(i % 100)) << i;
    instance->Processing().ProcessAudio(in, out);
    for (int i = 0; i < 2 * frames; ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
    for (int i = 2 * frames; i < kFloats; ++i) ASSERT_EQ(out[i], -1.0f) << i;  // only N frames are written

    EXPECT_EQ(instance->Processing().IoFrameCount(), frames);
    EXPECT_EQ(instance->LoopState(), UpdateLoopState::None);
    EXPECT_FALSE(instance->StopRequested());
    EXPECT_EQ(instance->Orphaned().load(), 0);
    EXPECT_EQ(instance->Terminated().load(), 0);
    const AppHealth health = instance->GetAppHealth();
    EXPECT_EQ(health.code, 200);
    EXPECT_EQ(health.contentType, "text/plain; charset=UTF-8");
    EXPECT_EQ(health.body, "OK");
    EXPECT_EQ(instance->Processing().TraceName(), "Studio A");
    EXPECT_EQ(instance->Processing().AuxiliaryOutputs().size(), 3u);
  }
}

TEST(Construction, LabelAndFileMode) {
  test::PrepareProcessTables();
  struct Case {
    const char* label;
    int32_t fileModeSeconds;
    bool fileMode;
  };
  const Case cases[] = {{nullptr, -1, false}, {"", 0, true}, {"File", 120, true}, {"Live", -5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.label ? c.label : "(none)") << " " << c.fileModeSeconds);
    CInstance instance(c.label, c.fileModeSeconds, CHostParameters(), 64);
    EXPECT_EQ(instance.Label(), c.label ? c.label : "");
    EXPECT_EQ(instance.Processing().TraceName(), instance.Label());
    EXPECT_EQ(instance.Processing().FileMode(), c.fileMode);
  }
}

// The handle keeps its own copy: entries, the shared preset provider and
// the tracing data; later changes of the host's map do not reach it.
TEST(Construction, CopiesTheHostParameters) {
  test::PrepareProcessTables();
  CHostParameters host;
  host.options.Set("LOG_HEADER", "Copied");
  host.options.Set("STATE_RO", "true");
  auto anchor = std::make_shared<int>(0);
  host.presetProvider = std::shared_ptr<CPreset_Provider_Custom>(anchor, nullptr);
  brelvoxa_tracing_provider provider{};
  host.tracingProvider = &provider;
  for (int i = 0; i < 16; ++i) host.tracingActivity.bytes[i] = uint8_t(i + 1);

  auto instance = std::make_unique<CInstance>("x", -1, host, 64);
  host.options.Set("LOG_HEADER", "Changed");
  host.options.Set("EXTRA", "1");
  EXPECT_EQ(anchor.use_count(), 3);  // anchor, the host's and the handle's reference
  const CHostParameters& copy = instance->Options();
  EXPECT_EQ(copy.options.Find("LOG_HEADER"), "Copied");
  EXPECT_EQ(copy.options.Find("STATE_RO"), "true");
  EXPECT_FALSE(copy.options.Find("EXTRA").has_value());
  EXPECT_EQ(copy.tracingProvider, &provider);
  EXPECT_EQ(std::memcmp(copy.tracingActivity.bytes, host.tracingActivity.bytes, 16), 0);
  EXPECT_EQ(instance->Processing().InstanceName(), "Copied");
  instance.reset();
  EXPECT_EQ(anchor.use_count(), 2);
}

// A host may process the handed-out buffers before writing them: they start
// as silence whatever the memory held, so the first chunk is that of a
// silent input.
TEST(Construction, BuffersStartSilentOverDirtyMemory) {
  test::PrepareProcessTables();
  constexpr int kFloats = int(CInstance::kChunkBufferBytes / sizeof(float));
  constexpr int kFrames = 64;
  auto silent = std::make_unique<CInstance>("clean", -1, CHostParameters(), kFrames);
  std::fill_n(silent->BufferIn(), kFloats, 0.0f);
  silent->Processing().ProcessAudio(silent->BufferIn(), silent->BufferOut());

  struct FreeAligned {
    void operator()(void* p) const { AlignedFree64(p); }
  };
  std::unique_ptr<void, FreeAligned> storage(AlignedAlloc64(sizeof(CInstance)));
  ASSERT_TRUE(storage);
  std::memset(storage.get(), 0x7f, sizeof(CInstance));  // each float reads 3.4e38
  auto* dirty = ::new (storage.get()) CInstance("dirty", -1, CHostParameters(), kFrames);
  struct Destroy {
    void operator()(CInstance* p) const { p->~CInstance(); }
  };
  std::unique_ptr<CInstance, Destroy> guard(dirty);
  for (float* buffer : {dirty->BufferIn(), dirty->BufferOut()})
    for (int i = 0; i < kFloats; ++i) ASSERT_EQ(buffer[i], 0.0f) << i;
  dirty->Processing().ProcessAudio(dirty->BufferIn(), dirty->BufferOut());
  for (int i = 0; i < 2 * kFrames; ++i) ASSERT_EQ(dirty->BufferOut()[i], silent->BufferOut()[i]) << i;
}

TEST(Construction, UnsupportedFrameCountLeavesNothing) {
  test::PrepareProcessTables();
  EXPECT_THROW(std::make_unique<CInstance>("x", -1, CHostParameters(), 96), std::invalid_argument);
}

TEST(InstanceHandle, LoopStateWakesWaiters) {
  test::PrepareProcessTables();
  CInstance instance("loop", -1, CHostParameters(), 64);
  bool woke = false;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(instance.LoopMutex());
    woke = instance.LoopCondition().wait_for(lock, std::chrono::seconds(10), [&] {
      return instance.LoopStateLocked() == UpdateLoopState::Running;
    });
  });
  instance.SetLoopState(UpdateLoopState::Starting);
  instance.SetLoopState(UpdateLoopState::Running);
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(instance.MarkStopRequested());
  EXPECT_FALSE(instance.MarkStopRequested());  // once
  EXPECT_TRUE(instance.StopRequested());
  instance.SetAppHealth({503, "application/json", "{}"});
  EXPECT_EQ(instance.GetAppHealth().code, 503);
  EXPECT_EQ(instance.GetAppHealth().body, "{}");
}

// --- Library path ------------------------------------------------------------

TEST(ModulePath, IsTheResolvedFileOfTheModuleHoldingIt) {
  // The tests link the library's objects into the program, or (the sanitizer
  // builds) load them as a shared library.
  const fs::path library = BRELVOX_INTERNAL_LIBRARY;
  EXPECT_EQ(GetLibraryModulePath(), fs::canonical(library.extension() == ".so" ? library : "/proc/self/exe"));
}

// A module more than 260 units deep, loaded through a symbolic link: the
// full resolved path comes back, not a cut one.
TEST(ModulePath, LongPathComesBackWhole) {
  const fs::path root = fs::temp_directory_path() / ("brelvox_module_path_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::path dir = root;
  for (char c = 'a'; c < 'g'; ++c) dir /= std::string(60, c);
  fs::create_directories(dir);
  const fs::path file = dir / "module_path_probe.so";
  fs::copy_file(BRELVOX_PROBE_MODULE, file);
  fs::create_directory_symlink(dir, root / "link");
  const std::string expected = fs::canonical(file).string();
  ASSERT_GT(expected.size(), 360u);

  void* module = dlopen((root / "link" / "module_path_probe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto probe = reinterpret_cast<const char* (*)()>(dlsym(module, "ModulePathProbe"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(std::string(probe()), expected);
  dlclose(module);
  fs::remove_all(root);
}

}  // namespace
}  // namespace brelvox
