/*
 * Decodes one RDS group into one coloured log line. RdsGroupDump splits the two packed words into
 * blocks, prints the fields common to all groups and picks the rest by the five-bit type code;
 * codes without a case of their own go to AppendOda. RdsDumpState keeps what a single group cannot
 * tell: 3A announcements name the application that later groups carry, and the meaning of an AF
 * code can depend on the code before it. Groups therefore have to be passed in the order sent,
 * with the same state.
 */
#include "rds/group_dump.h"

#include <cmath>
#include <string_view>

#include "rds/af_list.h"
#include "rds/rt_plus.h"

namespace brelvox {

namespace {

constexpr char kEsc = '\x1B';
// An announcement not repeated for this long no longer names the application of its group type.
constexpr int64_t kOdaLifetime = 10'000'000'000;  // ns

// Foreground;background by group type code (type * 2 + version).
constexpr std::string_view kColours[32] = {
    "30;42",  "30;102", "31;42",  "31;102", "34;42",  "34;102", "36;47",  "36;107", "37;42",  "37;102", "30;46",
    "30;106", "30;45",  "30;105", "33;47",  "33;107", "30;43",  "30;103", "30;41",  "30;101", "93;42",  "93;102",
    "30;47",  "30;107", "31;47",  "31;107", "32;47",  "32;107", "97;44",  "97;104", "30;41",  "31;102",
};

// The four blocks, with views of the top bits of block B: type in bits 15..12, version in bit 11.
// For b = 0x2540 type() is 2, versionB() false and typeCode() 4, which is 2A.
struct Group {
  uint16_t a, b, c, d;
  uint32_t type() const { return b >> 12; }
  bool versionB() const { return (b & 0x0800u) != 0; }
  uint32_t typeCode() const { return b >> 11; }
};

char Version(bool b) { return b ? 'B' : 'A'; }

// Bytes outside 0x20..0x7F become '_', so a CR inside a text cannot split the log line.
void AppendChar(FixedText& line, uint8_t byte) {
  line.Append(byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '_');
}

void AppendPair(FixedText& line, uint16_t word) {
  AppendChar(line, static_cast<uint8_t>(word >> 8));
  AppendChar(line, static_cast<uint8_t>(word & 0xFF));
}

void AppendDashes(FixedText& line, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) line.Append('-');
}

// 8-character PS picture: the pair at its segment, dashes elsewhere.
void AppendPsPicture(FixedText& line, uint32_t segment, uint16_t pair) {
  // Segment 1 with the pair "AB" gives "--AB----".
  AppendDashes(line, 2 * segment);
  AppendPair(line, pair);
  AppendDashes(line, 2 * (3 - segment));
}

// Shared by 0A, 0B and 15B, which have the same low bits in block B. Only 0A carries AF codes in
// block C, and only type 0 carries PS characters in block D.
void AppendBasic(FixedText& line, const Group& g, RdsDumpState& state) {
  const uint32_t segment = g.b & 0x3u;
  line.Append(" TA=").AppendDecimal((g.b >> 4) & 1u).Append(" MS=").AppendDecimal((g.b >> 3) & 1u);
  line.Append(" DI").AppendDecimal(segment).Append('=').AppendDecimal((g.b >> 2) & 1u);
  if (g.typeCode() == 0) {
    line.Append(" AF=");
    // The flag lives in the state because a 250 and the LF/MF code it announces are separate
    // codes. The high byte is sent first, so it has to be decoded first.
    af_code_to_text(line, static_cast<uint8_t>(g.c >> 8), state.mainLfMfNext);
    line.Append(' ');
    af_code_to_text(line, static_cast<uint8_t>(g.c & 0xFF), state.mainLfMfNext);
  }
  if (g.type() == 0) {
    line.Append(" PS=");
    AppendPsPicture(line, segment, g.d);
  } else if (g.d != g.b) {
    // 15B repeats block B in block D, so a difference is reported.
    line.Append(" **** BAD BLOCK D : ").AppendHex(g.d, 4).Append(" ****");
  }
}

// Block B holds a three-bit segment of four bytes each: segment 2 prints 8 dashes, its 4
// characters and 20 dashes. Bytes of multi-byte UTF-8 characters show as '_'.
void AppendLongPs(FixedText& line, const Group& g) {
  const uint32_t segment = g.b & 0x7u;
  line.Append(" TA=").AppendDecimal((g.b >> 4) & 1u).Append(" IX").AppendDecimal(segment).Append(" LPS=");
  AppendDashes(line, 4 * segment);
  AppendPair(line, g.c);
  AppendPair(line, g.d);
  AppendDashes(line, 4 * (7 - segment));
}

void AppendRadioText(FixedText& line, const Group& g) {
  const uint32_t segment = g.b & 0xFu;
  line.Append(' ').Append(Version((g.b & 0x10u) != 0)).Append('[');
  // The number in brackets is the text offset of the first character: segment 3 is offset 12 in
  // 2A, but 6 in 2B, where only block D carries text.
  line.AppendDecimal(segment * (g.versionB() ? 2 : 4)).Append("] '");
  if (!g.versionB()) AppendPair(line, g.c);
  AppendPair(line, g.d);
  line.Append('\'');
}

void AppendAnnouncement(FixedText& line, const Group& g, RdsDumpState& state, int64_t now) {
  line.Append(" ODA: Group=").AppendDecimal((g.b >> 1) & 0xFu).Append(Version((g.b & 1u) != 0));
  line.Append(" AID=").AppendHex(g.d, 4).Append(" Msg=").AppendHex(g.c, 4);
  // The low five bits of block B have the same coding as Group::typeCode(), which lets AppendOda
  // compare the two directly.
  const OdaAnnouncement entry{g.d, static_cast<int32_t>(g.b & 0x1Fu), g.c, now};
  for (size_t i = 0; i < state.odaCount; ++i) {
    if (state.odaByAid[i].aid == g.d) {
      // Refreshing in place keeps one entry per AID and the order of first announcement, which
      // decides in AppendOda when two AIDs name the same group type.
      state.odaByAid[i] = entry;
      return;
    }
  }
  if (state.odaCount < RdsDumpState::kOdaEntries) {
    state.odaByAid[state.odaCount++] = entry;
    return;
  }
  // The table is full, so the entry announced longest ago gives way; among equal times the one
  // nearest the front does.
  size_t oldest = 0;
  for (size_t i = 1; i < state.odaCount; ++i)
    if (state.odaByAid[i].seenAt < state.odaByAid[oldest].seenAt) oldest = i;
  state.odaByAid[oldest] = entry;
}

// Undoes the packing of RdsBuildCtGroup: a 17-bit day number (MJD) split over blocks B and C, and
// an hour whose top bit is in block C.
void AppendClockTime(FixedText& line, const Group& g) {
  const int64_t mjd = static_cast<int64_t>(g.b & 0x3u) * 32768 + (g.c >> 1);
  const int64_t hour = (g.c & 1u) * 16 + (g.d >> 12);
  const int64_t minute = (g.d >> 6) & 0x3Fu;
  const uint32_t halves = g.d & 0x1Fu;
  const double m = static_cast<double>(mjd);
  // Converts the day number to a date. For 51544, y1 is 99 and m1 is 14, so the day is 51544 -
  // 14956 - 36159 - 428 = 1. As m1 is 14, k is 1, which makes it month 1 of 2000.
  const double y1 = std::floor((m - 15078.2) / 365.25);
  const double m1 = std::floor((m - 14956.1 - std::floor(y1 * 365.25)) / 30.6001);
  const int64_t day =
      mjd - 14956 - static_cast<int64_t>(std::floor(y1 * 365.25)) - static_cast<int64_t>(std::floor(m1 * 30.6001));
  const int64_t k = (m1 == 14 || m1 == 15) ? 1 : 0;
  const int64_t year = static_cast<int64_t>(y1) + k + 1900;
  const int64_t month = static_cast<int64_t>(m1) - 1 - 12 * k;
  line.Append(" Date/Time: ").AppendDecimal(day, 2).Append('/').AppendDecimal(month, 2).Append('/');
  line.AppendDecimal(year, 4).Append(' ').AppendDecimal(hour, 2).Append(':').AppendDecimal(minute, 2);
  // The offset counts half hours with the sign in bit 5: 11 with the bit set prints "-5.5".
  line.Append(" (").Append((g.d & 0x20u) ? '-' : '+').AppendDecimal(halves / 2);
  if (halves % 2) line.Append(".5");
  line.Append(')');
}

// The LF/MF flag of one other network. Each PI needs its own, since groups about different
// networks may alternate. The returned reference points into the state or, when the table is full,
// at the caller's spare, whose value is lost after the group.
bool& EonFlag(RdsDumpState& state, uint16_t pi, bool& spare) {
  for (size_t i = 0; i < state.eonCount; ++i)
    if (state.eonLfMfNext[i].pi == pi) return state.eonLfMfNext[i].lfMfNext;
  if (state.eonCount < RdsDumpState::kEonEntries) {
    state.eonLfMfNext[state.eonCount] = {pi, false};
    return state.eonLfMfNext[state.eonCount++].lfMfNext;
  }
  spare = false;
  return spare;
}

void AppendEon(FixedText& line, const Group& g, RdsDumpState& state) {
  line.Append(" EON: PI=").AppendHex(g.d, 4).Append(" tp=").AppendDecimal((g.b >> 4) & 1u);
  // 14B has no variant and no payload in block C, so it must not reach the code below.
  if (g.versionB()) {
    line.Append(" ta=").AppendDecimal((g.b >> 3) & 1u);
    return;
  }
  const uint32_t variant = g.b & 0xFu;
  line.Append(" var=").AppendDecimal(variant);
  bool spare = false;
  bool& lfmf = EonFlag(state, g.d, spare);
  const uint8_t high = static_cast<uint8_t>(g.c >> 8), low = static_cast<uint8_t>(g.c & 0xFF);
  if (variant <= 3) {
    line.Append(" PS=");
    AppendPsPicture(line, variant, g.c);
  } else if (variant == 4) {
    line.Append(" AF=");
    af_code_to_text(line, high, lfmf);
    line.Append(' ');
    af_code_to_text(line, low, lfmf);
  } else if (variant <= 9) {
    line.Append(" map=");
    af_code_to_text(line, high, lfmf);
    line.Append("->");
    af_code_to_text(line, low, lfmf);
  } else if (variant <= 11) {
    line.Append(" *unallocated*");
  } else if (variant == 12) {
    line.Append(" linkage=").AppendHex(g.c, 4);
  } else if (variant == 13) {
    line.Append(" PTY=").AppendDecimal(g.c >> 11).Append(" TA=").AppendDecimal(g.c & 1u);
  } else if (variant == 14) {
    line.Append(" PIN=").AppendHex(g.c, 4);
  } else {
    line.Append(" *broacaster use*");
  }
}

// Formats any group without a case in RdsGroupDump. The application is found by the group type it
// was announced for; without an entry the payload is printed as unregistered.
void AppendOda(FixedText& line, const Group& g, RdsDumpState& state, int64_t now) {
  std::string_view label = "ODA unregistered";
  size_t found = state.odaCount;
  for (size_t i = 0; i < state.odaCount; ++i) {
    if (state.odaByAid[i].groupCode == static_cast<int32_t>(g.typeCode())) {
      found = i;
      break;
    }
  }
  if (found < state.odaCount && state.odaByAid[found].aid != 0) {
    const OdaAnnouncement entry = state.odaByAid[found];
    if (entry.seenAt + kOdaLifetime < now) {
      // Closes the gap by shifting rather than by moving the last entry in, because the table is
      // kept in order of first announcement. The group at hand then prints as unregistered.
      for (size_t i = found + 1; i < state.odaCount; ++i) state.odaByAid[i - 1] = state.odaByAid[i];
      --state.odaCount;
    } else {
      switch (entry.aid) {
        case 0x4BD7:
          // RT+ and eRT+ have a decoder for their tags and return here; the other applications
          // only set a label and go on to the hex payload.
          line.Append(" RT+");
          RtPlusTagText(line, g.b, g.c, g.d);
          return;
        case 0x4BD8:
          line.Append(" eRT+");
          RtPlusTagText(line, g.b, g.c, g.d);
          return;
        case 0x6365: label = "ODA-AF"; break;
        case 0x6552: label = "eRT"; break;
        case 0xCD46: label = "TMC"; break;
        default:
          line.Append(" AID:").AppendHex(entry.aid, 4);
          label = "ODA";
      }
    }
  }
  line.Append(' ').Append(label).Append(": ").AppendHex(g.b & 0x1Fu, 2);
  // In version B block C holds the PI again, so the payload is just five bits of block B and block
  // D.
  if (!g.versionB()) line.AppendHex(g.c, 4);
  line.AppendHex(g.d, 4);
}

}  // namespace

void RdsGroupDump(uint32_t first, uint32_t second, RdsDumpState& state, int64_t now, FixedText& line) {
  const Group g{static_cast<uint16_t>(first & 0xFFFF), static_cast<uint16_t>(first >> 16),
                static_cast<uint16_t>(second & 0xFFFF), static_cast<uint16_t>(second >> 16)};
  line.clear();
  // The type code is the top five bits of a 16-bit block, so it is at most 31 and within the 32
  // colours.
  line.Append(kEsc).Append('[').Append(kColours[g.typeCode()]).Append('m');
  line.AppendHex(g.a, 4).Append(' ').AppendHex(g.b, 4).Append(' ').AppendHex(g.c, 4).Append(' ').AppendHex(g.d, 4);
  line.Append(": T=").Append(kEsc).Append("[1m").AppendPadded(g.type(), 2).Append(Version(g.versionB()));
  // Ends bold only; the group's colours stay on until the reset at the end of the line.
  line.Append(kEsc).Append("[22m");
  line.Append(" PI=").AppendHex(g.a, 4).Append(" TP=").AppendDecimal((g.b >> 10) & 1u);
  line.Append(" PTY=").AppendPadded((g.b >> 5) & 0x1Fu, 2);
  if (g.versionB() && g.c != g.a) line.Append(" **** BAD PI IN BLOCK C : ").AppendHex(g.c, 4).Append(" ****");

  switch (g.typeCode()) {
    case 0:   // 0A
    case 1:   // 0B
    case 31:  // 15B
      AppendBasic(line, g, state);
      break;
    case 30: AppendLongPs(line, g); break;
    case 2:
      line.Append(" LA:").AppendDecimal(g.c >> 15);
      // Bits 14..12 select what block C of 1A means, and the low byte is the ECC only for variant
      // 0.
      if (((g.c >> 12) & 0x7u) == 0) line.Append(" ECC:").AppendHex(g.c & 0xFFu, 2);
      break;
    case 4:
    case 5: AppendRadioText(line, g); break;
    case 6: AppendAnnouncement(line, g, state, now); break;
    case 8: AppendClockTime(line, g); break;
    case 28:
    case 29: AppendEon(line, g, state); break;
    default: AppendOda(line, g, state, now); break;
  }
  line.Append(kEsc).Append("[39;49;0m");
}

}  // namespace brelvox
