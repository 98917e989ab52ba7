#include "rds/text/text_templates.h"

#include <pugixml.hpp>

#include <algorithm>
#include <bit>

#include "rds/rds_charset.h"
#include "rds/text/field_registry.h"

namespace brelvox {

void FieldSpans::Set(int32_t code, FieldSpan span) {
  if (code < 0 || code >= kSlots) return;
  spans_[code] = span;
  present_ |= uint64_t{1} << code;
}

const FieldSpan* FieldSpans::Find(int32_t code) const {
  if (code < 0 || code >= kSlots || (present_ & (uint64_t{1} << code)) == 0) return nullptr;
  return &spans_[code];
}

size_t FieldSpans::size() const { return static_cast<size_t>(std::popcount(present_)); }

int32_t FieldSpans::NextFrom(int32_t code) const {
  if (code >= kSlots) return kSlots;
  const uint64_t rest = present_ >> code;
  return rest == 0 ? kSlots : code + std::countr_zero(rest);
}

FieldSpans::Iterator FieldSpans::begin() const { return Iterator(this, NextFrom(0)); }

FieldSpans::Iterator& FieldSpans::Iterator::operator++() {
  code_ = owner_->NextFrom(code_ + 1);
  return *this;
}

bool FieldSpans::operator==(const FieldSpans& other) const {
  if (present_ != other.present_) return false;
  for (auto [code, span] : *this)
    if (!(other.spans_[code] == span)) return false;
  return true;
}

namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsNameChar(c) ? c != '.' : IsDigit(c); }

size_t Units(std::string_view text, TextUnit unit) {
  if (unit == TextUnit::kBytes) return text.size();
  size_t count = 0;
  for (char c : text) count += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return count;
}

// The first position at or after from where a search hits, remembered so
// that searches from increasing positions scan each byte once.
class ForwardSearch {
 public:
  template <class Find>
  size_t From(size_t from, Find find) {
    if (!valid_ || (found_ != std::string_view::npos && found_ < from)) {
      found_ = find(from);
      valid_ = true;
    }
    return found_;
  }

 private:
  bool valid_ = false;
  size_t found_ = std::string_view::npos;
};

}  // namespace

ExpandedText ExpandMetadataTemplate(std::string_view text, TextUnit unit) {
  ExpandedText result;
  result.text.reserve(text.size());
  size_t result_units = 0;
  size_t copied = 0;  // end of the previous field
  ForwardSearch close_search, line_search;
  const auto append = [&](std::string_view part) {
    result.text += part;
    result_units += Units(part, unit);
  };
  size_t i = 0;
  while (i + 1 < text.size()) {
    if (text[i] != '[' || text[i + 1] != '+') {
      ++i;
      continue;
    }
    // The name: a run of letters, "." and "_", or exactly two digits; then "[".
    size_t name_end = i + 2;
    while (name_end < text.size() && IsNameChar(text[name_end])) ++name_end;
    if (name_end == i + 2 && name_end + 1 < text.size() && IsDigit(text[name_end]) && IsDigit(text[name_end + 1]))
      name_end += 2;
    if (name_end == i + 2 || name_end >= text.size() || text[name_end] != '[') {
      ++i;
      continue;
    }
    const size_t text_start = name_end + 1;
    const size_t close = close_search.From(text_start, [&](size_t from) { return text.find("]+]", from); });
    const size_t line = line_search.From(text_start, [&](size_t from) { return text.find_first_of("\n\r", from); });
    if (close == std::string_view::npos || (line != std::string_view::npos && line < close)) {
      ++i;
      continue;
    }
    append(text.substr(copied, i - copied));
    const std::string_view field = text.substr(text_start, close - text_start);
    const int32_t code = CMetadataFieldRegistry::FindId(text.substr(i + 2, name_end - i - 2));
    if (code != -1)
      result.fields.Set(code, {static_cast<int32_t>(result_units), static_cast<int32_t>(Units(field, unit))});
    append(field);
    copied = i = close + 3;
  }
  result.text += text.substr(copied);
  return result;
}

bool FindMetadataValue(const pugi::xml_document& document, std::string_view name, std::string& value) {
  const pugi::xml_node metadata = document.child("metadata");
  for (pugi::xml_node element = metadata.first_child(); element; element = element.next_sibling()) {
    if (element.type() != pugi::node_element || name != element.name()) continue;
    value.clear();
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        value = child.value();
        break;
      }
    }
    return true;
  }
  return false;
}

namespace {

template <class Convert>
PlaceholderResult ExpandPlaceholders(std::string_view text, const MetadataDocumentRef& document, Convert convert) {
  PlaceholderResult result;
  if (document == nullptr) {
    result.text = text;
    return result;
  }
  result.text.reserve(text.size());
  size_t copied = 0;
  size_t i = 0;
  std::string value;
  while (i < text.size()) {
    if (text[i] != '{') {
      ++i;
      continue;
    }
    size_t name_end = i + 1;
    while (name_end < text.size() && IsWordChar(text[name_end])) ++name_end;
    if (name_end >= text.size() || text[name_end] != '}') {
      i = name_end;  // no placeholder starts inside the word run
      continue;
    }
    result.text += text.substr(copied, i - copied);
    const std::string_view name = text.substr(i + 1, name_end - i - 1);
    if (FindMetadataValue(*document, name, value)) {
      // A value on several lines would leave its field unread (and a
      // carriage return ends a RadioText): its line breaks become spaces.
      std::replace_if(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
      const int32_t code = CMetadataFieldRegistry::FindId(name);
      if (code == -1) {
        result.text += convert(value);
      } else {
        result.text += "[+";
        result.text += CMetadataFieldRegistry::ClassName(code);
        result.text += "[";
        result.text += convert(value);
        result.text += "]+]";
      }
    }
    copied = i = name_end + 1;
  }
  result.text += text.substr(copied);
  result.expanded = true;
  return result;
}

}  // namespace

PlaceholderResult ExpandMetadataPlaceholders(std::string_view text, const MetadataDocumentRef& document,
                                             bool use_ebu_chars) {
  return ExpandPlaceholders(text, document,
                            [use_ebu_chars](const std::string& value) { return convert_utf8_to_charset(value, use_ebu_chars); });
}

PlaceholderResult ExpandMetadataPlaceholdersB(std::string_view text, const MetadataDocumentRef& document) {
  return ExpandPlaceholders(text, document, [](const std::string& value) { return value; });
}

}  // namespace brelvox
