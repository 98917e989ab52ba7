/*
 * Checks the two rules behind the account forms: which rights the ticked boxes give to a user or
 * to visitors, and who may set whose password.
 */
#include <gtest/gtest.h>

#include "web/server/auth/account_form_rules.h"

namespace brelvox::web::auth {
namespace {

TEST(AccountFormRules, RightsFromBoxes) {
  // A box counts only with the value "on", and of a repeated name the first value decides, so
  // "admin=off&admin=on" gives nothing. Setup and inactive cannot be set by a form. Visitors get
  // neither A nor p: "admin=on" leaves them "xvws".
  const struct {
    const char* body;
    const char* rights;
    const char* unlogged;
  } cases[] = {
      {"", "", ""},
      {"loadpreset=on&viewpreset=on", "xv", "xv"},
      {"savepreset=on", "xvws", "xvws"},
      {"admin=on", "Axvwsp", "xvws"},
      {"selfpassword=on&writepreset=true", "p", ""},
      {"admin=off&admin=on", "", ""},
      {"setup=on&inactive=on", "", ""},
  };
  for (const auto& c : cases) {
    const FormValues form = FormValues::Parse(c.body);
    EXPECT_EQ(RightsFromForm(form).String(), c.rights) << c.body;
    EXPECT_EQ(UnloggedRightsFromForm(form).String(), c.unlogged) << c.body;
  }
}

TEST(AccountFormRules, WhoChangesWhosePassword) {
  const Access admin = Access::FromText("A"), self = Access::FromText("xp"), plain = Access::FromText("x"),
               setup = Access::FromText("S");
  // `for_self` tells whose password is meant and does not depend on `allowed`: a plain user naming
  // themselves has the first without the second. An empty posted name means the requester. An
  // administrator may not touch the setup account or another administrator, while the setup
  // account may set an administrator's password.
  const struct {
    const char* name;
    std::string requester;
    Access rights;
    std::string posted;
    bool target_admin;
    bool allowed;
    bool for_self;
  } cases[] = {
      {"admin sets a plain user's", "a1", admin, "u3", false, true, false},
      {"admin sets the setup password", "a1", admin, "setup", false, false, false},
      {"admin sets another admin's", "a1", admin, "a2", true, false, false},
      {"admin sets their own", "a1", admin, "a1", true, true, true},
      {"admin names nobody: their own, with the old code", "a1", admin, "", true, true, true},
      {"setup sets an admin's", "setup", setup, "a1", true, true, false},
      {"setup sets their own", "setup", setup, "", false, true, true},
      {"self-password user, own", "u1", self, "u1", false, true, true},
      {"self-password user, another", "u1", self, "u2", false, false, false},
      {"plain user, own", "u1", plain, "u1", false, false, true},
      {"visitor", "", Access::FromText("xvws"), "u1", false, false, false},
  };
  for (const auto& c : cases) {
    // Rights are sanitised first, so "S" and "A" arrive with the rights they imply.
    const PasswordChange change =
        ChangePasswordRule(c.requester, c.rights.Sanitize(), c.posted, "setup", c.target_admin);
    EXPECT_EQ(change.allowed, c.allowed) << c.name;
    EXPECT_EQ(change.for_self, c.for_self) << c.name;
  }
}

}  // namespace
}  // namespace brelvox::web::auth
