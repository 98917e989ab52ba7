/*
 * Binds a chain's encoder state to its metadata module once, then builds each group from the
 * settings record the module points to at that call.
 */
#include "rds/chain_group_source.h"

#include "metadata/metadata_module.h"

namespace brelvox {

RdsChainGroupSource::RdsChainGroupSource(MetadataModule& module) : module_(module) {
  state_.text_sets = &module.text_sets;
  state_.clock = &module.wall_clock;
  state_.log_groups = module.log_groups;
}

RdsGroup RdsChainGroupSource::operator()() noexcept {
  return RdsNextGroup(state_, *module_.encoder_settings, module_.encoder_status);
}

}  // namespace brelvox
