/*
 * Produces the RDS groups of a chain, one per call. RdsNextGroup first takes over a new text set,
 * then sends a clock-time group if the minute edge is near, and otherwise the next kind of the
 * cyclic sequence. RdsGroupScheduler tries that kind, then its fallbacks, then a 0B group, so the
 * caller always gets a group. The builders read the settings record and keep their positions (PS
 * segment, AF code, text offset) in RdsEncoderState, which has to persist from call to call. The
 * text being sent is mirrored into the status record.
 */
#include "rds/group_encoder.h"

#include <chrono>

#include "core/log.h"
#include "rds/group_sequence.h"
#include "rds/rt_plus.h"

namespace brelvox {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;
// Less than a minute on purpose: a group sent 80 ms after one edge and the next sent 80 ms before
// the following edge are only 59.84 s apart.
constexpr int64_t kCtSpacing = 59 * kNsPerSecond;
// A group lasts about 87.6 ms: the edge window reaches that far on both sides,
// and the time sent is read that far plus one group ahead.
constexpr int64_t kCtWindowLateMs = 87;
constexpr int64_t kCtWindowEarlyMs = 60000 - 87;
// At the earliest point, 59.913 s into a minute, the lead gives 60.087 s and thus the new minute.
// Just after the edge it stays within the minute that has begun.
constexpr int64_t kCtLeadNs = 174 * kNsPerMs;

// Kind codes with builders.
constexpr int32_t k0A = 0, k0B = 1, k1A = 2, k2A = 4, k15A = 30;
// Kinds from 32 up lie beyond the 32 group type codes, as the group type of these applications
// comes from RdsOdaGroupType. The smaller kinds equal their type code.
constexpr int32_t kAidRtPlus = 32, kRtPlus = 33, kAidErt = 34, kErt = 35, kAidErtPlus = 36, kErtPlus = 37;

constexpr uint32_t kType0A = 0, kType0B = 1, kType1A = 2, kType2A = 4, kType2B = 5, kType3A = 6, kType4A = 8,
                   kType15A = 30;

constexpr uint8_t kAfFiller = 205;

// Division rounding down, for times before 1970 too: FloorDiv(-1, 1000) is -1, where plain
// division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

RdsGroupOption Valid(const RdsGroup& group) { return {group, true}; }

uint16_t Pair(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }

template <size_t N>
uint8_t ByteAt(const RdsFixedText<N>& text, size_t i) {
  // Zero past the end pads the last segment of a text whose length is no multiple of the segment
  // size.
  return i < text.size() ? text[i] : 0;
}

// A RadioText or enhanced RadioText being sent, over the state members of one kind.
template <size_t N>
struct TextTrack {
  // The members are references, so writing through a const track still changes the encoder state
  // and the status record.
  uint32_t& pos;
  bool& force;
  RdsFixedText<N>& text;
  bool& version_a;
  bool& ab;
  FieldSpans& fields;
  RdsFixedText<N>& status_text;
  FieldSpans& status_fields;
};

// The values are matched to TextTrack's members by position. Several are bool, so a wrong order
// would compile without notice.
TextTrack<kRdsRtBytes> RtTrack(RdsEncoderState& s, RdsEncoderStatus& status) {
  return {s.rt_pos, s.rt_force, s.rt_text, s.rt_version_a, s.rt_ab, s.rt_fields, status.rt_text, status.rt_fields};
}

TextTrack<kRdsErtBytes> ErtTrack(RdsEncoderState& s, RdsEncoderStatus& status) {
  return {s.ert_pos, s.ert_force,  s.ert_text,      s.ert_version_a,
          s.ert_ab,  s.ert_fields, status.ert_text, status.ert_fields};
}

// Takes the chosen text when it is new (forced, other bytes or other spans):
// restarts it at segment 0 with the A/B flag inverted.
template <size_t N>
void TakeText(const TextTrack<N>& track, const RdsRenderedText& chosen) {
  // Cut before comparing: a text longer than N would otherwise differ from the stored one on every
  // call and restart at segment 0 each time.
  const std::string_view bytes = std::string_view(chosen.text).substr(0, N);
  if (track.force || track.text.view() != bytes || !(track.fields == chosen.fields)) {
    track.text.assign(bytes);
    track.fields = chosen.fields;
    // The changed A/B flag tells receivers that a new text begins, so that they do not mix its
    // segments with the old ones.
    track.ab = !track.ab;
    track.pos = 0;
    track.version_a = chosen.version_a;
    track.status_text.assign(bytes);
    track.status_fields = chosen.fields;
  }
  track.force = false;
}

// The next four bytes of the text into blocks C and D; the segment address.
template <size_t N>
uint32_t NextQuad(const TextTrack<N>& track, RdsGroup& group) {
  // Wraps at the end of the text. With 6 bytes, segment 0 carries bytes 0..3, segment 1 bytes 4
  // and 5 and two zeros, and pos is then 6, so the next call starts over. An empty text sends
  // segment 0 with zeros.
  if (track.pos >= track.text.size()) track.pos = 0;
  const uint32_t segment = track.pos / 4;
  const size_t at = track.pos;
  group.c = Pair(ByteAt(track.text, at), ByteAt(track.text, at + 1));
  group.d = Pair(ByteAt(track.text, at + 2), ByteAt(track.text, at + 3));
  track.pos += static_cast<uint32_t>(std::min<size_t>(4, track.text.size() - at));
  return segment;
}

// A 3A group that tells receivers which group type carries the application aid. The result is not
// valid when RdsOdaGroupType has no type for the kind, so the scheduler moves on to a fallback.
RdsGroupOption Announce(const RdsEncoderSettings& settings, int32_t kind, uint16_t message, uint16_t aid) {
  const int32_t type = RdsOdaGroupType(kind);
  if (type < 0) return {};
  RdsGroup group = RdsGroupHeader(settings, kType3A);
  group.b |= static_cast<uint16_t>(type & 0x1F);
  group.c = message;
  group.d = aid;
  return Valid(group);
}

// The next two PS characters, in 0B with the PI repeated in block C or in 0A with two AF codes
// there. Both versions advance the same segment, so they can be mixed without a gap in the name.
// Version A needs a non-empty AF list, which RdsBuildPsGroup ensures.
RdsGroupOption PsGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, bool version_b) {
  const int32_t s = state.ps_segment & 3;
  state.ps_segment = (s + 1) % 4;
  RdsGroup group = RdsGroupHeader(settings, version_b ? kType0B : kType0A);
  group.b |= static_cast<uint16_t>((settings.ta & 1u) << 4);
  group.b |= 1u << 3;  // music
  // One decoder identification bit goes with each segment, d3 first: segment 0 carries d3 and
  // segment 3 carries d0.
  group.b |= static_cast<uint16_t>(((settings.di >> (3 - s)) & 1u) << 2);
  group.b |= static_cast<uint16_t>(s);
  group.d = Pair(settings.ps[2 * s], settings.ps[2 * s + 1]);
  if (version_b) {
    group.c = settings.pi;
    return Valid(group);
  }
  const std::vector<uint8_t>& af = settings.af_codes;
  // Checked before use because a new settings record may bring a shorter list than the position
  // was counted in.
  if (state.af_pos >= af.size()) state.af_pos = 0;
  const uint8_t first = af[state.af_pos++];
  const uint8_t second = state.af_pos < af.size() ? af[state.af_pos++] : kAfFiller;
  group.c = Pair(first, second);
  return Valid(group);
}

void LogGroup(RdsEncoderState& state, const RdsGroup& group) {
  // Groups sent while logging is off or filtered out never reach dump_state, so the dump learns
  // ODA announcements only from logged groups.
  if (!state.log_groups) return;
  const log::Logger* logger = log::LoggerIfPasses(log::kRingLogger, kVerb);
  if (logger == nullptr) return;
  RdsGroupDump(group.a | static_cast<uint32_t>(group.b) << 16, group.c | static_cast<uint32_t>(group.d) << 16,
               state.dump_state, state.Now(), state.dump_line);
  BVX_RTLOG(kVerb) << ' ' << state.dump_line.view();
}

RdsCtFields CtFields(const std::tm& utc) {
  return {utc.tm_sec, utc.tm_min, utc.tm_hour, utc.tm_mday, utc.tm_mon, utc.tm_year, utc.tm_wday, utc.tm_yday, 0};
}

// Clock time when the minute edge is near; false otherwise.
bool ClockTimeGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status,
                    RdsGroup& group) {
  if (!settings.ct_on) {
    // A non-zero year marks that a clock time was reported, so the status is cleared once after CT
    // is switched off.
    if (status.last_ct.year != 0) status.last_ct = RdsCtFields{};
    return false;
  }
  const int64_t now = state.Now();
  // At most one a minute; a clock set back behind the last group starts anew.
  if (now >= state.last_ct && now < state.last_ct + kCtSpacing) return false;
  const int64_t again = state.Now();
  const int64_t ms = FloorDiv(again, kNsPerMs);
  // The position within the minute, 0 to 59999 ms. The window lies across the wrap, so a time is
  // outside it only when it is both past 86 ms and before 59913 ms.
  const int64_t in_minute = ms - FloorDiv(ms, 60000) * 60000;
  if (in_minute < kCtWindowEarlyMs && in_minute >= kCtWindowLateMs) return false;
  std::tm utc;
  // A time that cannot be converted sends nothing and leaves last_ct alone, so the next call may
  // try again.
  if (!RdsUtcFields(FloorDiv(again + kCtLeadNs, kNsPerSecond), utc)) return false;
  group = RdsBuildCtGroup(state, settings, status, utc).group;
  state.last_ct = now;
  status.last_ct = CtFields(utc);
  return true;
}

}  // namespace

// Splits seconds since 1970 into UTC calendar fields without the C library's time functions.
// Rounding down keeps the time of day positive: -1 becomes day -1 with 86399 s, or 23:59:59 on 31
// December 1969.
bool RdsUtcFields(int64_t seconds, std::tm& utc) {
  using namespace std::chrono;
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t in_day = seconds - days * 86400;
  // Eleven million days are about 30,100 years, which keeps the year within the range of
  // std::chrono::year. Beyond that utc is left untouched.
  if (days < -11'000'000 || days > 11'000'000) return false;
  const sys_days day{std::chrono::days{days}};
  const year_month_day date{day};
  const int32_t y = static_cast<int32_t>(date.year());
  utc = std::tm{};
  utc.tm_sec = static_cast<int>(in_day % 60);
  utc.tm_min = static_cast<int>(in_day / 60 % 60);
  utc.tm_hour = static_cast<int>(in_day / 3600);
  utc.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  utc.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  utc.tm_year = y - 1900;
  utc.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  utc.tm_yday = static_cast<int>((day - sys_days{year{y} / January / 1}).count());
  return true;
}

// Fills block A and the upper 11 bits of block B; builders OR their own fields into bits 4..0.
// Type code 4 (2A) with TP 1 and PTY 10 gives 0x2540.
RdsGroup RdsGroupHeader(const RdsEncoderSettings& settings, uint32_t type_code) {
  RdsGroup group;
  group.a = settings.pi;
  group.b = static_cast<uint16_t>((type_code & 0x1Fu) << 11 | (settings.tp & 1u) << 10 | (settings.pty & 0x1Fu) << 5);
  return group;
}

RdsGroupOption RdsBuildPsGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus&) {
  // Without AF codes 0A would have nothing for block C, so 0B is sent instead.
  return PsGroup(state, settings, settings.af_codes.empty());
}

RdsGroupOption RdsBuildPsGroupB(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus&) {
  return PsGroup(state, settings, true);
}

RdsGroupOption RdsBuildEccGroup(RdsEncoderState&, const RdsEncoderSettings& settings, RdsEncoderStatus&) {
  if (!settings.ecc_on) return {};
  RdsGroup group = RdsGroupHeader(settings, kType1A);
  // The ECC fills only the low byte, which leaves the linkage bit and the variant code at zero;
  // variant 0 is the one that carries the ECC.
  group.c = settings.ecc;
  return Valid(group);
}

RdsGroupOption RdsBuildRtGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status) {
  if (!settings.rt_on || !state.encoder_text_set) {
    // Emptying the status shows that no RadioText is sent. The force flag makes the next text
    // count as new even if it equals the old one, so it starts at segment 0 with the A/B flag
    // changed.
    status.rt_text.clear();
    status.rt_fields = FieldSpans{};
    state.rt_text.clear();
    state.rt_fields = FieldSpans{};
    state.rt_force = true;
    return {};
  }
  const TextTrack<kRdsRtBytes> track = RtTrack(state, status);
  TakeText(track, state.encoder_text_set->rt.Choose(state.Now()));
  RdsGroup group;
  uint32_t segment;
  // Read only after TakeText, which may just have switched the version along with the text.
  if (state.rt_version_a) {
    group = RdsGroupHeader(settings, kType2A);
    segment = NextQuad(track, group);
  } else {
    group = RdsGroupHeader(settings, kType2B);
    // The same walk as NextQuad, but with two bytes per segment, because block C of 2B repeats the
    // PI.
    if (state.rt_pos >= state.rt_text.size()) state.rt_pos = 0;
    segment = state.rt_pos / 2;
    group.c = settings.pi;
    group.d = Pair(ByteAt(state.rt_text, state.rt_pos), ByteAt(state.rt_text, state.rt_pos + 1));
    state.rt_pos += static_cast<uint32_t>(std::min<size_t>(2, state.rt_text.size() - state.rt_pos));
  }
  group.b |= static_cast<uint16_t>((state.rt_ab ? 0x10u : 0u) | (segment & 0xFu));
  return Valid(group);
}

RdsGroupOption RdsBuildCtGroup(RdsEncoderState&, const RdsEncoderSettings& settings, RdsEncoderStatus&,
                               const std::tm& utc) {
  const int64_t month = utc.tm_mon + 1;
  const int64_t l = month <= 2 ? 1 : 0;
  // Day number (MJD) from the date, with January and February counted as months 13 and 14 of the
  // year before. For 1 January 2000, l is 1 and the sum is 14956 + 1 + 36159 + 428 = 51544.
  const int64_t mjd = 14956 + utc.tm_mday + static_cast<int64_t>((utc.tm_year - l) * 365.25) +
                      static_cast<int64_t>((month + 1 + 12 * l) * 30.6001);
  const uint32_t hour = static_cast<uint32_t>(utc.tm_hour), minute = static_cast<uint32_t>(utc.tm_min);
  RdsGroup group = RdsGroupHeader(settings, kType4A);
  // The 17-bit day number does not fit one block: 51544 puts 1 into block B and 18776 into block
  // C. The hour is split too: 23 puts 1 into block C and 7 into block D.
  group.b |= static_cast<uint16_t>((mjd >> 15) & 0x3);
  group.c = static_cast<uint16_t>((mjd & 0x7FFF) << 1 | ((hour >> 4) & 1u));
  group.d = static_cast<uint16_t>((hour & 0xFu) << 12 | (minute & 0x3Fu) << 6 | (settings.ct_offset_code & 0x3Fu));
  return Valid(group);
}

RdsGroupOption RdsBuildLpsGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus&) {
  const std::string& lps = settings.lps;
  if (!settings.lps_on || lps.size() < 4) return {};
  const int32_t s = state.lps_segment & 7;
  const auto byte = [&lps](size_t i) { return i < lps.size() ? static_cast<uint8_t>(lps[i]) : uint8_t{0}; };
  RdsGroup group = RdsGroupHeader(settings, kType15A);
  group.b |= static_cast<uint16_t>((settings.ta & 1u) << 4 | s);
  group.c = Pair(byte(4 * s), byte(4 * s + 1));
  group.d = Pair(byte(4 * s + 2), byte(4 * s + 3));
  state.lps_segment = (s + 1) % 8;
  // Starts over after the last segment in use, not after all eight: 12 bytes use segments 0 to 2,
  // since segment 3 would begin at byte 12.
  if (4 * static_cast<size_t>(state.lps_segment) >= lps.size()) state.lps_segment = 0;
  return Valid(group);
}

RdsGroupOption RdsBuildErtGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status) {
  const int32_t type = RdsOdaGroupType(kErt);
  if (!settings.rt_on || type < 0 || !state.encoder_text_set) return {};
  const TextTrack<kRdsErtBytes> track = ErtTrack(state, status);
  TakeText(track, state.encoder_text_set->ert.Choose(state.Now()));
  RdsGroup group = RdsGroupHeader(settings, static_cast<uint32_t>(type));
  // Five address bits reach 32 segments of four bytes, exactly the 128 bytes of kRdsErtBytes.
  group.b |= static_cast<uint16_t>(NextQuad(track, group) & 0x1Fu);
  return Valid(group);
}

RdsGroupOption RdsOdaAnnounceErt(RdsEncoderState&, const RdsEncoderSettings& settings, RdsEncoderStatus&) {
  if (!settings.rt_on) return {};
  return Announce(settings, kErt, 0x0001, 0x6552);
}

RdsGroupOption RdsOdaAnnounceRtPlus(RdsEncoderState&, const RdsEncoderSettings& settings, RdsEncoderStatus&) {
  if (!settings.rtplus_on) return {};
  return Announce(settings, kRtPlus, 0x0000, 0x4BD7);
}

RdsGroupOption RdsOdaAnnounceErtPlus(RdsEncoderState&, const RdsEncoderSettings& settings, RdsEncoderStatus&) {
  if (!settings.rtplus_on) return {};
  return Announce(settings, kErtPlus, 0x0000, 0x4BD8);
}

// Maps a kind code to its builder. Unknown kinds give an option that is not valid, just like a
// feature that is switched off, so the scheduler treats both alike.
RdsGroupOption RdsTryBuildGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status,
                                int32_t kind) {
  switch (kind) {
    case k0A: return RdsBuildPsGroup(state, settings, status);
    case k0B: return RdsBuildPsGroupB(state, settings, status);
    case k1A: return RdsBuildEccGroup(state, settings, status);
    case k2A: return RdsBuildRtGroup(state, settings, status);
    case k15A: return RdsBuildLpsGroup(state, settings, status);
    case kAidRtPlus: return RdsOdaAnnounceRtPlus(state, settings, status);
    case kRtPlus: return RdsBuildRtPlusGroup(state, settings, status);
    case kAidErt: return RdsOdaAnnounceErt(state, settings, status);
    case kErt: return RdsBuildErtGroup(state, settings, status);
    case kAidErtPlus: return RdsOdaAnnounceErtPlus(state, settings, status);
    case kErtPlus: return RdsBuildErtPlusGroup(state, settings, status);
    default: return {};
  }
}

RdsGroup RdsGroupScheduler(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status,
                           int32_t kind) {
  RdsGroupOption option = RdsTryBuildGroup(state, settings, status, kind);
  if (option.valid) return option.group;
  // Kinds index the fallback array directly, so one outside its bounds skips the fallbacks and
  // ends in the PS group below.
  if (kind >= 0 && kind < kRdsGroupKindCount) {
    for (const int32_t fallback : settings.fallbacks[kind]) {
      option = RdsTryBuildGroup(state, settings, status, fallback);
      if (option.valid) return option.group;
    }
  }
  // Every list ends in PS groups; a record without lists still sends PS.
  return RdsBuildPsGroupB(state, settings, status).group;
}

RdsGroup RdsNextGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus& status) {
  // Done before any builder runs, so that RT and eRT choose from the same set within one group.
  if (state.text_sets != nullptr) TakeOverRdsTextSet(*state.text_sets, state.encoder_text_set);
  RdsGroup group;
  // Clock time goes ahead of the sequence because it is tied to the minute edge. It does not
  // advance sequence_pos, so the displaced kind is sent next.
  if (!ClockTimeGroup(state, settings, status, group)) {
    const std::vector<int32_t>& sequence = settings.sequence;
    int32_t kind = k0A;
    if (!sequence.empty()) {
      // A new settings record may hold a shorter sequence than the last one, so the position is
      // checked before each use.
      if (state.sequence_pos >= sequence.size()) state.sequence_pos = 0;
      kind = sequence[state.sequence_pos++];
    }
    group = RdsGroupScheduler(state, settings, status, kind);
  }
  LogGroup(state, group);
  return group;
}

}  // namespace brelvox
