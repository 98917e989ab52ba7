// Alternative-frequency (AF) lists: the entry texts of the RDS settings
// checked, rewritten in canonical form and coded in method A or method B.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/fixed_text.h"
#include "params/settings.h"

namespace brelvox {

// The codes of one entry text into codes (cleared first): a filler for the
// empty text, a count for "#0".."#25", one FM code for 87.6 to 107.9 MHz, or
// 250 and an LF/MF code in the raster of the ITU region (0, 1, 2 for regions
// 1, 2, 3). False when the text is none of these.
bool encode_af_item(std::vector<uint8_t>& codes, std::string_view text, int32_t region);

// The canonical text of one entry's codes ("98.5 MHz", "531 kHz", "" for the
// filler); false, with text emptied, for counts and invalid codes.
bool format_af_codes(const std::vector<uint8_t>& codes, std::string& text, int32_t region);

// The AF codes of the list, always of even length. Rewrites each entry's text
// in canonical form; in method B makes the first entry a main frequency.
// Method A logs WARN "RDS: Unsupported AF string '<text>'" for an entry it
// cannot code and skips it; method B skips such entries silently.
std::vector<uint8_t> parse_af_list(std::vector<RdsAfEntry>& af, bool af_methodb, int32_t region);

// Appends the group-dump text of one AF code, without allocating.
// lfmf_follows carries across calls whether the previous code was 250.
void af_code_to_text(FixedText& dump, uint8_t code, bool& lfmf_follows);

}  // namespace brelvox
