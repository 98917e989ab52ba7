// The stored filter tables against fresh runs of their designs, tap for tap;
// a difference prints the rows for dsp/stored_filter_tables.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/encoder_filters.h"
#include "dsp/hilbert_design.h"

namespace brelvox {
namespace {

// The rows as the stored file holds them: six %a floats a line.
std::string StoredRows(const float* taps, int count) {
  std::string text;
  char value[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(value, sizeof value, "%a", double(taps[i]));
    text += (i % 6 == 0 ? "    " : " ") + std::string(value) + (i + 1 == count ? "f\n" : (i % 6 == 5 ? "f,\n" : "f,"));
  }
  return text;
}

TEST(StoredFilterTables, HoldTheDesigns) {
  struct Row {
    std::string name;
    std::vector<float> designed;
    const float* stored;
  };
  const HilbertTaps301 hilbert = DesignHilbertTaps301();
  const OutputLowpassTaps111 lowpass = DesignOutputLowpassTaps111();
  std::vector<Row> rows = {
      {"Hilbert 301", {std::begin(hilbert.h), std::end(hilbert.h)}, EncoderHilbertTaps().h},
      {"output low-pass 111", {std::begin(lowpass.h), std::end(lowpass.h)}, EncoderOutputLowpassTaps().h},
  };
  for (int role = 0; role < kClipperLowpassCount; ++role) {
    const Fir203Coefficients c = DesignClipperLowpassTable(ClipperLowpass(role));
    rows.push_back({"clipper low-pass " + std::to_string(role), {std::begin(c.taps), std::end(c.taps)},
                    ClipperLowpassTable(ClipperLowpass(role)).taps});
  }
  for (const Row& r : rows) {
    const int count = int(r.designed.size());
    EXPECT_EQ(0, std::memcmp(r.designed.data(), r.stored, sizeof(float) * r.designed.size()))
        << r.name << " is stored as\n" << StoredRows(r.stored, count) << "and designed as\n"
        << StoredRows(r.designed.data(), count);
  }
}

}  // namespace
}  // namespace brelvox
