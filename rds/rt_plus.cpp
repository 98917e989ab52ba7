#include "rds/rt_plus.h"

namespace brelvox {

namespace {

void AppendTag(FixedText& out, uint32_t type, uint32_t start, uint32_t length) {
  out.Append(" TAG #").AppendDecimal(type).Append('[').AppendDecimal(start).Append(':').AppendDecimal(length).Append(']');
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
