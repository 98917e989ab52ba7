// The group callable a chain's RDS modulator draws from: the encoder state of
// the chain, bound to its metadata module's text set hand-over, wall clock,
// group-log switch, settings record and status record.
#pragma once

#include "rds/group_encoder.h"

namespace brelvox {

class MetadataModule;

class RdsChainGroupSource {
 public:
  // The module outlives the source; log_groups follows the module's LOG_RDS.
  explicit RdsChainGroupSource(MetadataModule& module);

  // Audio thread: the next group. Never allocates, frees, waits or throws.
  RdsGroup operator()() noexcept;

  RdsEncoderState& state() { return state_; }

 private:
  MetadataModule& module_;
  RdsEncoderState state_;
};

}  // namespace brelvox
