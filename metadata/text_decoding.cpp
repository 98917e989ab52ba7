/*
 * Turns raw bytes of unknown encoding into UTF-8. DecodeTextToUtf8 asks DetectTextEncoding for a
 * class and a mark length, and the class then picks one code page, a short list, or the XML
 * declaration followed by the full list. When no attempt succeeds, the bytes after the mark come
 * back undecoded, so EnsureUtf8 tests the result again before returning it. The functions share
 * constant tables but no mutable state, and the order of tests and list entries settles ambiguous
 * input.
 */
#include "metadata/text_decoding.h"

#include <initializer_list>
#include <iterator>

#include "core/log.h"
#include "core/text.h"

namespace brelvox {
namespace {

// Tried from the front, and the first code page that decodes wins, so an entry placed early hides
// the later ones.
constexpr uint32_t kFullList[] = {65001, 0, 1252, 28591, 28592, 28595, 1251, 932,
                                  936,   51949, 950, 1200, 12000, 1201, 12001};
// Counts the entries before 1200. An odd number of bytes cannot be whole UTF-16 or UTF-32 units,
// so such input stops here; keep the count in step when the list changes.
constexpr size_t kByteListLength = 11;
constexpr uint32_t kLittleEndianList[] = {1200, 12000};
constexpr uint32_t kBigEndianList[] = {1201, 12001};

struct DeclaredEncoding {
  std::string_view name;
  uint32_t codePage;
};
// Names stand in lower case because the declared name is folded before an exact comparison.
constexpr DeclaredEncoding kDeclaredEncodings[] = {
    {"utf-8", 65001},        {"utf8", 65001},      {"utf-16", 1200},    {"utf-16le", 1200},
    {"utf16", 1200},         {"utf-16be", 1201},   {"utf-32", 12000},   {"utf-32le", 12000},
    {"utf32", 12000},        {"utf-32be", 12001},  {"windows-1252", 1252}, {"cp1252", 1252},
    {"windows-1251", 1251},  {"cp1251", 1251},     {"iso-8859-1", 28591}, {"latin1", 28591},
    {"iso8859-1", 28591},    {"iso-8859-2", 28592}, {"iso8859-2", 28592}, {"iso-8859-5", 28595},
    {"iso8859-5", 28595},    {"shift_jis", 932},   {"shift-jis", 932},  {"sjis", 932},
    {"gb2312", 936},         {"gbk", 936},         {"euc-kr", 51949},   {"big5", 950},
    {"us-ascii", 20127},     {"ascii", 20127},
};

bool IsWideCodePage(uint32_t codePage) {
  return codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001;
}

bool StartsWith(std::string_view bytes, std::initializer_list<unsigned char> prefix) {
  if (bytes.size() < prefix.size()) return false;
  size_t i = 0;
  // The cast matters where char is signed: a byte 0xFE would otherwise compare as -2 and miss the
  // mark.
  for (unsigned char c : prefix)
    if (static_cast<unsigned char>(bytes[i++]) != c) return false;
  return true;
}

// The first code page of the list that decodes the bytes from offset on.
bool DecodeByList(std::string_view bytes, size_t offset, const uint32_t* list, size_t count, std::string& output) {
  for (size_t i = 0; i < count; ++i)
    if (DecodeToUtf8(bytes, output, offset, list[i])) return true;
  return false;
}

}  // namespace

TextEncodingClass DetectTextEncoding(std::string_view bytes, size_t* markLength) {
  using C = TextEncodingClass;
  const size_t n = bytes.size();
  auto mark = [&](size_t length, C result) {
    if (markLength) *markLength = length;
    return result;
  };
  // Only a length divisible by four can be whole UTF-32, so the UTF-32 tests are confined to this
  // branch.
  if (n % 4 == 0) {
    if (n == 0) return C::kOddOrEmpty;
    if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) return mark(4, C::kUtf32BigEndian);
    // Must precede the two-byte test below: FF FE 00 00 also starts with FF FE and would be taken
    // for UTF-16.
    if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) return mark(4, C::kUtf32LittleEndian);
    if (StartsWith(bytes, {0xFE, 0xFF})) return mark(2, C::kUtf16BigEndian);
    if (StartsWith(bytes, {0xFF, 0xFE})) return mark(2, C::kUtf16LittleEndian);
    if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) return mark(3, C::kUtf8Mark);
    using namespace std::string_view_literals;
    // Three zeros in a row suggest a UTF-32 character below U+0100. "A" is 00 00 00 41 in big
    // endian, found at 0, and 41 00 00 00 in little endian, found at 1.
    size_t p = bytes.find("\0\0\0"sv);
    // Two zeros cover higher characters: U+0416 is 00 00 04 16 (found at 0) or 16 04 00 00 (found
    // at 2, hence little endian).
    if (p == std::string_view::npos) p = bytes.find("\0\0"sv);
    if (p != std::string_view::npos) return p % 4 == 0 ? C::kUtf32BigEndian : C::kUtf32LittleEndian;
    // A lone zero is the high byte of a UTF-16 unit: "AB" is 00 41 00 42 (first zero at 0) or 41
    // 00 42 00 (at 1).
    const size_t zero = bytes.find('\0');
    if (zero != std::string_view::npos)
      return zero % 2 == 0 ? C::kZeroBytesBigEndian16 : C::kZeroBytesLittleEndian16;
    return C::kNoZeroEvenLength;
  }
  if (n % 2 == 1) {
    if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) return mark(3, C::kUtf8Mark);
    return C::kOddOrEmpty;
  }
  if (StartsWith(bytes, {0xFE, 0xFF})) return mark(2, C::kUtf16BigEndian);
  if (StartsWith(bytes, {0xFF, 0xFE})) return mark(2, C::kUtf16LittleEndian);
  if (n > 2 && StartsWith(bytes, {0xEF, 0xBB, 0xBF})) return mark(3, C::kUtf8Mark);
  const size_t zero = bytes.find('\0');
  // This length rules out UTF-32, so a zero byte gives the plain UTF-16 class, with markLength
  // left as it was.
  if (zero != std::string_view::npos) return zero % 2 == 0 ? C::kUtf16BigEndian : C::kUtf16LittleEndian;
  return C::kNoZeroEvenLength;
}

std::string DecodeTextToUtf8(std::string_view bytes) {
  using C = TextEncodingClass;
  if (bytes.empty()) return {};
  // Has to start at 0, since detection writes it only when it finds a mark.
  size_t m = 0;
  const C kind = DetectTextEncoding(bytes, &m);
  const std::string_view body = bytes.substr(m);
  std::string output;
  bool decoded = false;
  switch (kind) {
    case C::kUtf32BigEndian:
    case C::kUtf32LittleEndian:
      decoded = DecodeToUtf8(bytes, output, m, kind == C::kUtf32BigEndian ? 12001 : 12000);
      break;
    case C::kUtf16LittleEndian:
    case C::kUtf16BigEndian:
      if (body.empty()) return {};
      decoded = DecodeToUtf8(bytes, output, m, kind == C::kUtf16LittleEndian ? 1200 : 1201);
      break;
    case C::kUtf8Mark:
      if (body.empty()) return {};
      decoded = DecodeToUtf8(body, output, 0, 65001);
      break;
    case C::kZeroBytesBigEndian16:
      decoded = DecodeByList(bytes, m, kBigEndianList, std::size(kBigEndianList), output);
      break;
    case C::kZeroBytesLittleEndian16:
      decoded = DecodeByList(bytes, m, kLittleEndianList, std::size(kLittleEndianList), output);
      break;
    case C::kOddOrEmpty:
    case C::kNoZeroEvenLength:
      // A declaration is more specific than the list, so it goes first; it declines text that is
      // already valid UTF-8, which the list then tries as 65001.
      decoded = DecodeByXmlDeclaration(bytes, output, m) ||
                DecodeByList(bytes, m, kFullList, kind == C::kOddOrEmpty ? kByteListLength : std::size(kFullList),
                             output);
      break;
  }
  return decoded ? output : std::string(body);
}

bool IsValidUtf8(std::string_view text) { return IsWellFormedUtf8(text); }

std::string EnsureUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string decoded = DecodeTextToUtf8(text);
  // The second test is needed because a failed decoding returns the raw bytes.
  if (IsValidUtf8(decoded)) return decoded;
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  return out;
}

void LogScriptPrint(const char* text, void*, void*) { BVX_LOG(kVerb) << text; }

std::string WideToUtf8Replacing(const char16_t* text, size_t count) {
  if (count == 0) return {};
  std::u16string units(text, count);
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A high surrogate counts as paired only with a low one right after it: D83D DE00 stays, while
    // D83D 0041 becomes FFFD 0041. One at the very end is replaced too.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;  // a pair
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      units[i] = u'\xFFFD';
    }
  }
  std::string output;
  WideToUtf8(units.data(), units.size(), output);
  return output;
}

bool DecodeByXmlDeclaration(std::string_view bytes, std::string& output, size_t offset) {
  if (bytes.size() <= 4) return false;
  const std::string_view window = bytes.substr(0, 256);
  const size_t start = window.find("<?xml");
  if (start == std::string_view::npos) return false;
  size_t end = window.find("?>", start);
  // A declaration cut off by the window is still searched, up to the window's end.
  if (end == std::string_view::npos) end = window.size();
  const size_t attribute = window.find("encoding", start);
  if (attribute == std::string_view::npos || attribute >= end) return false;
  const size_t open = window.find_first_of("\"'", attribute);
  if (open == std::string_view::npos) return false;
  // Looks for the same quote character that opened the value, so either style works.
  // encoding="ISO-8859-1" yields iso-8859-1 after folding, which selects 28591.
  const size_t close = window.find(window[open], open + 1);
  if (close == std::string_view::npos) return false;
  std::string name(window.substr(open + 1, close - open - 1));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name.empty() || name == "utf-8" || name == "utf8") return false;
  if (IsValidUtf8(bytes.substr(offset))) return false;
  for (const DeclaredEncoding& entry : kDeclaredEncodings) {
    if (entry.name != name) continue;
    // The declaration was found as single bytes, so the text is not UTF-16
    // or UTF-32 whatever it says.
    if (IsWideCodePage(entry.codePage)) return false;
    return DecodeToUtf8(bytes, output, offset, entry.codePage);
  }
  return false;
}

}  // namespace brelvox
