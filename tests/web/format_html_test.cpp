/*
 * A table of HTML snippets runs through formatHTML, and each result must match the expected text
 * byte for byte, which fixes both where lines break and how deep they are indented.
 */
#include "web/ui/webhtml/format_html.h"

#include <gtest/gtest.h>

namespace brelvox::web::webhtml {
namespace {

// Line breaks between blocks in the input do not count: in the first case the newline and tab
// before the inner div go, and it stands two blanks deep, its p four. A div holding only inline
// content stays on one line. Broken markup is kept, not repaired: the stray span end and the
// unclosed li come out as written.
TEST(FormatHtml, OneBlockElementPerLine) {
  const struct {
    std::string name, in, out;
  } cases[] = {
      {"nested blocks", "<div id=\"a\">\n\t<div class=\"b\"><p>x</p></div></div>",
       "<div id=\"a\">\n  <div class=\"b\">\n    <p>x</p>\n  </div>\n</div>\n"},
      {"inline children stay on the line", "<div><span class=\"s\">a <b>b</b></span> <i>c</i></div>",
       "<div><span class=\"s\">a <b>b</b></span> <i>c</i></div>\n"},
      {"inline run beside a block", "<div>title: <span>v</span><div>x</div>tail</div>",
       "<div>\n  title: <span>v</span>\n  <div>x</div>\n  tail\n</div>\n"},
      {"empty elements are kept", "<div class=\"ws-content\"><div class=\"ws-header-button-static\"></div></div>",
       "<div class=\"ws-content\">\n  <div class=\"ws-header-button-static\"></div>\n</div>\n"},
      {"attribute values with > and tabs' neighbours unchanged",
       "<div data-x=\"a > b\" data-y='c<d'><input type=\"file\" accept=\".x\"><hr></div>",
       "<div data-x=\"a > b\" data-y='c<d'>\n  <input type=\"file\" accept=\".x\">\n  <hr>\n</div>\n"},
      {"script content whole", "<div><script>if (a < b && c > d) { x(\"<div>\"); }</script></div>",
       "<div>\n  <script>if (a < b && c > d) { x(\"<div>\"); }</script>\n</div>\n"},
      {"markers of the second level as text", "{{#A}}<div>{{X}}</div>{{/A}}", "{{#A}}\n<div>{{X}}</div>\n{{/A}}\n"},
      {"stray and unclosed tags", "<div></span><p>a</div><ul><li>x",
       "<div>\n  </span>\n  <p>a\n</div>\n<ul>\n  <li>x\n"},
      {"comment and lone <", "<div><!-- a<b --> 1 < 2</div>", "<div><!-- a<b --> 1 < 2</div>\n"},
      {"empty input", "", ""},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(formatHTML(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace brelvox::web::webhtml
