#include "params/rds_text_patterns.h"

namespace brelvox {

// The texts of the two length rules exclude line feed and carriage return,
// which a "." of the ECMAScript grammar excludes too.
const TextPattern RdsPiPattern("^[0-9A-Fa-f]{4,4}$");
const TextPattern RdsEccPattern("^[0-9A-Fa-f]{2,2}$");
// The PS goes out as 8 bytes of the RDS character set, one per character
// whatever its UTF-8 length: a character is a lead byte and its
// continuation bytes (the patterns match bytes).
const TextPattern RdsPsPattern("^(?:[^\n\r\x80-\xBF][\x80-\xBF]*){0,8}$");
const TextPattern RdsLpsPattern("^[^\n\r]{0,32}$");
const TextPattern RdsAfValuePattern(
    "^(|#([0-9]|1[0-9]|2[0-5])|(87\\.[6-9]|8[8-9](\\.[0-9])?|9[0-9](\\.[0-9])?|10[0-7](\\.[0-9])?) *((M|m)(H|h)(z|Z))?|"
    "(1(5[3-9]|[6-9][0-9])|2([0-7][0-9])) *((K|k)(H|h)(z|Z))?|"
    "(5(3[1-9]|[4-9][0-9])|[6-9][0-9][0-9]|1([0-6][0-9][0-9]|700)) *((K|k)(H|h)(z|Z))?)$");

}  // namespace brelvox
