#include "services/http_headers.h"

#include <algorithm>

namespace brelvox::services {
namespace {

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return Lower(static_cast<unsigned char>(x)) < Lower(static_cast<unsigned char>(y));
  });
}

FlatHttpHeaders FlattenHttpHeaders(const HttpHeaders& headers) {
  FlatHttpHeaders flat;
  flat.texts.reserve(headers.size() * 2);
  for (const auto& [name, value] : headers) {
    flat.texts.push_back(name);
    flat.texts.push_back(value);
  }
  for (const auto& text : flat.texts) flat.pointers.push_back(text.c_str());
  flat.pointers.push_back(nullptr);
  return flat;
}

}  // namespace brelvox::services
