// The one processing object every input of a fuzz target shares: a fixture
// chain (building a real chain per input would be most of the time), reads
// that never retry, and no logging.
#pragma once

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define BVX_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BVX_LEAK_CHECKER 1
#endif
#endif
#ifdef BVX_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

#include "core/log.h"
#include "instance/processing.h"
#include "presets/preset_provider.h"
#include "tests/instance/processing_fixture.h"

namespace brelvox::test {

// The processing lives until the process ends, and JSON values keep their
// pointers tagged in the upper bits, where the leak checker does not see
// them: what it allocates is left out of the leak check.
struct LeakCheckPause {
#ifdef BVX_LEAK_CHECKER
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#endif
};

inline CProcessingInstance* MakeFuzzProcessing() {
  ProcessingTestHooks hooks;
  hooks.chainFactory = [](IsaBuild, int frames, IChainOwner&, const ChainRecord&) {
    return std::unique_ptr<IStageChain>(new FixtureChain(frames));
  };
  SetProcessingTestHooks(&hooks);
  auto* made = new CProcessingInstance(false, CParameters(), 64);
  SetProcessingTestHooks(nullptr);
  // Reads retry transient failures with sleeps; a fuzz input never heals.
  static const StorageRetryHooks retry{[] { return false; }, [](int) {}};
  SetStorageRetryHooks(&retry);
  if (log::Logger* logger = log::GetLogger(log::kDefaultLogger)) logger->SetLevel(kNone);
  return made;
}

}  // namespace brelvox::test
