// The RDS group encoder of a chain: one group (four 16-bit information words,
// no checkwords) per call, on the audio thread. A clock-time group at the
// minute edge, otherwise the next entry of the cyclic group sequence, built
// by the builder of its kind or, failing that, along its fallback list.
//
// Nothing here allocates, frees, waits or throws: the settings record is
// only read, the state and the status record are of fixed capacity, the
// text set is taken over with a try-lock and released sets are still held
// by the publisher's retired list.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

#include "rds/encoder_settings.h"
#include "rds/group_dump.h"
#include "rds/text/text_set.h"
#include "rds/text/text_templates.h"
#include "rds/wall_clock.h"

namespace brelvox {

struct RdsGroup {
  uint16_t a = 0, b = 0, c = 0, d = 0;
  bool operator==(const RdsGroup&) const = default;
};

struct RdsGroupOption {
  RdsGroup group;
  bool valid = false;
};

// RT+ or eRT+ tag queue: content type codes in sending order, 0 for an empty
// slot. A long field is followed by a short one or 0, so 64 codes need at
// most 128 entries.
struct RdsTagQueue {
  static constexpr size_t kCapacity = 2 * FieldSpans::kSlots;
  std::array<int32_t, kCapacity> codes{};
  uint32_t size = 0;
};

struct RdsEncoderState {
  // Bindings to the owning module, set when the chain is built: the text set
  // hand-over (none: no text set ever) and the wall clock (none: the system's).
  RdsTextSetHandover* text_sets = nullptr;
  const WallClock* clock = nullptr;

  bool log_groups = false;
  uint32_t sequence_pos = 0;
  int32_t ps_segment = 0;
  uint32_t af_pos = 0;

  uint32_t rt_pos = 0;
  bool rt_force = true;
  RdsFixedText<kRdsRtBytes> rt_text;
  bool rt_version_a = true;
  bool rt_ab = false;
  FieldSpans rt_fields;

  bool rtplus_ab = true;
  FieldSpans rtplus_fields;
  RdsTagQueue rtplus_queue;
  uint32_t rtplus_pos = 0;

  uint32_t ert_pos = 0;
  bool ert_force = true;
  RdsFixedText<kRdsErtBytes> ert_text;
  bool ert_version_a = true;
  bool ert_ab = false;
  FieldSpans ert_fields;

  bool ertplus_ab = true;
  FieldSpans ertplus_fields;
  RdsTagQueue ertplus_queue;
  uint32_t ertplus_pos = 0;

  int32_t lps_segment = 0;
  RdsTextSetRef encoder_text_set;
  int64_t last_ct = 0;  // ns UTC of the last clock-time group
  RdsDumpState dump_state;
  FixedText dump_line;

  int64_t Now() const { return clock != nullptr ? clock->Now() : SystemWallClockNs(nullptr); }
};

// The chain's group callable: the next group to send.
RdsGroup RdsNextGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status);
// The group for a kind, falling back along its list; always a group.
RdsGroup RdsGroupScheduler(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status,
                           int32_t kind);
// The kind's own builder; invalid for a kind without one.
RdsGroupOption RdsTryBuildGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status,
                                int32_t kind);

RdsGroupOption RdsBuildPsGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status);
RdsGroupOption RdsBuildPsGroupB(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status);
RdsGroupOption RdsBuildEccGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status);
RdsGroupOption RdsBuildRtGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status);
RdsGroupOption RdsBuildLpsGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status);
RdsGroupOption RdsBuildErtGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status);
RdsGroupOption RdsOdaAnnounceErt(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status);
RdsGroupOption RdsOdaAnnounceRtPlus(RdsEncoderState& state, const RdsEncoderSettings& settings,
                                    RdsEncoderStatus& status);
RdsGroupOption RdsOdaAnnounceErtPlus(RdsEncoderState& state, const RdsEncoderSettings& settings,
                                     RdsEncoderStatus& status);
// Clock time (4A) for the UTC calendar fields of the time to send.
RdsGroupOption RdsBuildCtGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status,
                               const std::tm& utc);

// UTC calendar fields (std::tm, daylight flag 0) of whole seconds since 1970,
// by calendar arithmetic: gmtime_r takes the C library's time-zone lock, which
// a local-time call on another thread may hold while it reads the zone files.
// False outside the years the calendar types hold.
bool RdsUtcFields(int64_t seconds, std::tm& utc);

// Block A and the common fields of block B: group type code (type * 2 +
// version) in bits 15..11, TP, PTY.
RdsGroup RdsGroupHeader(const RdsEncoderSettings& settings, uint32_t type_code);

}  // namespace brelvox
