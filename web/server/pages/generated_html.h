// The page generator: the browser's generated pieces, rebuilt from the
// instance's own description each time the process link connects, held in
// a file set and served below "/generated/". Its HTML files are
// request-level templates, executed per request with the caller's data.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "web/server/connect_loop.h"
#include "web/server/html_templates.h"
#include "web/server/router.h"
#include "web/server/static_site.h"

namespace ctemplate {
class TemplateDictionary;
}

namespace brelvox::vars {
struct Process;
}

namespace brelvox::web {

class DataProvider;
class GlobalData;
class JsonManager;
namespace auth {
class AuthMux;
}

// The text that ends every refusal of a description by the builders.
inline constexpr std::string_view kIncompatiblePluginVars = "incompatible plugin vars";

// Notices offered without waiting: a notice nobody waits for is dropped.
class ChangeNotices {
 public:
  // The count of notices offered so far.
  uint64_t Count() const;
  void Offer();
  // Waits until a notice after `seen` arrives; false at the deadline.
  bool WaitAfter(uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mx_;
  mutable std::condition_variable changed_;
  uint64_t count_ = 0;
};

class GeneratedHTML : public PageSteps {
 public:
  static constexpr std::chrono::milliseconds kAskTimeout{4000};

  // Without a manager no generator task runs and the pages never exist.
  GeneratedHTML(JsonManager* manager, GlobalData& global, auth::AuthMux& accounts,
                std::shared_ptr<DataProvider> provider, bool quit_on_generate_error);
  ~GeneratedHTML() override;
  GeneratedHTML(const GeneratedHTML&) = delete;
  GeneratedHTML& operator=(const GeneratedHTML&) = delete;

  // One generation from the link: the description, the logo and the icon,
  // then Generate and the template parse, installed as the page handler.
  GenerateResult GenerateHTML();
  // Writes the generated files from an initialised description; a refusal
  // throws (vars::VarsError or std::runtime_error).
  void Generate(const vars::Process& process, const std::string& logo, const std::string& icon);

  // Answers a request for `path` below "/generated" (with its leading "/")
  // with the request's template data.
  void ServeHTTP(Context& context, const std::string& path, const ctemplate::TemplateDictionary& data);

  // Whether a page handler exists.
  bool Ready() const;
  const ChangeNotices& Changes() const { return changed_; }
  // Tells the generator task to end; safe to call several times.
  void Close();
  // Waits until the generator task has ended.
  void Wait();

  // The file set's content of `name`, or none.
  std::optional<std::string> File(const std::string& name) const;

  // Steps of the generator task.
  void DropPages() override;
  GenerateResult Regenerate() override;
  bool QuitOnGenerateError() const override { return quit_; }

 private:
  struct PageHandler;

  // Generate with mx held.
  void WriteFiles(const vars::Process& process, const std::string& logo, const std::string& icon);

  JsonManager* manager_;
  GlobalData& global_;
  std::shared_ptr<DataProvider> provider_;
  bool quit_;
  std::string log_header_;

  // Guards h_ and files_.
  mutable std::mutex mx_;
  std::shared_ptr<const PageHandler> h_;
  FileTree files_;

  ChangeNotices changed_;
  std::unique_ptr<ConnectLoop> loop_;
};

// Makes the page generator and starts its task on the manager (none: no
// task).
std::shared_ptr<GeneratedHTML> NewGeneratedMux(JsonManager* manager, GlobalData& global, auth::AuthMux& accounts,
                                               std::shared_ptr<DataProvider> provider, bool quit_on_generate_error);

// Adds "/generated/*any" and "/favicon.ico" (the file "product.ico"),
// answered under the provider's lock with the request's template data.
void AddGeneratedRoutes(Router& router, std::shared_ptr<GeneratedHTML> pages,
                        std::shared_ptr<TemplateDataGetter> provider);

// Waits (at most `time`, three notices) for the first pages; logs WARN when
// they did not come.
void WaitFirstPages(const GeneratedHTML& pages, const std::string& log_header,
                    std::chrono::milliseconds time = std::chrono::seconds(3));

}  // namespace brelvox::web
