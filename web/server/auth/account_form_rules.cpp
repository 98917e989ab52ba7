/*
 * Reads rights from posted check boxes and decides who may change whose password. The visitors'
 * variant builds on the same reading of the boxes and strips flags afterwards. Nothing is sent or
 * stored here: the results depend on the arguments alone, and the caller acts on them.
 */
#include "web/server/auth/account_form_rules.h"

namespace brelvox::web::auth {

Access RightsFromForm(const FormValues& form) {
  // Has must come first, since front() needs at least one value.
  auto ticked = [&](const char* name) { return form.Has(name) && form.All(name).front() == "on"; };
  Access rights;
  rights.Admin = ticked("admin");
  rights.ViewPreset = ticked("viewpreset");
  rights.LoadPreset = ticked("loadpreset");
  rights.WritePreset = ticked("writepreset");
  rights.SavePreset = ticked("savepreset");
  rights.SelfPassword = ticked("selfpassword");
  return rights.Sanitize();
}

Access UnloggedRightsFromForm(const FormValues& form) {
  Access rights = RightsFromForm(form);
  rights.Admin = rights.SelfPassword = rights.Setup = rights.Inactive = false;
  return rights;
}

PasswordChange ChangePasswordRule(const std::string& requester, const Access& requester_rights,
                                  const std::string& posted_user, const std::string& setup_user,
                                  bool target_is_admin) {
  PasswordChange change;
  change.target = posted_user.empty() ? requester : posted_user;
  // One's own password always needs the old one, however the form names it.
  change.for_self = !change.target.empty() && change.target == requester;
  const bool requester_is_setup = !setup_user.empty() && requester == setup_user;
  // The setup name is tested before target_is_admin and before the requester's rights, so a
  // requester with Admin cannot reach the last branch for it.
  if (!setup_user.empty() && change.target == setup_user)
    change.allowed = change.for_self;
  else if (target_is_admin)
    change.allowed = change.for_self || requester_is_setup;
  else
    change.allowed = requester_rights.Admin || (change.for_self && requester_rights.SelfPassword);
  return change;
}

}  // namespace brelvox::web::auth
