/*
 * Answers size and name queries about sample format ids; both name lookups scan one table, so a
 * new row serves either direction.
 */
#include "formats/sample_formats.h"

#include <cstring>

#include "core/log.h"

namespace brelvox {

namespace {

struct FormatNameRow {
  int32_t format;
  const char* name;
};

// An id's canonical name is its first row.
constexpr FormatNameRow kFormatNames[] = {
    {kS16Le, "S16_LE"}, {kS16Le, "S16"},      {kS16Be, "S16_BE"}, {kS24Le, "S24_LE"}, {kS24Le, "S24"},
    {kS24Be, "S24_BE"}, {kS32Le, "S32_LE"},   {kS32Le, "S32"},    {kS32Be, "S32_BE"}, {kF32Le, "F32_LE"},
    {kF32Le, "F32"},    {kF32Le, "FLOAT_LE"}, {kF32Le, "FLOAT"},  {kF32Be, "F32_BE"}, {kF32Be, "FLOAT_BE"},
};

}  // namespace

// An unknown id still yields 0, so byte counts computed from it become zero.
int32_t GetBytesFromFormat(int32_t format) {
  int32_t bytes = SampleBytes(format);
  if (bytes == 0) BVX_RTLOG(kError) << "  unhandled format of audio";
  return bytes;
}

// Id 5 meets S32_LE before S32, so S32_LE is returned.
const char* FormatName(int32_t format) {
  for (const FormatNameRow& row : kFormatNames)
    if (row.format == format) return row.name;
  return nullptr;
}

// The comparison is case-sensitive: s16_le gives kFormatNone.
int32_t FormatFromName(const char* name) {
  if (!name) return kFormatNone;
  for (const FormatNameRow& row : kFormatNames)
    if (std::strcmp(row.name, name) == 0) return row.format;
  return kFormatNone;
}

}  // namespace brelvox
