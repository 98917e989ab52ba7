/*
 * Fills the template dictionary of a page from the accounts, the session and the processing side.
 * GetGinDataForTemplate first copies the request's state into the record's fields, then Fill
 * writes them out under the names in the dictionary header. The question methods read those same
 * fields, so they answer for the last request filled. The record is shared between requests, which
 * is why the caller must hold Lock from filling it until the page is done with it.
 */
#include "web/server/template_data.h"

#include <stdexcept>

#include "web/server/auth/auth_routes.h"
#include "web/server/auth/login_session.h"
#include "web/server/template_dictionary.h"
#include "web/server/template_engine.h"
#include "web/server/template_options.h"

namespace brelvox::web {

namespace dict = dictionary;

namespace {

// The length is passed along because a string_view need not end in a null character.
ctemplate::TemplateString Name(std::string_view name) { return ctemplate::TemplateString(name.data(), name.size()); }

void SetText(ctemplate::TemplateDictionary& data, std::string_view name, const std::string& value) {
  data.SetValue(Name(name), value);
}

// Shows X when true, NOT_X when false.
void SetFlag(ctemplate::TemplateDictionary& data, const std::string& name, bool value) {
  // Exactly one of the two sections is shown, so a template can write both branches without any
  // logic of its own.
  data.ShowSection(value ? name : std::string(dict::kNot) + name);
}
// A string_view does not convert to std::string implicitly, so the dictionary's constants need
// this overload.
void SetFlag(ctemplate::TemplateDictionary& data, std::string_view name, bool value) {
  SetFlag(data, std::string(name), value);
}

void SetRights(ctemplate::TemplateDictionary& data, std::string_view prefix, const auth::Access& access) {
  // Matched to dict::kRights by position alone: both must list the rights in the same order, and
  // kRights may not have more than these eight. Reordering one side would show rights under the
  // wrong names.
  const bool flags[] = {access.Setup,       access.Admin,       access.LoadPreset,   access.ViewPreset,
                        access.WritePreset, access.SavePreset, access.SelfPassword, access.Inactive};
  for (size_t i = 0; i < dict::kRights.size(); ++i)
    SetFlag(data, std::string(prefix) + std::string(dict::kRights[i]), flags[i]);
}

// The texts and flags of one information record.
void SetInfo(ctemplate::TemplateDictionary& data, const ProcessInfo& info) {
  SetText(data, dict::kProductName, info.product);
  SetText(data, dict::kProductVersion, info.version);
  SetText(data, dict::kTitle, info.title);
  SetText(data, dict::kDefaultName, info.default_name);
  SetText(data, dict::kPresetExtension, info.preset_extension);
  SetFlag(data, dict::kUsePreset, info.use_presets);
  SetFlag(data, dict::kUseUndoRedo, info.use_undoredo);
  SetFlag(data, dict::kDevMode, info.devmode);
}

// One MODULES entry per module of the tree level, its own modules through
// the recursive include.
void SetModules(ctemplate::TemplateDictionary& data, const std::map<std::string, ProcessInfo>& modules) {
  for (const auto& [name, info] : modules) {
    ctemplate::TemplateDictionary* module = data.AddSectionDictionary(Name(dict::kModules));
    SetText(*module, dict::kModuleName, name);
    SetInfo(*module, info);
    // Ends the recursion: a module without modules of its own gets no include, so the template is
    // not expanded again below it.
    if (info.module_infos.empty()) continue;
    ctemplate::TemplateDictionary* tree = module->AddIncludeDictionary(Name(dict::kModuleTree));
    tree->SetFilename(Name(dict::kModuleTreeTemplate));
    SetModules(*tree, info.module_infos);
  }
}

}  // namespace

void TemplateData::SetAuth(std::shared_ptr<auth::AuthMux> accounts) { auth_ = std::move(accounts); }

void TemplateData::SetGlobalData(std::shared_ptr<const GlobalData> global) { global_ = std::move(global); }

bool TemplateData::HasAdminAccount() const {
  // A user may have no access record, and such a user does not count as an administrator.
  for (const auth::AuthUser& user : *accounts_.data.users)
    if (user.access && user.access->Admin) return true;
  return false;
}

bool TemplateData::CanAccessUser() const {
  const size_t users = accounts_.data.users->size();
  // Needs the Admin right plus somebody to manage. When the setup user is the administrator, one
  // listed account is enough; otherwise there must be two, since a single one may be the
  // administrator's own.
  return access_.Admin && ((IsSetupAdmin() && users >= 1) || users > 1);
}

std::string TemplateData::ProductName() const { return process_ ? process_->info.product : std::string(); }
std::string TemplateData::ProductVersion() const { return process_ ? process_->info.version : std::string(); }

void TemplateData::GetGinDataForTemplate(Context& context, ctemplate::TemplateDictionary& data) {
  // Both checks come before any field changes, so a failed call leaves the previous request's
  // values untouched.
  if (!context.session) throw std::logic_error("page request without a session");
  if (!auth_) throw std::logic_error("template data without accounts");
  // One consistent copy of the accounts for the whole page.
  accounts_ = auth_->Snapshot();
  // Held as a shared pointer for the whole page, so the record stays alive while it is being read.
  // It is null without global data, and the product texts are then empty.
  process_ = global_ ? global_->Process() : nullptr;
  // Reads accounts_, so the snapshot must be taken first. Without a setup user nobody can be
  // logged in, and everyone gets the rights of an unlogged visitor.
  if (HasAuthentication()) {
    username_ = context.session->GetUser();
    access_ = auth_->GetAccess(context);
  } else {
    // Cleared explicitly, because the field may still hold the name from an earlier request.
    username_.clear();
    access_ = auth_->GetUnloggedAccess();
  }
  unlogged_ = auth_->GetUnloggedAccess();
  realm_ = accounts_.data.realm;
  csrf_field_.clear();
  csrf_token_.clear();
  flashes_ = context.session->Flashes();
  // The session is written only when there were messages to take, so other pages do not save it
  // here.
  if (!flashes_.empty()) auth::SaveSession(context);
  Fill(data);
}

void TemplateData::Fill(ctemplate::TemplateDictionary& data) const {
  SetFlag(data, dict::kHasAuthentication, HasAuthentication());
  SetFlag(data, dict::kIsSetupUser, IsSetupUser());
  SetFlag(data, dict::kIsLogged, IsLogged());
  SetText(data, dict::kUsername, username_);
  SetFlag(data, dict::kIsSetupAdmin, IsSetupAdmin());
  SetFlag(data, dict::kCanAddAdminAccount, CanAddAdminAccount());
  SetFlag(data, dict::kHasAdminAccount, HasAdminAccount());
  SetFlag(data, dict::kHasUser, HasUser());
  SetFlag(data, dict::kCanAccessUser, CanAccessUser());
  SetText(data, dict::kRealm, realm_);
  for (const auth::AuthUser& user : *accounts_.data.users) {
    ctemplate::TemplateDictionary* entry = data.AddSectionDictionary(Name(dict::kUsers));
    SetText(*entry, dict::kUserName, user.user);
    // A user without an access record is shown with a default one for the flags, while the rights
    // text stays empty.
    const auth::Access rights = user.access ? *user.access : auth::Access{};
    SetText(*entry, dict::kUserRights, user.access ? rights.String() : std::string());
    SetRights(*entry, dict::kUserAccessPrefix, rights);
  }
  SetRights(data, dict::kAccessPrefix, access_);
  SetRights(data, dict::kUnloggedPrefix, unlogged_);
  SetText(data, dict::kCsrfField, csrf_field_);
  SetText(data, dict::kCsrfToken, csrf_token_);
  for (const std::string& flash : flashes_) {
    ctemplate::TemplateDictionary* entry = data.AddSectionDictionary(Name(dict::kFlashes));
    // Every message gets this one name; the session supplies only the texts.
    SetText(*entry, dict::kFlashName, "error");
    SetText(*entry, dict::kFlashValue, flash);
  }
  for (std::string_view point :
       {dict::kAdditionalSetupMenu, dict::kAdditionalSetup, dict::kAdditionalFooterFirst, dict::kAdditionalFooterLast})
    SetText(data, point, std::string());

  // Stands in when there is no process record, so the names below are still set, with default
  // values, and the code needs no second path.
  static const ProcessRecord kNoProcess;
  const ProcessRecord& process = process_ ? *process_ : kNoProcess;
  SetInfo(data, process.info);
  SetFlag(data, dict::kHasAdvertise, HasAdvertise());
  SetText(data, dict::kWebServerVersion, global_ ? global_->WebServerVersion() : std::string());
  SetText(data, dict::kWebServerProject, global_ ? global_->WebServerProject() : std::string());
  for (const std::string& module : process.info.modules)
    SetText(*data.AddSectionDictionary(Name(dict::kModuleList)), dict::kModuleListName, module);
  // Writes the module tree with nested includes, whereas the loop above writes only the flat list
  // of names.
  SetModules(data, process.info.module_infos);
  FillProcessOptions(data, process.options);
}

}  // namespace brelvox::web
