// Text helpers: UTF-8 checks, code-page decoding, UTF-16 at the platform
// boundary, character counting and cutting, system error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brelvox {

// Length in bytes of the well-formed UTF-8 sequence at the start of text, or 0
// when it is ill-formed (overlong, surrogate, above U+10FFFF, cut short).
size_t WellFormedUtf8Prefix(std::string_view text);

bool IsWellFormedUtf8(std::string_view text);

// The text with every maximal ill-formed subsequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// Decodes the bytes of input from offset on, read in a code page, into UTF-8.
// Code pages: 1200/1201 UTF-16 little/big endian, 12000/12001 UTF-32
// little/big endian, 65001 UTF-8, 0 the default narrow code page (Windows
// 1252 here); any other number n is converted by iconv under its usual name
// (28591-28599 ISO-8859-x, 20127 ASCII, 51949 EUC-KR, ..., else CPn).
// Ill-formed input, an unknown code page or an offset past the end gives
// false; the output is then left as it was. An empty range gives "" and true.
// Callers that try one code page after another take the first that succeeds.
// Also known as DecodeToWide.
bool DecodeToUtf8(std::string_view input, std::string& output, size_t offset, uint32_t codePage);

// Strict UTF-16 to UTF-8: an unpaired surrogate or a count of 0 gives false
// and leaves the output as it was.
bool WideToUtf8(const char16_t* text, size_t count, std::string& output);

// UTF-8 to UTF-16 for platform calls; ill-formed sequences become U+FFFD.
std::u16string Utf8ToWide(std::string_view text);

// The system's message for an errno value (0: the calling thread's errno),
// cut at its first carriage return; empty for a value the system does not know.
std::string GetWin32ErrorText(uint32_t code);

// Number of bytes that are not continuation bytes (10xxxxxx).
size_t Utf8Length(std::string_view text);

// The text cut to at most maxBytes, backing off so that the cut never falls
// inside a character of well-formed text.
std::string Utf8Truncate(std::string_view text, size_t maxBytes);

// The first maxBytes bytes of text (all of it when shorter), cut without
// regard to character boundaries.
std::string TruncateText(std::string_view text, uint32_t maxBytes);

// The take characters after the first skip characters of text; a character
// is a byte that is not a continuation byte with the continuation bytes after
// it. Leading continuation bytes are skipped along with the first character;
// a skip past the end gives "", a take past the end the rest of the text.
std::string Utf8Substr(std::string_view text, uint32_t skip, uint32_t take);

}  // namespace brelvox
