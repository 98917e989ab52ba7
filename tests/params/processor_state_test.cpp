#include "params/processor_state.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace brelvox {
namespace {

bool DateUnset(const std::tm& t) {
  return t.tm_sec == 0 && t.tm_min == 0 && t.tm_hour == 0 && t.tm_mday == 0 && t.tm_mon == 0 && t.tm_year == 0 &&
         t.tm_wday == 0 && t.tm_yday == 0 && t.tm_isdst == 0;
}

TEST(ProcessorState, TopLevelDefaults) {
  const CProcessorState state;
  EXPECT_EQ(state.processorname, "My Processor Name");
  EXPECT_EQ(state.selectedPreset, -1);
  EXPECT_EQ(SelectedPresetEntry(state.presetlist, state.selectedPreset), nullptr);

  EXPECT_EQ(state.presetinfo.name, "");
  EXPECT_EQ(state.presetinfo.factory_name, "invalid");
  EXPECT_TRUE(DateUnset(state.presetinfo.create));
  EXPECT_TRUE(DateUnset(state.presetinfo.modify));
  EXPECT_TRUE(DateUnset(state.presetinfo.onair));
  EXPECT_TRUE(state.presetinfo.library.empty() && state.presetinfo.tags.empty());
  EXPECT_TRUE(state.presetlist.empty() && state.factorylist.empty());
  EXPECT_TRUE(state.presetfilters.library.empty() && state.presetfilters.tags.empty() &&
              state.presetfilters.newlibrary.empty() && state.presetfilters.newtags.empty());

  for (const UndoRedoStack* stack : {&state.undoredo.undo, &state.undoredo.redo}) {
    EXPECT_TRUE(stack->entries.empty());
    EXPECT_EQ(stack->pushed, 0u);
    EXPECT_EQ(stack->pruned, 0u);
  }

  EXPECT_FALSE(state.status.preset_changed);
  EXPECT_EQ(state.status.delay_frames, 0u);
  EXPECT_TRUE(state.status.auxiliary_audio.empty());
  EXPECT_EQ(state.status.version, "2.0.2");

  EXPECT_EQ(state.settings.rds.pi, "0000");
  EXPECT_EQ(state.settings.rds.ecc, "00");
}

// The three presets are the default tree with no plugin settings, and the
// AGC's release limit of the tree differs from the status tree's display
// limit.
TEST(ProcessorState, PresetsAreTheDefaultTree) {
  const CProcessorState state;
  const PresetData fresh;
  for (const PresetData* p : {&state.preset, &state.saved, &state.factory}) {
    EXPECT_TRUE(ParamBlockEquals(*p, fresh));
    EXPECT_TRUE(p->plugins.IsNull());
  }
  const ParamTree& tree = state.preset.tree;
  EXPECT_EQ(tree.bandprocess.freq, (Doubles<5>{80, 200, 1000, 3000, 7000}));
  EXPECT_EQ(tree.bandlim.freq, (Doubles<2>{120, 2690}));
  EXPECT_EQ(tree.agc.release_max, 15.0);
  EXPECT_EQ(state.vu.agc.release_max_vu, 320.0);
}

using Limits = std::array<double, 4>;  // attack min, max, release min, max

template <class S>
Limits DisplayLimits(const S& status) {
  return {status.attack_min_vu, status.attack_max_vu, status.release_min_vu, status.release_max_vu};
}

TEST(ProcessorState, StatusTreeDisplayLimits) {
  const CProcessorState state;
  const StatusTree& vu = state.vu;
  EXPECT_EQ(DisplayLimits(vu.agc), (Limits{1, 32000, 1, 320}));
  EXPECT_EQ(DisplayLimits(vu.agcwide), (Limits{1, 32000, 1, 320}));
  EXPECT_EQ(DisplayLimits(vu.bandprocess), (Limits{5, 5000, 1, 400}));
  EXPECT_EQ(DisplayLimits(vu.bandlook), (Limits{1, 32000, 1, 32000}));
  EXPECT_EQ(vu.agc.sustain_max_vu, 600.0);
  EXPECT_EQ(vu.agcwide.sustain_max_vu, 600.0);
  // Everything else of the tree starts at zero.
  EXPECT_EQ(vu.agc.vu_freq, 0.0);
  EXPECT_FALSE(vu.bandprocess.vu_on);
  EXPECT_EQ(vu.bandprocess.vu_freq, (std::array<double, 5>{}));
}

TEST(ProcessorState, HistoryDefaults) {
  const CProcessorState state;
  EXPECT_EQ(state.history.unit, 0);  // Second
  for (const HistoryVar* var : {&state.history.var1, &state.history.var2}) {
    EXPECT_EQ(var->source, 0);  // Input Long-Term LUFS
    EXPECT_EQ(var->unit, 0);
    EXPECT_EQ(var->maxsize, 120);
    for (const CHistoryRing* ring : {&var->min, &var->max, &var->avg}) {
      EXPECT_EQ(ring->count, 0u);
      EXPECT_EQ(ring->pushed, 0u);
      EXPECT_EQ(ring->pruned, 0u);
    }
    EXPECT_EQ(var->curMin, 0.0);
    EXPECT_EQ(var->curMax, 0.0);
    EXPECT_EQ(var->curAvg, 0.0);
    EXPECT_EQ(var->lastHistory, nullptr);
    EXPECT_EQ(var->format.low, std::numeric_limits<double>::lowest());
    EXPECT_EQ(var->format.high, std::numeric_limits<double>::max());
    EXPECT_EQ(var->format.precision, 0);
    EXPECT_EQ(var->format.scale, 1.0);
  }
}

}  // namespace
}  // namespace brelvox
