// The decisions of the account form that depend only on the posted values
// and the accounts: rights from the check boxes and who may change whose
// password.
#pragma once

#include <string>

#include "web/server/auth/access.h"
#include "web/server/auth/form_values.h"

namespace brelvox::web::auth {

// Sanitised rights of the ticked boxes; a box counts only when its first
// value is exactly "on". Never Setup or Inactive.
Access RightsFromForm(const FormValues& form);
// The form's rights for visitors: Admin and SelfPassword cleared, the rights
// they implied kept, active.
Access UnloggedRightsFromForm(const FormValues& form);

struct PasswordChange {
  bool allowed = false;
  bool for_self = false;  // the old code is needed and failures are counted
  std::string target;
};

// `posted_user` empty: the field was absent. The setup password is changed
// only by the setup user with the old one; an administrator's only by the
// setup user or by that administrator with the old one; anyone else's by an
// administrator, or by the user with SelfPassword and the old one.
PasswordChange ChangePasswordRule(const std::string& requester, const Access& requester_rights,
                                  const std::string& posted_user, const std::string& setup_user,
                                  bool target_is_admin);

}  // namespace brelvox::web::auth
