// Prints the escaping fixture page filled with hostile values, for the
// browser test.
#include <cstdio>
#include <iostream>

#include "tests/web/template_fixture.h"
#include "web/server/html_templates.h"

int main() {
  brelvox::web::HtmlTemplateSet set;
  if (std::string error = set.Add("escaping.html", brelvox::web::test::EscapingFixture()); !error.empty()) {
    std::cerr << error << "\n";
    return 1;
  }
  ctemplate::TemplateDictionary data("page");
  brelvox::web::test::FillHostile(data);
  std::string page;
  if (std::string error = set.Expand("escaping.html", data, page); !error.empty()) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << page;
  return 0;
}
