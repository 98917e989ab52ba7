// RadioText templates: field markup "[+name[text]+]", which keeps the text
// and records where it lies, and placeholders "{name}", which insert a field
// of the current metadata document.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
}

namespace brelvox {

// Where a marked text lies in an expanded text, in the unit of the expansion.
struct FieldSpan {
  int32_t start = 0;
  int32_t length = 0;
  bool operator==(const FieldSpan&) const = default;
};

// At most one span per RT+ content type code 0..63, kept in a fixed table and
// visited in ascending code.
class FieldSpans {
 public:
  static constexpr int32_t kSlots = 64;

  // Replaces the span of the code; a code outside 0..63 is ignored.
  void Set(int32_t code, FieldSpan span);
  const FieldSpan* Find(int32_t code) const;
  size_t size() const;
  bool empty() const { return present_ == 0; }

  class Iterator {
   public:
    std::pair<int32_t, FieldSpan> operator*() const { return {code_, owner_->spans_[code_]}; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return code_ == other.code_; }

   private:
    friend class FieldSpans;
    Iterator(const FieldSpans* owner, int32_t code) : owner_(owner), code_(code) {}
    const FieldSpans* owner_;
    int32_t code_;
  };
  Iterator begin() const;
  Iterator end() const { return Iterator(this, kSlots); }

  bool operator==(const FieldSpans& other) const;

 private:
  int32_t NextFrom(int32_t code) const;

  uint64_t present_ = 0;
  std::array<FieldSpan, kSlots> spans_{};
};

struct ExpandedText {
  std::string text;
  FieldSpans fields;
};

struct PlaceholderResult {
  std::string text;
  bool expanded = false;
};

// Positions and lengths in bytes, or in characters (bytes that are not UTF-8
// continuation bytes).
enum class TextUnit { kBytes, kCharacters };

using MetadataDocumentRef = std::shared_ptr<const pugi::xml_document>;

// Removes the markup of every field "[+" name "[" text "]+]" and records the
// span of the text under the name's content type code (a later field of the
// same code wins). The name is letters, "." and "_", or two digits; the text
// holds no line feed or carriage return and ends at the first "]+]". Anything
// else stays as it is. Linear in the length of the text.
ExpandedText ExpandMetadataTemplate(std::string_view text, TextUnit unit);

// The text of the first element of that name in the document's "metadata"
// element (its first text or CDATA child, empty when it has none); false when
// there is no such element.
bool FindMetadataValue(const pugi::xml_document& document, std::string_view name, std::string& value);

// Replaces each "{name}" (word characters only) by the text of the element of
// that name in the document's "metadata" element, converted to RDS bytes with
// use_ebu_chars, and wrapped in markup of its class name when the name is a
// field; a missing element vanishes. Without a document the template comes
// back unchanged and expanded is false.
PlaceholderResult ExpandMetadataPlaceholders(std::string_view text, const MetadataDocumentRef& document,
                                             bool use_ebu_chars);
// The same with the values kept in UTF-8.
PlaceholderResult ExpandMetadataPlaceholdersB(std::string_view text, const MetadataDocumentRef& document);

}  // namespace brelvox
