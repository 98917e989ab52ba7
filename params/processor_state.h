// The processor state document in memory: settings, the preset on air with
// its saved and factory copies, meters, preset bookkeeping, undo history,
// the measurement histories and the run status, in this member order. The
// processing object holds the live one (the stage chain keeps pointers into
// its settings, preset, status tree and history); every JSON client holds
// another as the snapshot of what it was last sent. A default-constructed
// state carries every default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/preset_info.h"
#include "core/undo_stack.h"
#include "params/preset_data.h"
#include "params/settings.h"
#include "params/statistics_status.h"
#include "params/status_records.h"

namespace brelvox {

// The user's preset filters.
struct PresetFilters {
  std::vector<std::string> library;
  std::vector<std::string> tags;
  std::vector<std::string> newlibrary;
  std::vector<std::string> newtags;
};

// One auxiliary output of the chain and its delay.
struct AuxiliaryAudioEntry {
  std::string id;
  uint32_t delay_frames = 0;
  bool operator==(const AuxiliaryAudioEntry&) const = default;
};

// The run status of the instance.
struct CProcessorStatus {
  bool preset_changed = false;
  uint32_t delay_frames = 0;  // at 48000 Hz
  std::vector<AuxiliaryAudioEntry> auxiliary_audio;
  std::string version = "2.0.2";
};

// One measured value shown as history: a statistics block with 120-value
// rings, holding "Input Long-Term LUFS" (source 0) at one-second resolution
// until the chain first fills it, and formatting over the full double range
// with no decimals.
using HistoryVar = StatisticsStatus;
HistoryVar DefaultHistoryVar();

// The two long-term measurement histories shown to clients.
struct HistoryState {
  int32_t unit = 0;  // history_unit: Second, Minute, Hour, Day
  HistoryVar var1 = DefaultHistoryVar();
  HistoryVar var2 = DefaultHistoryVar();
};

struct CProcessorState {
  // The defaults of every member; the status tree's display limits of the
  // AGC, band process and band lookahead meters are set, all else is zero.
  CProcessorState();

  ProcessorSettings settings;
  PresetData preset;  // on air: what the chain runs
  StatusTree vu;
  PresetData saved;    // as last saved
  PresetData factory;  // the factory preset the current preset derives from
  PresetInfo presetinfo;
  UndoRedoHistory undoredo;
  HistoryState history;
  CProcessorStatus status;
  std::vector<PresetInfo> presetlist;
  std::vector<FactoryPresetInfo> factorylist;
  std::string processorname = "My Processor Name";
  PresetFilters presetfilters;
  int32_t selectedPreset = -1;  // index into presetlist of the current preset, -1 for none
};

}  // namespace brelvox
