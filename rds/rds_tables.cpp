/*
 * Holds the fixed tables of RDS group kinds and RT+ content types, and the patterns that describe
 * valid PI, ECC, PS, long PS and AF entries. The tables are private to this file and reach callers
 * as read-only spans. The patterns are anchored at both ends, so they describe a whole entry and
 * not a part of it.
 */
#include "rds/rds_tables.h"

namespace brelvox {

namespace {

// The first value of each row equals its position. In the first 32 rows it is also twice the group
// number, plus one for version B: 11A is 22 and 15B is 31. The eight rows after them name
// particular uses instead of a group, and differ in having a last value other than -1. A new row
// must keep position and first value equal.
constexpr RdsGroupKind kGroupKinds[] = {
    {0, "0A", "Basic tuning and switching", false, -1},
    {1, "0B", "Basic tuning and switching", false, -1},
    {2, "1A", "Slow labelling codes", false, -1},
    {3, "1B", "ODA", true, -1},
    {4, "2A", "RadioText", false, -1},
    {5, "2B", "RadioText", false, -1},
    {6, "3A", "AID for ODA", false, -1},
    {7, "3B", "ODA", true, -1},
    {8, "4A", "Clock-time and date", false, -1},
    {9, "4B", "ODA", true, -1},
    {10, "5A", "ODA", true, -1},
    {11, "5B", "ODA", true, -1},
    {12, "6A", "ODA", true, -1},
    {13, "6B", "ODA", true, -1},
    {14, "7A", "ODA", true, -1},
    {15, "7B", "ODA", true, -1},
    {16, "8A", "ODA (TMC)", true, -1},
    {17, "8B", "ODA", true, -1},
    {18, "9A", "ODA", true, -1},
    {19, "9B", "ODA", true, -1},
    {20, "10A", "ODA", true, -1},
    {21, "10B", "ODA", true, -1},
    {22, "11A", "ODA", true, -1},
    {23, "11B", "ODA", true, -1},
    {24, "12A", "ODA", true, -1},
    {25, "12B", "ODA", true, -1},
    {26, "13A", "ODA", true, -1},
    {27, "13B", "ODA", true, -1},
    {28, "14A", "Enhanced Other Networks information", false, -1},
    {29, "14B", "Enhanced Other Networks information", false, -1},
    {30, "15A", "Long Programme Service name", false, -1},
    {31, "15B", "Fast switching information", false, -1},
    {32, "AID RT+", "AID RT+", true, 6},
    {33, "RT+", "RT+", true, 26},
    {34, "AID eRT", "AID eRT", true, 6},
    {35, "eRT", "eRT", true, 24},
    {36, "AID eRT+", "AID eRT+", true, 6},
    {37, "eRT+", "eRT+", true, 22},
    {38, "AID ODA-AF", "AID ODA-AF", true, 6},
    {39, "ODA-AF", "ODA-AF", true, 20},
};

// Codes ascend but are not continuous: 54 to 58 are absent. Up to 53 a code stands at position
// code - 1, but PLACE, code 59, is at position 53, so a search must compare codes and not index by
// them. The short name in the third column is empty in several rows and cannot serve as a unique
// key.
constexpr RtPlusType kRtPlusTypes[] = {
    {1, "ITEM.TITLE", "title", "TIT2"},
    {2, "ITEM.ALBUM", "album", "TALB"},
    {3, "ITEM.TRACKNUMBER", "tracknumber", "TRCK"},
    {4, "ITEM.ARTIST", "artist", "TPE1"},
    {5, "ITEM.COMPOSITION", "composition", "TIT1"},
    {6, "ITEM.MOVEMENT", "movement", "TIT3"},
    {7, "ITEM.CONDUCTOR", "conductor", "TPE3"},
    {8, "ITEM.COMPOSER", "composer", "TCOM"},
    {9, "ITEM.BAND", "band", "TPE2"},
    {10, "ITEM.COMMENT", "comment", "COMM"},
    {11, "ITEM.GENRE", "genre", "TCON"},
    {12, "INFO.NEWS", "news", ""},
    {13, "INFO.NEWS.LOCAL", "news.local", ""},
    {14, "INFO.STOCKMARKET", "stockmarket", ""},
    {15, "INFO.SPORT", "sport", ""},
    {16, "INFO.LOTTERY", "lottery", ""},
    {17, "INFO.HOROSCOPE", "horoscope", ""},
    {18, "INFO.DAILY_DIVERSION", "daily_diversion", ""},
    {19, "INFO.HEALTH", "health", ""},
    {20, "INFO.EVENT", "event", ""},
    {21, "INFO.SCENE", "scene", ""},
    {22, "INFO.CINEMA", "cinema", ""},
    {23, "INFO.TV", "tv", ""},
    {24, "INFO.DATE_TIME", "date_time", ""},
    {25, "INFO.WEATHER", "weather", ""},
    {26, "INFO.TRAFFIC", "traffic", ""},
    {27, "INFO.ALARM", "alarm", ""},
    {28, "INFO.ADVERTISEMENT", "advertisement", ""},
    {29, "INFO.URL", "url", ""},
    {30, "INFO.OTHER", "other", ""},
    {31, "STATIONNAME.SHORT", "short", ""},
    {32, "STATIONNAME.LONG", "long", ""},
    {33, "PROGRAMME.NOW", "now", ""},
    {34, "PROGRAMME.NEXT", "next", ""},
    {35, "PROGRAMME.PART", "part", ""},
    {36, "PROGRAMME.HOST", "host", ""},
    {37, "PROGRAMME.EDITORIAL_STAFF", "editorial_staff", ""},
    {38, "PROGRAMME.FREQUENCY", "frequency", ""},
    {39, "PROGRAMME.HOMEPAGE", "homepage", "WORS"},
    {40, "PROGRAMME.SUBCHANNEL", "subchannel", ""},
    {41, "PHONE.HOTLINE", "phone", ""},
    {42, "PHONE.STUDIO", "", ""},
    {43, "PHONE.OTHER", "", ""},
    {44, "SMS.STUDIO", "sms", ""},
    {45, "SMS.OTHER", "", ""},
    {46, "EMAIL.HOTLINE", "email", ""},
    {47, "EMAIL.STUDIO", "", ""},
    {48, "EMAIL.OTHER", "", ""},
    {49, "MMS.OTHER", "mms", ""},
    {50, "CHAT", "", ""},
    {51, "CHAT.CENTER", "", ""},
    {52, "VOTE.QUESTION", "", ""},
    {53, "VOTE.CENTER", "", ""},
    {59, "PLACE", "", ""},
    {60, "APPOINTMENT", "", ""},
    {61, "IDENTIFIER", "", "TSRC"},
    {62, "PURCHASE", "", "WPAY"},
    {63, "GET_DATA", "", ""},
};

static_assert(std::size(kGroupKinds) == 40);
static_assert(std::size(kRtPlusTypes) == 58);

}  // namespace

// The span points at static storage, so it stays valid for the whole run and copies nothing.
std::span<const RdsGroupKind> RdsGroupKindTable() { return kGroupKinds; }

std::span<const RtPlusType> RtPlusTypeTable() { return kRtPlusTypes; }

// The texts of the two length rules exclude line feed and carriage return,
// which a "." of the ECMAScript grammar excludes too.
const TextPattern RdsPiPattern("^[0-9A-Fa-f]{4,4}$");
const TextPattern RdsEccPattern("^[0-9A-Fa-f]{2,2}$");
// A lower bound of 0 lets an empty PS pass, whereas PI and ECC need their exact number of digits.
const TextPattern RdsPsPattern("^[^\n\r]{0,8}$");
const TextPattern RdsLpsPattern("^[^\n\r]{0,32}$");
// Accepts an empty entry, #0 to #25, or a frequency with an optional unit in either case. MHz
// values run from 87.6 to 107.9 with at most one decimal, kHz values from 153 to 279 and from 531
// to 1700. These ranges do not overlap, so a bare number shows its band: 99 is MHz and 200 is kHz,
// while 87.5 and 108 fail.
const TextPattern RdsAfValuePattern(
    "^(|#([0-9]|1[0-9]|2[0-5])|(87\\.[6-9]|8[8-9](\\.[0-9])?|9[0-9](\\.[0-9])?|10[0-7](\\.[0-9])?) *((M|m)(H|h)(z|Z))?|"
    "(1(5[3-9]|[6-9][0-9])|2([0-7][0-9])) *((K|k)(H|h)(z|Z))?|"
    "(5(3[1-9]|[4-9][0-9])|[6-9][0-9][0-9]|1([0-6][0-9][0-9]|700)) *((K|k)(H|h)(z|Z))?)$");

}  // namespace brelvox
