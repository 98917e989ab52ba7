// The group kinds the RDS encoder can be asked for, by kind code, and the
// cyclic group sequence with its fallback lists built from the RDS switches.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "rds/rds_tables.h"

namespace brelvox {

constexpr int32_t kRdsGroupKindCount = 40;

// Fills the process-wide map of the 40 group kinds, once per process.
bool FillRdsGroupKindMap();

// The kind of that code, or null (an unknown code, or before the map is filled).
const RdsGroupKind* FindRdsGroupKind(int32_t code);

// The group type code that carries an ODA kind, or -1.
int32_t RdsOdaGroupType(int32_t code);

struct RdsGroupSwitches {
  bool ecc_on = false;
  bool lps_on = false;
  bool rtplus_on = false;
  bool ert_on = false;
  bool oda_list_empty = true;
};

struct RdsGroupSequence {
  std::vector<int32_t> sequence;  // kind codes, sent cyclically
  std::array<std::vector<int32_t>, kRdsGroupKindCount> fallbacks;  // by kind code, tried in order
};

// Logs ERROR "RDS: ODA not handled yet in group sequence" when the ODA list is
// not empty; those applications are not scheduled.
RdsGroupSequence RdsBuildGroupSequence(const RdsGroupSwitches& switches);

}  // namespace brelvox
