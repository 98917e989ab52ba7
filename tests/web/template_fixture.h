// A page template of the tests filled with hostile values: a user name that
// closes an attribute, a flash that closes a script, a script URL, and
// options holding "</script>".
#pragma once

#include "web/server/template_engine.h"

#include <fstream>
#include <sstream>
#include <string>

#include "web/server/json/json_writer.h"

namespace brelvox::web::test {

inline constexpr const char* kHostileUser = "\"><img src=x onerror=alert(1)>";
inline constexpr const char* kHostileFlash = "</script><script>alert(1)</script>";
inline constexpr const char* kHostileLink = "javascript:alert(1)";

inline std::string EscapingFixture() {
  std::ifstream file(BRELVOX_TEST_FIXTURES "/escaping.html");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void FillHostile(ctemplate::TemplateDictionary& data) {
  data.SetValue("TITLE", "<title>");
  data.SetValue("USERNAME", kHostileUser);
  data.SetValue("LINK", kHostileLink);
  data.SetValue("FLASH", kHostileFlash);
  auto* flash = data.AddSectionDictionary("FLASHES");
  flash->SetValue("NAME", "error\" x=\"");
  flash->SetValue("VALUE", kHostileFlash);
  std::string options = "{\"intro\":";
  AppendJsonString(options, "</script><script>alert(1)</script>");
  options += "}";
  data.SetValue("PROCESS_OPTIONS_JSON", options);
}

}  // namespace brelvox::web::test
