// Form-encoded text (application/x-www-form-urlencoded, URL query form):
// reading the posted fields and writing sorted name=value pairs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelvox::web::auth {

class FormValues {
 public:
  // Pairs with a malformed escape are skipped; "+" is a blank.
  static FormValues Parse(std::string_view text);

  // The first value of the field, "" when absent.
  std::string First(std::string_view name) const;
  // Every value of the field, in the order posted.
  std::vector<std::string> All(std::string_view name) const;
  bool Has(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Escaped as in a URL query: letters, digits and "-_.~" stay, a blank becomes "+".
std::string QueryEscape(std::string_view text);
// name=value pairs joined by "&", in the alphabetical order of the names.
std::string EncodeForm(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace brelvox::web::auth
