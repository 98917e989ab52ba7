// Raw metadata bytes to UTF-8: byte-order marks, the zero-byte patterns of
// UTF-16 and UTF-32, an XML declaration's encoding, then a fixed list of code
// pages. Also the UTF-8 repair used before text reaches a document or a
// script, the sink of a script's print, and a replacing UTF-16 conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brelvox {

// Encoding classes found by DetectTextEncoding.
enum class TextEncodingClass : int32_t {
  kNoZeroEvenLength = 0,
  kOddOrEmpty = 1,
  kZeroBytesLittleEndian16 = 2,
  kZeroBytesBigEndian16 = 3,
  kUtf8Mark = 4,
  kUtf16LittleEndian = 5,
  kUtf16BigEndian = 6,
  kUtf32LittleEndian = 7,
  kUtf32BigEndian = 8,
};

// The encoding class of the bytes; the length of a byte-order mark found is
// written to markLength (left alone when there is none).
TextEncodingClass DetectTextEncoding(std::string_view bytes, size_t* markLength = nullptr);

// The bytes decoded to UTF-8; the bytes without their mark when no decoding
// applies. Never fails.
std::string DecodeTextToUtf8(std::string_view bytes);

// Strict UTF-8 test: no overlong forms, surrogates, values above U+10FFFF or
// truncated sequences. An empty text is valid.
bool IsValidUtf8(std::string_view text);

// Always valid UTF-8: the text itself when valid, else its decoding when that
// is valid, else the text with every byte from 0x80 up replaced by "?".
std::string EnsureUtf8(std::string_view text);

// Logs the text at VERB as the whole message: the print sink of scripts. The
// two user data are those the parser engine passes on; they are not used.
void LogScriptPrint(const char* text, void* userData1 = nullptr, void* userData2 = nullptr);

// UTF-16 to UTF-8 that never rejects: an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8Replacing(const char16_t* text, size_t count);

// Decodes the bytes from offset on by the encoding an XML declaration within
// the first 256 bytes names. False (output untouched) when the bytes are 4 or
// fewer, there is no declaration, encoding attribute or closing quote, the
// name is UTF-8, UTF-16 or UTF-32 (a declaration found as single bytes is
// not in either of the latter), the bytes are already valid UTF-8, the name
// is unknown, or the conversion fails. An offset past the end throws std::out_of_range.
bool DecodeByXmlDeclaration(std::string_view bytes, std::string& output, size_t offset);

}  // namespace brelvox
