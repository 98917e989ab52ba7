#include "rds/rt_plus.h"

namespace brelvox {

namespace {

void AppendTag(FixedText& out, uint32_t type, uint32_t start, uint32_t length) {
  out.Append(" TAG #").AppendDecimal(type).Append('[').AppendDecimal(start).Append(':').AppendDecimal(length).Append(
      ']');
}

}  // namespace

void RtPlusTagText(FixedText& out, uint16_t b, uint16_t c, uint16_t d) {
  if (b & 0x10u) out.Append(" (TGL)");
  if (b & 0x08u) out.Append(" (RUN)");
  const uint32_t type1 = (b & 0x7u) * 8u + (c >> 13);
  const uint32_t type2 = (c & 0x1u) * 32u + (d >> 11);
  if (type1 != 0) {
    AppendTag(out, type1, (c >> 7) & 0x3Fu, (c >> 1) & 0x3Fu);
    if (type2 == 0) return;
  }
  if (type1 == 0 && type2 == 0) {
    out.Append(" NO ITEM");
    return;
  }
  AppendTag(out, type2, (d >> 5) & 0x3Fu, d & 0x1Fu);
}

}  // namespace brelvox

namespace brelvox {

namespace {

constexpr int32_t kRtPlusKind = 33, kErtPlusKind = 37;
constexpr int32_t kLongField = 32;  // longer fields need slot 1's 6-bit length marker

// One application's tag state over the encoder state members.
struct TagTrack {
  bool& tagged_ab;  // A/B flag of the tagged text when the queue was built
  FieldSpans& queued_fields;
  RdsTagQueue& queue;
  uint32_t& pos;
};

void RebuildQueue(const FieldSpans& fields, RdsTagQueue& queue) {
  std::array<int32_t, FieldSpans::kSlots> long_codes{}, short_codes{};
  size_t longs = 0, shorts = 0;
  for (const auto [code, span] : fields) {
    if (span.length > kLongField)
      long_codes[longs++] = code;
    else
      short_codes[shorts++] = code;
  }
  queue.size = 0;
  size_t used = 0;
  for (size_t i = 0; i < longs; ++i) {
    queue.codes[queue.size++] = long_codes[i];
    queue.codes[queue.size++] = i < shorts ? short_codes[i] : 0;
    if (i < shorts) used = i + 1;
  }
  for (size_t i = used; i < shorts; ++i) queue.codes[queue.size++] = short_codes[i];
}

struct Tag {
  uint32_t type = 0, start = 0, marker = 0;
};

// The tag of a queue entry, or an empty slot: a missing or empty field, or
// one whose start or length marker does not fit the slot's widths.
Tag SlotTag(const FieldSpans& fields, int32_t code, uint32_t length_bits) {
  if (code == 0) return {};
  const FieldSpan* span = fields.Find(code);
  if (span == nullptr || span->length <= 0 || span->start < 0) return {};
  const uint32_t start = static_cast<uint32_t>(span->start), marker = static_cast<uint32_t>(span->length - 1);
  if (start > 63 || marker >= (1u << length_bits)) return {};
  return {static_cast<uint32_t>(code), start, marker};
}

RdsGroupOption TagGroup(const RdsEncoderSettings& settings, int32_t kind, bool text_ab, const FieldSpans& fields,
                        const TagTrack& track) {
  const int32_t type = RdsOdaGroupType(kind);
  if (!settings.rtplus_on || type < 0) return {};
  if (text_ab != track.tagged_ab || !(fields == track.queued_fields)) {
    RebuildQueue(fields, track.queue);
    track.pos = 0;
    track.tagged_ab = text_ab;
    track.queued_fields = fields;
  }
  Tag first, second;
  if (track.queue.size > 0) {
    if (track.pos >= track.queue.size) track.pos = 0;
    first = SlotTag(fields, track.queue.codes[track.pos++], 6);
    if (track.pos < track.queue.size) second = SlotTag(fields, track.queue.codes[track.pos++], 5);
  }
  const bool running = track.queue.size > 0;
  RdsGroup group = RdsGroupHeader(settings, static_cast<uint32_t>(type));
  group.b |= static_cast<uint16_t>((text_ab ? 0x10u : 0u) | (running ? 0x08u : 0u) | ((first.type >> 3) & 0x7u));
  group.c = static_cast<uint16_t>((first.type & 0x7u) << 13 | first.start << 7 | first.marker << 1 |
                                  ((second.type >> 5) & 0x1u));
  group.d = static_cast<uint16_t>((second.type & 0x1Fu) << 11 | second.start << 5 | second.marker);
  return {group, true};
}

}  // namespace

RdsGroupOption RdsBuildRtPlusGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus&) {
  return TagGroup(settings, kRtPlusKind, state.rt_ab, state.rt_fields,
                  {state.rtplus_ab, state.rtplus_fields, state.rtplus_queue, state.rtplus_pos});
}

RdsGroupOption RdsBuildErtPlusGroup(RdsEncoderState& state, const RdsEncoderSettings& settings, RdsEncoderStatus&) {
  return TagGroup(settings, kErtPlusKind, state.ert_ab, state.ert_fields,
                  {state.ertplus_ab, state.ertplus_fields, state.ertplus_queue, state.ertplus_pos});
}

}  // namespace brelvox
