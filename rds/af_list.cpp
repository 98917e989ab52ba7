#include "rds/af_list.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/log.h"

namespace brelvox {

namespace {

constexpr uint8_t kFiller = 205;
constexpr uint8_t kNoAf = 224;
constexpr uint8_t kLfMfFollows = 250;
constexpr int32_t kItuRegion2 = 1;

enum AfKind : int32_t { kMain = 0, kSame = 1, kVariant = 2 };

// The five entry forms, matched against the whole text.
struct AfPatterns {
  re2::RE2 count{"#([0-9]|1[0-9]|2[0-5])"};
  re2::RE2 fm{"(87\\.[6-9]|8[8-9](?:\\.[0-9])?|9[0-9](?:\\.[0-9])?|10[0-7](?:\\.[0-9])?) *(?:(?:M|m)(?:H|h)(?:z|Z))?"};
  re2::RE2 mw_10khz{"(5(?:[4-9][0-9])|[6-9][0-9][0-9]|1(?:[0-6][0-9][0-9]|700)) *(?:(?:K|k)(?:H|h)(?:z|Z))?"};
  re2::RE2 lw_9khz{"(1(?:5[3-9]|[6-9][0-9])|2(?:[0-7][0-9])) *(?:(?:K|k)(?:H|h)(?:z|Z))?"};
  re2::RE2 mw_9khz{"(5(?:3[1-9]|[4-9][0-9])|[6-9][0-9][0-9]|1(?:[0-5][0-9][0-9]|60[0-2])) *(?:(?:K|k)(?:H|h)(?:z|Z))?"};
};

const AfPatterns& Patterns() {
  static const AfPatterns patterns;
  return patterns;
}

bool IsFm(uint8_t code) { return code >= 1 && code <= 204; }

// Decimal points whatever the process locale.
std::string FmText(uint8_t code, std::string_view unit) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, (code - 1) / 10.0 + 87.6, std::chars_format::fixed, 1);
  return std::string(text, written.ptr) + std::string(unit);
}

// The 9 kHz raster of ITU regions 1 and 3: long wave 1..15, medium wave 16..135.
int32_t Raster9kHz(uint8_t code) { return code <= 15 ? 9 * code + 144 : 9 * code + 387; }

}  // namespace

bool encode_af_item(std::vector<uint8_t>& codes, std::string_view text, int32_t region) {
  codes.clear();
  if (text.empty()) {
    codes.push_back(kFiller);
    return true;
  }
  const AfPatterns& patterns = Patterns();
  std::string number;
  if (re2::RE2::FullMatch(text, patterns.count, &number)) {
    codes.push_back(static_cast<uint8_t>(kNoAf + std::atoi(number.c_str())));
    return true;
  }
  if (re2::RE2::FullMatch(text, patterns.fm, &number)) {
    float mhz = 0;
    std::from_chars(number.data(), number.data() + number.size(), mhz);
    const long double steps = std::round((static_cast<long double>(mhz) - 87.6L) * 10.0L);
    codes.push_back(static_cast<uint8_t>(static_cast<int>(steps) + 1));
    return true;
  }
  const auto lfmf = [&codes](int code) {
    codes.push_back(kLfMfFollows);
    codes.push_back(static_cast<uint8_t>(code));
    return true;
  };
  if (region == kItuRegion2) {
    if (re2::RE2::FullMatch(text, patterns.mw_10khz, &number)) return lfmf((std::atoi(number.c_str()) - 535) / 10 + 17);
    return false;
  }
  if (re2::RE2::FullMatch(text, patterns.lw_9khz, &number)) return lfmf((std::atoi(number.c_str()) - 149) / 9 + 1);
  if (re2::RE2::FullMatch(text, patterns.mw_9khz, &number)) return lfmf((std::atoi(number.c_str()) - 527) / 9 + 16);
  return false;
}

bool format_af_codes(const std::vector<uint8_t>& codes, std::string& text, int32_t region) {
  text.clear();
  if (codes.size() == 1) {
    if (IsFm(codes[0])) {
      text = FmText(codes[0], " MHz");
      return true;
    }
    return codes[0] == kFiller;
  }
  if (codes.size() == 2 && codes[0] == kLfMfFollows) {
    const uint8_t code = codes[1];
    int32_t khz = -1;
    if (region == kItuRegion2) {
      if (code >= 17 && code <= 133) khz = 10 * code + 370;
    } else if (code >= 1 && code <= 135) {
      khz = Raster9kHz(code);
    }
    if (khz < 0) return false;
    text = std::to_string(khz) + " kHz";
    return true;
  }
  return false;
}

namespace {

// Rewrites the entry's text when its codes have a canonical text that differs.
void Canonicalise(RdsAfEntry& entry, const std::vector<uint8_t>& codes, int32_t region) {
  std::string text;
  if (format_af_codes(codes, text, region) && text != entry.value) entry.value = std::move(text);
}

void EncodeMethodA(std::vector<RdsAfEntry>& af, int32_t region, std::vector<uint8_t>& out) {
  std::vector<std::vector<uint8_t>> entries;
  int counts = 0, fillers = 0, frequencies = 0;
  for (RdsAfEntry& entry : af) {
    std::vector<uint8_t> codes;
    if (!encode_af_item(codes, entry.value, region)) {
      BVX_LOG(kWarn) << "RDS: Unsupported AF string '" << entry.value << "'";
      continue;
    }
    if (codes.size() == 1 && codes[0] >= kNoAf && codes[0] < kLfMfFollows) ++counts;
    else if (codes.size() == 1 && codes[0] == kFiller) ++fillers;
    else ++frequencies;
    Canonicalise(entry, codes, region);
    entries.push_back(std::move(codes));
  }
  while (!entries.empty() && entries.back().size() == 1 && entries.back()[0] == kFiller) {
    entries.pop_back();
    --fillers;
  }
  if (counts == 0 && fillers == 0 && frequencies >= 1 && frequencies <= 25)
    out.push_back(static_cast<uint8_t>(kNoAf + frequencies));
  for (const std::vector<uint8_t>& codes : entries) out.insert(out.end(), codes.begin(), codes.end());
}

struct MethodBEntry {
  uint8_t code;
  int32_t kind;
};

void EncodeMethodB(std::vector<RdsAfEntry>& af, int32_t region, std::vector<uint8_t>& out) {
  // A list is a tuning frequency and at most 12 others; a longer run goes on
  // in further lists headed by the same tuning frequency.
  constexpr size_t kListEntries = 13;
  std::vector<std::vector<MethodBEntry>> lists;
  std::vector<MethodBEntry> current;
  for (RdsAfEntry& entry : af) {
    std::vector<uint8_t> codes;
    if (!encode_af_item(codes, entry.value, region)) continue;
    Canonicalise(entry, codes, region);
    if (codes.size() != 1 || !IsFm(codes[0])) continue;
    const MethodBEntry item{codes[0], entry.kind};
    if (item.kind == kMain) {
      if (!current.empty()) lists.push_back(std::move(current));
      current = {item};
      continue;
    }
    if (current.size() >= kListEntries) {
      lists.push_back(current);
      current.erase(current.begin() + 1, current.end());
    }
    current.push_back(item);
  }
  if (!current.empty()) lists.push_back(std::move(current));

  for (const std::vector<MethodBEntry>& list : lists) {
    out.push_back(static_cast<uint8_t>(223 + 2 * list.size()));
    const uint8_t tuning = list[0].code;
    out.push_back(tuning);
    for (size_t i = 1; i < list.size(); ++i) {
      const uint8_t code = list[i].code;
      const uint8_t low = std::min(tuning, code), high = std::max(tuning, code);
      const bool variant = list[i].kind == kVariant;
      out.push_back(variant ? high : low);  // same: ascending pair; variant: descending
      out.push_back(variant ? low : high);
    }
  }
}

}  // namespace

std::vector<uint8_t> parse_af_list(std::vector<RdsAfEntry>& af, bool af_methodb, int32_t region) {
  std::vector<uint8_t> codes;
  if (af.empty()) return codes;
  if (af_methodb) {
    if (af[0].kind != kMain) {
      BVX_LOG(kWarn) << "RDS AF method B: first must be a main tuning frequency";
      af[0].kind = kMain;
    }
    EncodeMethodB(af, region, codes);
  } else {
    EncodeMethodA(af, region, codes);
  }
  if (codes.size() % 2 != 0) codes.push_back(kFiller);
  return codes;
}

void af_code_to_text(FixedText& dump, uint8_t code, bool& lfmf_follows) {
  const bool lfmf = lfmf_follows;
  lfmf_follows = code == kLfMfFollows;
  if (code == 0) {
    dump.Append("*BAD AF*");
  } else if (IsFm(code)) {
    if (!lfmf) {
      // 87.6 MHz + 0.1 MHz steps, in tenths so no decimal mark is involved.
      const int32_t tenths = 875 + code;
      dump.AppendDecimal(tenths / 10).Append('.').AppendDecimal(tenths % 10);
    } else if (code <= 135) {
      dump.AppendDecimal(Raster9kHz(code)).Append(" kHz");
    } else {
      dump.Append("*NA*");
    }
  } else if (code == kFiller) {
    dump.Append("(fill)");
  } else if (code >= kNoAf && code < kLfMfFollows) {
    dump.Append('#').AppendDecimal(code - kNoAf);
  } else if (code == kLfMfFollows) {
    dump.Append("LF/MF follows");
  } else {
    dump.Append("*NA*");
  }
}

}  // namespace brelvox
