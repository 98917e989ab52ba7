// What a stage's settings member reads: the owner and the live record. The
// chain builds one context per settings pass; members read their own blocks
// of the record through it and write only their stage's pending record.
#pragma once

#include "chain/owner.h"
#include "params/param_tree.h"
#include "params/settings.h"
#include "params/status_records.h"

namespace brelvox {

struct StageSettingsLink {
  IChainOwner* owner;
  ParamTree* params;             // the preset's blocks (setup, agc, ..., r128)
  ProcessorSettings* settings;   // the settings tree (general, gain, delay, ...)
  StatusTree* status;

  // The enable rule's readiness term, asked only when the block is on.
  bool Ready() const { return owner->IsChainReady(); }
  const SetupParams& Setup() const { return params->setup; }
  int32_t PresetMode() const { return owner->Values().presetMode.load(std::memory_order_relaxed); }
  bool StereoLink() const { return owner->Values().stereoLink.load(std::memory_order_relaxed) != 0; }
  const StageAvailability& Availability() const { return owner->Values().availability; }
};

}  // namespace brelvox
