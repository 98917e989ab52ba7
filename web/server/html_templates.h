// HTML page templates: a parsed template set with contextual escaping, and
// the routes that serve the site's HTML files as pages filled per request.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "web/server/router.h"
#include "web/server/static_site.h"

namespace ctemplate {
class TemplateCache;
class TemplateDictionary;
}  // namespace ctemplate

namespace brelvox::web {

// The first line of every HTML template: values are escaped for the text,
// attribute, URL or script place they land in.
inline constexpr std::string_view kHtmlAutoescape = "{{%AUTOESCAPE context=\"HTML\"}}";

// One set of parsed templates, named like their files. Templates are added
// until the first expansion; from then on the set is frozen and may be
// expanded from several threads.
class HtmlTemplateSet {
 public:
  HtmlTemplateSet();
  ~HtmlTemplateSet();
  HtmlTemplateSet(const HtmlTemplateSet&) = delete;
  HtmlTemplateSet& operator=(const HtmlTemplateSet&) = delete;

  // Parses the text as the template `name`; the error text on failure: a
  // name already present, a frozen set, or the engine's parse message.
  std::string Add(const std::string& name, std::string_view text);
  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;
  bool Empty() const;
  // Whether the set has been expanded, and so takes no more templates.
  bool InUse() const;

  // Appends the expansion of `name` with the data to out; the error text on
  // failure (an unknown name, an include that is not in the set).
  std::string Expand(const std::string& name, const ctemplate::TemplateDictionary& data, std::string& out) const;

  // The texts as added, by name.
  const std::map<std::string, std::string, std::less<>>& Texts() const { return texts_; }

 private:
  mutable std::mutex lock_;
  std::unique_ptr<ctemplate::TemplateCache> cache_;
  std::map<std::string, std::string, std::less<>> texts_;
  mutable bool frozen_ = false;
};

// Adds the templates of `added` to the installed set of a server. A name the
// installed set holds fails "HTML template %q already set on this engine";
// an installed set already in use fails "HTML templates already in use, add
// them before serving: %w". Nothing is added on failure.
std::string mergeHTMLTemplates(HtmlTemplateSet& installed, const HtmlTemplateSet& added);

// What the page routes need of the server's template data: the data of one
// request, filled between Lock and Unlock.
class TemplateDataGetter {
 public:
  virtual ~TemplateDataGetter() = default;
  virtual void GetGinDataForTemplate(Context& context, ctemplate::TemplateDictionary& data) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// Parses every "*.html" file directly in `directory` of the tree ("." for
// the top level) into a set, merges it into `installed`, and registers the
// routes: a file without any "{{" is a static file at "/" + name (GET and
// HEAD); any other is a page at GET "/" + name, rendered under the getter's
// lock as "text/html; charset=utf-8"; "index.html" also at "/". The tree must
// outlive the routes. The error text on failure, no route added then.
std::string SetHTMLTemplates(Router& router, const std::shared_ptr<HtmlTemplateSet>& installed, const FileTree& tree,
                             std::string_view directory, std::shared_ptr<TemplateDataGetter> getter);

}  // namespace brelvox::web
