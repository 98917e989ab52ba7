// Process-wide constant RDS data: the group kinds the encoder knows and the
// RT+ content types.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace brelvox {

struct RdsGroupKind {
  int32_t index;          // 0..39; for a group type, type number * 2 + 1 for version B
  std::string_view code;  // "0A" .. "15B", or the name of an ODA kind
  std::string_view name;
  bool is_oda;      // a group type an ODA may use, or an ODA kind
  int32_t carrier;  // ODA kinds: the index of the group type carrying them; else -1
};

// 40 rows in index order: the 32 group types 0A to 15B, then the ODA kinds
// AID RT+, RT+, AID eRT, eRT, AID eRT+, eRT+, AID ODA-AF and ODA-AF.
std::span<const RdsGroupKind> RdsGroupKindTable();

struct RtPlusType {
  int32_t code;                  // the RT+ content type
  std::string_view rtplus_name;  // "ITEM.TITLE", ...
  std::string_view field_name;   // the metadata field name; may be empty
  std::string_view id3_frame;    // the matching ID3 frame; may be empty
};

// 58 rows in ascending code: 1 to 53 and 59 to 63. The two-digit codes, the
// lower-cased RT+ names, the field names and the lower-cased frame names are
// all different.
std::span<const RtPlusType> RtPlusTypeTable();

}  // namespace brelvox
