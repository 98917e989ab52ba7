#include "web/server/html_templates.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include "web/server/template_engine.h"

#include <mutex>

#include "tests/web/template_fixture.h"
#include "web/server/template_functions.h"
#include "web/server/text_view.h"

namespace brelvox::web {
namespace {

Response Send(const Router& router, http::verb method, const std::string& target) {
  boost::asio::io_context io;
  auto context = std::make_shared<Context>();
  context->request = Request(method, target, 11);
  Response answer;
  router.Dispatch(context, io.get_executor(), [&](std::shared_ptr<Context> finished) { answer = finished->response; });
  io.run();
  return answer;
}

std::string Expanded(const HtmlTemplateSet& set, const std::string& name, const ctemplate::TemplateDictionary& data) {
  std::string out;
  const std::string error = set.Expand(name, data, out);
  EXPECT_EQ(error, "") << name;
  return out;
}

const std::string kPage = std::string(kHtmlAutoescape) + "<p title=\"{{USERNAME}}\">{{USERNAME}}</p>";

TEST(HtmlTemplateSet, AddsUntilTheFirstExpansion) {
  HtmlTemplateSet set;
  EXPECT_EQ(set.Add("a.html", kPage), "");
  EXPECT_EQ(set.Add("a.html", kPage), "HTML template \"a.html\" already set on this engine");
  const std::string bad = set.Add("bad.html", "{{#A}}x{{/B}}");
  EXPECT_NE(bad.find("HTML template \"bad.html\": Found end of different section"), std::string::npos) << bad;
  EXPECT_FALSE(set.Has("bad.html"));
  EXPECT_FALSE(set.InUse());

  ctemplate::TemplateDictionary data("data");
  data.SetValue("USERNAME", "a<b");
  EXPECT_EQ(Expanded(set, "a.html", data), "<p title=\"a&lt;b\">a&lt;b</p>");
  EXPECT_TRUE(set.InUse());
  const std::string late = set.Add("b.html", kPage);
  EXPECT_EQ(late.rfind("HTML templates already in use, add them before serving: ", 0), 0u) << late;
  std::string out;
  EXPECT_EQ(set.Expand("missing.html", data, out), "HTML template \"missing.html\" is not defined");
}

TEST(HtmlTemplateSet, MergeRefusesKnownNamesAndASetInUse) {
  HtmlTemplateSet installed, first, clash, later;
  ASSERT_EQ(first.Add("a.html", kPage), "");
  ASSERT_EQ(clash.Add("c.html", kPage), "");
  ASSERT_EQ(clash.Add("a.html", kPage), "");
  ASSERT_EQ(later.Add("d.html", kPage), "");
  EXPECT_EQ(mergeHTMLTemplates(installed, first), "");
  EXPECT_EQ(mergeHTMLTemplates(installed, clash), "HTML template \"a.html\" already set on this engine");
  EXPECT_FALSE(installed.Has("c.html"));  // nothing of a refused set is added
  ctemplate::TemplateDictionary data("data");
  Expanded(installed, "a.html", data);
  const std::string error = mergeHTMLTemplates(installed, later);
  EXPECT_EQ(error.rfind("HTML templates already in use, add them before serving: ", 0), 0u) << error;
}

// Template data of the tests: the user name and one flash per request,
// filled only while the lock is held.
class FixtureData : public TemplateDataGetter {
 public:
  void GetGinDataForTemplate(Context& context, ctemplate::TemplateDictionary& data) override {
    EXPECT_TRUE(locked_);
    ++filled_;
    if (context.path == "/panic.html") Panic("refused page");
    data.SetValue("USERNAME", user);
    data.SetValue("PATH", context.path);
  }
  void Lock() override {
    lock_.lock();
    locked_ = true;
  }
  void Unlock() override {
    locked_ = false;
    ++unlocks_;
    lock_.unlock();
  }
  std::string user = "\"><b>";
  int filled() const { return filled_; }
  int unlocks() const { return unlocks_; }

 private:
  std::mutex lock_;
  bool locked_ = false;
  int filled_ = 0;
  int unlocks_ = 0;
};

TEST(SetHTMLTemplates, RoutesOfAFixtureTree) {
  const std::string page = std::string(kHtmlAutoescape) + "<p>{{PATH}} {{USERNAME}}</p>";
  const FileTree tree = {
      {"advertise.html", {"<html><body>no markers { here }</body></html>"}},
      {"index.html", {page}},
      {"panic.html", {page}},
      {"sub/a.html", {page}},
      {"style.css", {"p {}"}},
  };
  Router router;
  router.SetNotFound([](Context& c) { c.PlainText(http::status::not_found, "Not found"); });
  auto installed = std::make_shared<HtmlTemplateSet>();
  auto data = std::make_shared<FixtureData>();
  ASSERT_EQ(SetHTMLTemplates(router, installed, tree, ".", data), "");
  EXPECT_EQ(installed->Names(), (std::vector<std::string>{"advertise.html", "index.html", "panic.html"}));

  const struct {
    http::verb method;
    std::string target;
    int status;
    std::string content_type;
    std::string body;
  } cases[] = {
      {http::verb::get, "/", 200, "text/html; charset=utf-8", "<p>/ &quot;&gt;&lt;b&gt;</p>"},
      {http::verb::get, "/index.html", 200, "text/html; charset=utf-8", "<p>/index.html &quot;&gt;&lt;b&gt;</p>"},
      {http::verb::get, "/advertise.html", 200, "text/html; charset=utf-8",
       "<html><body>no markers { here }</body></html>"},
      {http::verb::head, "/advertise.html", 200, "text/html; charset=utf-8", ""},
      // A page without a HEAD route of its own answers HEAD as GET (the
      // connection writes the header alone).
      {http::verb::head, "/index.html", 200, "text/html; charset=utf-8", "<p>/index.html &quot;&gt;&lt;b&gt;</p>"},
      {http::verb::head, "/", 200, "text/html; charset=utf-8", "<p>/ &quot;&gt;&lt;b&gt;</p>"},
      {http::verb::head, "/sub/a.html", 404, "text/plain; charset=utf-8", "Not found"},
      {http::verb::get, "/sub/a.html", 404, "text/plain; charset=utf-8", "Not found"},
      {http::verb::get, "/style.css", 404, "text/plain; charset=utf-8", "Not found"},
      {http::verb::get, "/panic.html", 500, "", ""},
  };
  for (const auto& c : cases) {
    const Response answer = Send(router, c.method, c.target);
    EXPECT_EQ(answer.result_int(), c.status) << c.target;
    EXPECT_EQ(StdView(answer[http::field::content_type]), c.content_type) << c.target;
    EXPECT_EQ(answer.body(), c.body) << c.target;
  }
  // Pages fill their data under the lock, a failing one included.
  EXPECT_EQ(data->filled(), 5);
  EXPECT_EQ(data->unlocks(), 5);

  const FileTree second = {{"index.html", {page}}};
  EXPECT_EQ(SetHTMLTemplates(router, installed, second, ".", data),
            "HTML template \"index.html\" already set on this engine");
  const FileTree third = {{"other.html", {page}}};
  const std::string late = SetHTMLTemplates(router, installed, third, ".", data);
  EXPECT_EQ(late.rfind("HTML templates already in use, add them before serving: ", 0), 0u) << late;
  EXPECT_EQ(Send(router, http::verb::get, "/other.html").result_int(), 404);
}

TEST(SetHTMLTemplates, DirectoryAndParseFailure) {
  const FileTree tree = {
      {"pages/a.html", {std::string(kHtmlAutoescape) + "{{#X}}"}},
      {"top.html", {"{{X}}"}},
  };
  Router router;
  auto installed = std::make_shared<HtmlTemplateSet>();
  const std::string error = SetHTMLTemplates(router, installed, tree, "pages", std::make_shared<FixtureData>());
  EXPECT_EQ(error.rfind("HTML template \"a.html\": ", 0), 0u) << error;
  EXPECT_TRUE(installed->Empty());
}

// The hostile values of the fixture page, as each place of the page escapes
// them.
TEST(HtmlEscaping, EachPlaceEscapesForItsContext) {
  HtmlTemplateSet set;
  ASSERT_EQ(set.Add("escaping.html", test::EscapingFixture()), "");
  ctemplate::TemplateDictionary data("data");
  test::FillHostile(data);
  const std::string page = Expanded(set, "escaping.html", data);
  const std::string user_html = "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;";
  const char* present[] = {
      "<title>&lt;title&gt;</title>",
      "<p id=\"text\">&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</p>",
      "title=\"&quot;&gt;&lt;img src=x onerror=alert(1)&gt;\"",
      "data-user='&quot;&gt;&lt;img src=x onerror=alert(1)&gt;'",
      "href=\"#\"",
      "<li data-name=\"error&quot; x=&quot;\">&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</li>",
      "user: \"\\x22\\x3e\\x3cimg src\\x3dx onerror\\x3dalert(1)\\x3e\"",
      "flash: '\\x3c/script\\x3e\\x3cscript\\x3ealert(1)\\x3c/script\\x3e'",
      "{\"intro\":\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\"}</script>",
  };
  for (const char* text : present) EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
  for (const char* text : {"<img", "javascript:", "</script><script>", "<title><title>"})
    EXPECT_EQ(page.find(text), std::string::npos) << text << "\n" << page;
  EXPECT_NE(page.find(user_html), std::string::npos);
}

}  // namespace
}  // namespace brelvox::web
