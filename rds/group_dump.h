// One decoded text line per RDS group, for the group log: the blocks in hex,
// the group type in colour, the common fields and the fields of the group's
// type. Formats into a fixed buffer and never allocates.
#pragma once

#include <array>
#include <cstdint>

#include "core/fixed_text.h"

namespace brelvox {

struct OdaAnnouncement {
  uint16_t aid = 0;
  int32_t groupCode = 0;  // group type code of the announced application, 0..31
  uint16_t message = 0;   // block C of the announcement
  int64_t seenAt = 0;     // wall clock of the last announcement, ns since 1970
};

// What the dump remembers between groups. Fixed capacity: the ODA table keeps
// the newest announcements (a full table replaces its oldest entry), the EON
// table the first other networks seen (one beyond them is decoded with a
// fresh flag that is not kept).
struct RdsDumpState {
  static constexpr size_t kOdaEntries = 32;
  static constexpr size_t kEonEntries = 32;

  struct EonFlag {
    uint32_t pi;
    bool lfMfNext;
  };

  bool mainLfMfNext = false;
  std::array<EonFlag, kEonEntries> eonLfMfNext{};
  size_t eonCount = 0;
  // In the order the AIDs were first announced.
  std::array<OdaAnnouncement, kOdaEntries> odaByAid{};
  size_t odaCount = 0;
};

// first: block A in bits 15..0, block B in bits 31..16; second: block C in
// bits 15..0, block D in bits 31..16. now: wall clock in ns since 1970.
// Replaces line by the group's text.
void RdsGroupDump(uint32_t first, uint32_t second, RdsDumpState& state, int64_t now, FixedText& line);

}  // namespace brelvox
