#include "params/processor_state.h"

#include <limits>

namespace brelvox {

namespace {

// The display limits of the attack and release sliders (and the AGC's
// sustain slider) that the meter pages show.
template <class S>
void SetDisplayLimits(S& status, double attackMin, double attackMax, double releaseMin, double releaseMax) {
  status.attack_min_vu = attackMin;
  status.attack_max_vu = attackMax;
  status.release_min_vu = releaseMin;
  status.release_max_vu = releaseMax;
}

}  // namespace

HistoryVar DefaultHistoryVar() {
  HistoryVar var;
  var.maxsize = static_cast<int32_t>(kHistoryRingSize);
  var.format = {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), 0, 1.0};
  return var;
}

CProcessorState::CProcessorState() {
  presetinfo.factory_name = "invalid";
  SetDisplayLimits(vu.agc, 1, 32000, 1, 320);
  vu.agc.sustain_max_vu = 600;
  SetDisplayLimits(vu.agcwide, 1, 32000, 1, 320);
  vu.agcwide.sustain_max_vu = 600;
  SetDisplayLimits(vu.bandprocess, 5, 5000, 1, 400);
  SetDisplayLimits(vu.bandlook, 1, 32000, 1, 32000);
}

}  // namespace brelvox
