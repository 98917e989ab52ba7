/*
 * Turns the XML description asked over the process link into the browser's HTML, script and image
 * files, and answers requests for them. GenerateHTML parses the description, WriteFiles fills
 * files_, and the parsed templates become h_; ServeHTTP reads both, and gives waiting answers
 * while h_ is null. mx_ guards the pair and is held for a whole answer and a whole installation.
 * DropPages and Regenerate are callbacks for the ConnectLoop, and each ends with a notice in
 * changed_, which WaitFirstPages waits on before it tests Ready.
 */
#include "web/server/pages/generated_html.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "web/server/link/json_manager.h"
#include "web/server/template_data.h"
#include "web/server/template_engine.h"
#include "web/server/web_log.h"
#include "web/ui/vars/xml.h"
#include "web/ui/webhtml/generation.h"
#include "web/ui/webhtml/pieces.h"
#include "web/ui/webhtml/variable_descr.h"
#include "web/ui/webxml/builders.h"
#include "web/ui/webxml/debug_xml.h"

namespace brelvox::web {

namespace {

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  const LogArg list[] = {LogArg(args)...};
  return FormatLogText(format, list);
}

// The generated pieces in the order they are written; `needed` false leaves
// a file of an earlier generation as it was.
struct PageBuilder {
  const char* name;
  webhtml::Piece (*build)(const webxml::Descr&, const vars::Process&);
  bool (*needed)(const webxml::Descr&);
};

template <webhtml::Piece (*Build)(const webxml::Descr&)>
webhtml::Piece FromDescr(const webxml::Descr& descr, const vars::Process&) {
  return Build(descr);
}

webhtml::Piece FromProcess(const webxml::Descr&, const vars::Process& process) {
  return webhtml::CreateVariableDescrJSON(process);
}

bool Always(const webxml::Descr&) { return true; }
bool HasVuPanelBloc(const webxml::Descr& d) { return !d.VuPanel.Bloc.empty(); }

const PageBuilder kBuilders[] = {
    {"vumeters.html", FromDescr<webhtml::CreateVU>, Always},
    {"setup.html", FromDescr<webhtml::CreateSetup>, Always},
    {"setup_header.html", FromDescr<webhtml::CreateSetupHeader>, Always},
    {"statusbar.html", FromDescr<webhtml::CreateStatusBar>, Always},
    {"channelbar.html", FromDescr<webhtml::CreateChannelBar>, Always},
    {"headertab.html", FromDescr<webhtml::CreateHeaderTab>, Always},
    {"vutable.html", FromDescr<webhtml::CreateVuTable>, Always},
    {"variabledescr.js", FromProcess, Always},
    {"vumeterspanel.html", FromDescr<webhtml::CreateVuPanel>, HasVuPanelBloc},
};

bool IsHtml(std::string_view name) { return name.size() > 5 && name.substr(name.size() - 5) == ".html"; }

// HTML text for the waiting page's title.
std::string EscapeText(std::string_view text) {
  // One pass over the source, so the "&" of an entity just written is not escaped again: "a&b"
  // gives "a&amp;b".
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The title goes in escaped. The script reloads on status 200 alone; ServeHTTP gives 504 for
// "/test_connection" until h_ is set.
std::string WaitingPage(const std::string& title) {
  std::string page =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>TEVORA";
  if (!title.empty()) page += " " + EscapeText(title);
  page +=
      "</title>\n</head>\n<body>\nInternal Connection problem\n<script>\n"
      "setInterval(function () {\n"
      "  fetch(\"./generated/test_connection\", {cache: \"no-store\"}).then(function (answer) {\n"
      "    if (answer.status === 200) window.location.reload();\n"
      "    else console.log(\"Page not answering, will retry\");\n"
      "  }, function () { console.log(\"Page not answering, will retry\"); });\n"
      "}, 2000);\n</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace

// The templates of one generation.
struct GeneratedHTML::PageHandler {
  HtmlTemplateSet templates;
};

uint64_t ChangeNotices::Count() const {
  std::lock_guard guard(mx_);
  return count_;
}

void ChangeNotices::Offer() {
  {
    // Counting under mx_ keeps a waiter from missing the notice between its test of count_ and its
    // sleep.
    std::lock_guard guard(mx_);
    ++count_;
  }
  changed_.notify_all();
}

bool ChangeNotices::WaitAfter(uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mx_);
  // A notice offered before the call ends the wait at once: with seen 4 and count_ already 5 it
  // returns true. Spurious wake-ups fail the test and sleep on.
  return changed_.wait_until(lock, deadline, [&] { return count_ != seen; });
}

GeneratedHTML::GeneratedHTML(JsonManager* manager, GlobalData& global, auth::AuthMux& accounts,
                             std::shared_ptr<DataProvider> provider, bool quit_on_generate_error)
    : manager_(manager),
      global_(global),
      provider_(std::move(provider)),
      quit_(quit_on_generate_error),
      log_header_(manager ? manager->LogHeader() : "") {
  // Made last, when the other members exist, because the loop receives this object for its
  // callbacks. With a null manager loop_ stays null, and Close and Wait do nothing.
  if (manager_) loop_ = std::make_unique<ConnectLoop>(*manager_, global_, accounts, log_header_, this);
}

GeneratedHTML::~GeneratedHTML() {
  // The generator task calls into this object, so it has to end before any member is destroyed.
  Close();
  Wait();
}

void GeneratedHTML::Close() {
  if (loop_) loop_->Stop();
}

void GeneratedHTML::Wait() {
  if (loop_) loop_->Close();
}

bool GeneratedHTML::Ready() const {
  std::lock_guard guard(mx_);
  return h_ != nullptr;
}

std::optional<std::string> GeneratedHTML::File(const std::string& name) const {
  std::lock_guard guard(mx_);
  auto found = files_.find(name);
  if (found == files_.end()) return std::nullopt;
  return found->second.content;
}

void GeneratedHTML::DropPages() {
  {
    std::lock_guard guard(mx_);
    // Only the handler goes; files_ stays, so File still answers and a piece the next generation
    // does not need is kept.
    h_.reset();
  }
  changed_.Offer();
}

GenerateResult GeneratedHTML::Regenerate() {
  // The notice follows a failed generation too, so a waiter has to test Ready after each one.
  GenerateResult result = GenerateHTML();
  changed_.Offer();
  return result;
}

void GeneratedHTML::Generate(const vars::Process& process, const std::string& logo, const std::string& icon) {
  // mx_ is not recursive, so GenerateHTML, already holding it, calls WriteFiles directly. h_ is
  // left alone here: requests go on using the templates parsed before.
  std::lock_guard guard(mx_);
  WriteFiles(process, logo, icon);
}

void GeneratedHTML::WriteFiles(const vars::Process& process, const std::string& logo, const std::string& icon) {
  if (process.Preset.BasePath.empty()) throw std::runtime_error("No path in target process");
  std::string error;
  const webxml::Descr descr = webxml::CreateWebXML(process, error);
  if (!error.empty()) throw std::runtime_error(error);
  WebVerbose5("%s%v", log_header_, webxml::WriteWebInterfaceXml(descr));
  // Every piece is built before the set changes, so a refusal leaves the
  // files of the last generation whole.
  std::vector<std::pair<std::string, std::string>> written;
  for (const PageBuilder& builder : kBuilders) {
    if (!builder.needed(descr)) continue;
    webhtml::Piece piece = builder.build(descr, process);
    if (!piece.error.empty()) throw std::runtime_error(piece.error);
    written.emplace_back(builder.name, std::move(piece.text));
  }
  // An empty image writes nothing, so one from an earlier generation stays in files_.
  if (!logo.empty()) written.emplace_back("product.png", logo);
  if (!icon.empty()) written.emplace_back("product.ico", icon);
  for (auto& [name, content] : written) files_[name].content = std::move(content);
}

GenerateResult GeneratedHTML::GenerateHTML() {
  const std::string port = manager_->GetName();
  // The link is asked before the lock is taken: page requests get the
  // waiting answers meanwhile instead of waiting on the link.
  std::string xml;
  if (std::error_code code = GetVarsXML(*manager_, kAskTimeout, xml))
    return {Format("failed to get vars.xml from port %s : %v", port, code.message())};
  vars::Process process;
  try {
    process = vars::ReadProcess(xml);
  } catch (const std::exception& fault) {
    return {Format("failed to parse vars.xml from port %s : %v", port, fault.what())};
  }
  try {
    process.Initialize("");
  } catch (const std::exception& fault) {
    return {Format("failed to initialize process from port %s : %v", port, fault.what())};
  }
  // A null provider, or one of another type, skips the call. The flag stays as set here even when
  // an image request below fails.
  if (auto* advertise = dynamic_cast<DataWithAdvertise*>(provider_.get()))
    advertise->SetAdvertise(process.HasAdvertise());
  std::string logo;
  if (std::error_code code = GetImage(*manager_, kAskTimeout, logo))
    return {Format("failed to get logo from port %s : %v", port, code.message())};
  std::string icon;
  if (std::error_code code = GetIco(*manager_, kAskTimeout, icon))
    return {Format("failed to get ico from port %s : %v", port, code.message())};

  // Held from the first file written until h_ is replaced, so no request sees new files beside the
  // old templates.
  std::lock_guard guard(mx_);
  try {
    WriteFiles(process, logo, icon);
    // The new set is built aside and installed after every page has parsed; a parse error leaves
    // h_ as it was. Pages kept from an earlier generation are in files_ too and are parsed again.
    auto handler = std::make_shared<PageHandler>();
    for (const auto& [name, file] : files_) {
      if (!IsHtml(name)) continue;
      if (std::string error = webhtml::ParseGeneratedPage(handler->templates, name, file.content); !error.empty())
        throw std::runtime_error(error);
    }
    h_ = std::move(handler);
  } catch (const std::exception& fault) {
    return {Format("plugin from port %s refused (unsupported vars data: %v): %w", port, fault.what(),
                   kIncompatiblePluginVars),
            true};
  }
  return {};
}

void GeneratedHTML::ServeHTTP(Context& c, const std::string& path, const ctemplate::TemplateDictionary& data) {
  std::lock_guard guard(mx_);
  if (path == "/test_connection") {
    if (h_)
      c.PlainText(http::status::ok, "Connection OK");
    else
      c.PlainText(http::status::gateway_timeout, "Internal Connection problem");
    return;
  }
  if (!h_) {
    // Without a handler, a path other than the one below gets status 200 and no body from here;
    // files_ is not consulted, even for an image it still holds.
    c.response.result(http::status::ok);
    if (path == "/vumeters.html") {
      c.response.set(http::field::content_type, "text/html; charset=utf-8");
      c.response.body() = WaitingPage(global_.Process()->info.title);
    }
    return;
  }
  if (path.empty() || path[0] != '/') {
    c.PlainText(http::status::not_found, "Not found");
    return;
  }
  const std::string name = path.substr(1);
  // Templates come first because an HTML name is in files_ as well, and from there its unexpanded
  // text would be sent.
  if (h_->templates.Has(name)) {
    std::string body;
    if (std::string error = h_->templates.Expand(name, data, body); !error.empty()) throw std::runtime_error(error);
    c.response.result(http::status::ok);
    c.response.set(http::field::content_type, "text/html");
    c.response.body() = std::move(body);
    return;
  }
  if (auto file = files_.find(name); file != files_.end()) {
    c.response = ServeFile(c.request, file->second, path);
    return;
  }
  c.PlainText(http::status::not_found, "Not found");
}

std::shared_ptr<GeneratedHTML> NewGeneratedMux(JsonManager* manager, GlobalData& global, auth::AuthMux& accounts,
                                               std::shared_ptr<DataProvider> provider, bool quit_on_generate_error) {
  return std::make_shared<GeneratedHTML>(manager, global, accounts, std::move(provider), quit_on_generate_error);
}

void AddGeneratedRoutes(Router& router, std::shared_ptr<GeneratedHTML> pages,
                        std::shared_ptr<TemplateDataGetter> provider) {
  // The copied pointers keep generator and provider alive as long as the routes. The lock order is
  // provider, then mx_, so code holding mx_ must not take the provider's lock.
  auto serve = [pages, provider](Context& c, const std::string& path) {
    provider->Lock();
    try {
      ctemplate::TemplateDictionary data("generated");
      provider->GetGinDataForTemplate(c, data);
      pages->ServeHTTP(c, path, data);
    } catch (...) {
      provider->Unlock();
      throw;
    }
    provider->Unlock();
  };
  router.Get("/generated/*any", [serve](Context& c) { serve(c, c.tail); });
  router.Get("/favicon.ico", [serve](Context& c) { serve(c, "/product.ico"); });
}

void WaitFirstPages(const GeneratedHTML& pages, const std::string& log_header, std::chrono::milliseconds time) {
  constexpr int kNotices = 3;
  // One deadline serves all the waits, so a notice does not extend the time.
  const auto deadline = std::chrono::steady_clock::now() + time;
  // The count is read before Ready: pages installed after that test move the count past seen, and
  // WaitAfter returns at once. In the other order a notice falling between the two would be lost.
  uint64_t seen = pages.Changes().Count();
  if (pages.Ready()) return;
  for (int notices = 0;;) {
    if (!pages.Changes().WaitAfter(seen, deadline)) {
      WebLog(kWarn, "%sTimeout waiting pages generation", log_header);
      return;
    }
    // Catches up with the newest count, so two notices arriving together use up one of the three
    // tries.
    seen = pages.Changes().Count();
    if (pages.Ready()) return;
    // A notice without pages can come from a drop or a failed generation; the third ends the wait
    // even with time left.
    if (++notices == kNotices) {
      WebLog(kWarn, "%sFailed waiting pages generation", log_header);
      return;
    }
  }
}

}  // namespace brelvox::web
