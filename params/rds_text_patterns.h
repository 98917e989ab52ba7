// The content rules of the RDS text settings.
#pragma once

#include "params/bind.h"

namespace brelvox {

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
