// Process-wide constant RDS data: the group kinds the encoder knows, the RT+
// content types, and the content rules of the RDS text settings.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "params/bind.h"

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

// Content rules of the RDS texts read from JSON, matched against the whole
// text byte by byte (a character outside ASCII counts once per byte):
//   pi   four hexadecimal digits, either case;
//   ecc  two hexadecimal digits;
//   ps   0 to 8 bytes, lps 0 to 32 bytes, neither holding a line feed or a
//        carriage return;
//   af   an alternative frequency: empty; "#" and 0 to 25 without leading
//        zero; FM 87.6 to 87.9 or 88 to 107.9 (at most one decimal, after a
//        point), blanks, then optionally "MHz"; LF 153 to 279 or MF 531 to
//        1700, blanks, then optionally "kHz"; unit letters in either case.
// Matching takes linear time, whatever the text.
extern const TextPattern RdsPiPattern;
extern const TextPattern RdsEccPattern;
extern const TextPattern RdsPsPattern;
extern const TextPattern RdsLpsPattern;
extern const TextPattern RdsAfValuePattern;

}  // namespace brelvox
