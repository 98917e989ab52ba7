/*
 * Keeps a set of parsed HTML templates and turns the HTML files of a site tree into routes. Adding
 * parses a text into a ctemplate cache and records it by name; the first expansion of a known name
 * freezes the cache, and adding fails from then on. SetHTMLTemplates parses a directory into a set
 * of its own, merges that into the installed one and registers routes last, so a parse error or
 * name clash returns before this call adds a route. Page handlers expand from the installed set
 * under the data getter's lock. Errors travel as text, with an empty string for success.
 */
#include "web/server/html_templates.h"

#include "web/server/template_engine.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

#include "web/server/web_log.h"

namespace brelvox::web {

namespace {

// The engine reports parse failures on std::cerr; they are taken from there
// for the failure's text. Only parsing is captured: nothing else in the
// library writes to std::cerr.
std::mutex& CerrLock() {
  // One lock for the whole process, because std::cerr has one buffer: a set's own lock would not
  // keep two sets from swapping it at the same time.
  static std::mutex lock;
  return lock;
}

// "ERROR: Template : ERROR: Found end of ...\nFound: B\n" as one line
// without the engine's level prefixes.
std::string CleanEngineMessage(std::string text) {
  // The longest prefix goes first; removing "ERROR: " before it would leave "Template : " behind.
  // "ERROR: Template : ERROR: Found end\nFound: B\n" loses both prefixes and becomes "Found end;
  // Found: B".
  for (std::string_view prefix : {"ERROR: Template : ", "ERROR: ", "WARNING: "}) {
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
  }
  std::string line;
  std::istringstream lines(text);
  for (std::string part; std::getline(lines, part);) {
    if (part.empty()) continue;
    if (!line.empty()) line += "; ";
    line += part;
  }
  return line;
}

std::string Quoted(std::string_view name) {
  std::string text;
  AppendQuoted(text, name);
  return text;
}

}  // namespace

HtmlTemplateSet::HtmlTemplateSet() : cache_(std::make_unique<ctemplate::TemplateCache>()) {}
HtmlTemplateSet::~HtmlTemplateSet() = default;

std::string HtmlTemplateSet::Add(const std::string& name, std::string_view text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (texts_.count(name)) return "HTML template " + Quoted(name) + " already set on this engine";
  if (frozen_) return "HTML templates already in use, add them before serving: the set has been executed";
  std::ostringstream captured;
  bool parsed;
  {
    std::lock_guard<std::mutex> cerr_guard(CerrLock());
    std::streambuf* previous = std::cerr.rdbuf(captured.rdbuf());
    // Expand must pass the same strip mode, since the cache looks a template up by name and mode
    // together.
    parsed = cache_->StringToTemplateCache(name, ctemplate::TemplateString(text.data(), text.size()),
                                           ctemplate::DO_NOT_STRIP);
    std::cerr.rdbuf(previous);
  }
  if (!parsed) {
    std::string message = CleanEngineMessage(captured.str());
    return "HTML template " + Quoted(name) + ": " + (message.empty() ? "does not parse" : message);
  }
  // Recorded after a good parse only, so Has and Texts do not report a text the engine rejected.
  texts_.emplace(name, std::string(text));
  return {};
}

bool HtmlTemplateSet::Has(std::string_view name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return texts_.find(name) != texts_.end();
}

std::vector<std::string> HtmlTemplateSet::Names() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> names;
  for (const auto& entry : texts_) names.push_back(entry.first);
  return names;
}

bool HtmlTemplateSet::Empty() const {
  std::lock_guard<std::mutex> guard(lock_);
  return texts_.empty();
}

bool HtmlTemplateSet::InUse() const {
  std::lock_guard<std::mutex> guard(lock_);
  return frozen_;
}

std::string HtmlTemplateSet::Expand(const std::string& name, const ctemplate::TemplateDictionary& data,
                                    std::string& out) const {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // An unknown name returns before the freeze, so it does not close the set to further
    // templates.
    if (texts_.find(name) == texts_.end()) return "HTML template " + Quoted(name) + " is not defined";
    if (!frozen_) {
      cache_->Freeze();
      frozen_ = true;
    }
  }
  // A frozen cache is only read: expansions may run side by side.
  const ctemplate::TemplateCache& cache = *cache_;
  if (!cache.ExpandNoLoad(name, ctemplate::DO_NOT_STRIP, &data, nullptr, &out))
    return "HTML template " + Quoted(name) + " failed to execute (a missing include)";
  return {};
}

std::string mergeHTMLTemplates(HtmlTemplateSet& installed, const HtmlTemplateSet& added) {
  // The names are checked before the first Add, so a clash leaves the installed set as it was.
  // Texts() hands out the map without the set's lock: no other thread may add to `added` during
  // these loops.
  for (const auto& [name, text] : added.Texts())
    if (installed.Has(name)) return "HTML template " + Quoted(name) + " already set on this engine";
  if (installed.InUse())
    return "HTML templates already in use, add them before serving: the installed set has been executed";
  for (const auto& [name, text] : added.Texts())
    if (std::string error = installed.Add(name, text); !error.empty()) return error;
  return {};
}

namespace {

// The getter's lock for the length of one page.
class DataLock {
 public:
  explicit DataLock(TemplateDataGetter& getter) : getter_(getter) { getter_.Lock(); }
  ~DataLock() { getter_.Unlock(); }
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

 private:
  TemplateDataGetter& getter_;
};

}  // namespace

std::string SetHTMLTemplates(Router& router, const std::shared_ptr<HtmlTemplateSet>& installed, const FileTree& tree,
                             std::string_view directory, std::shared_ptr<TemplateDataGetter> getter) {
  // "pages" gives "pages/", so "pages/a.html" becomes the name "a.html". The directory must come
  // without a trailing slash: "pages/" would look for paths under "pages//".
  const std::string prefix = directory == "." || directory.empty() ? std::string() : std::string(directory) + "/";
  HtmlTemplateSet set;
  std::vector<std::pair<std::string, const SiteFile*>> files;
  for (const auto& [path, file] : tree) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = path.substr(prefix.size());
    if (name.find('/') != std::string::npos) continue;  // files in sub-folders are no templates
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".html") != 0) continue;
    if (std::string error = set.Add(name, file.content); !error.empty()) return error;
    files.emplace_back(name, &file);
  }
  if (std::string error = mergeHTMLTemplates(*installed, set); !error.empty()) return error;

  for (const auto& [name, file] : files) {
    const std::string path = "/" + name;
    // A file without "{{" was still parsed into the set, so other templates can include it. The
    // continue also passes over the "/" route below.
    if (file->content.find("{{") == std::string::npos) {
      auto answer = [file = file, path](Context& c) { c.response = ServeFile(c.request, *file, path); };
      router.Add("GET", path, answer);
      continue;
    }
    auto page = [installed, getter, name = name](Context& c) {
      std::string body;
      {
        // Declared before the dictionary, so the dictionary is gone before the getter is unlocked,
        // also when the throw below leaves the block.
        DataLock lock(*getter);
        ctemplate::TemplateDictionary data(name);
        getter->GetGinDataForTemplate(c, data);
        if (std::string error = installed->Expand(name, data, body); !error.empty()) throw std::runtime_error(error);
      }
      c.response.result(http::status::ok);
      c.response.set(http::field::content_type, "text/html; charset=utf-8");
      c.response.body() = std::move(body);
    };
    router.Get(path, page);
    if (name == "index.html") router.Get("/", page);
  }
  return {};
}

}  // namespace brelvox::web
