// The one processing object every input of a fuzz target shares: a fixture
// chain (building a real chain per input would be most of the time), reads
// that never retry, and no logging.
#pragma once

#include <memory>

#include "core/log.h"
#include "instance/processing.h"
#include "presets/preset_provider.h"
#include "tests/instance/processing_fixture.h"

namespace brelvox::test {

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
