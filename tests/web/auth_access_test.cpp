/*
 * Pins the two text directions of Access: FromText drops what it does not know and adds implied
 * rights, while String and MarshalText write the flags as they stand, in the order SAxvwsp.
 */
#include <gtest/gtest.h>

#include "web/server/auth/access.h"

namespace brelvox::web::auth {
namespace {

TEST(Access, ReadingSanitisesAndWritingFollowsFieldOrder) {
  // The inactive mark beats the other letters, so "-A" yields "-". "s" pulls in x, v and w,
  // capitals X and V are no rights, and a repeated letter counts once.
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"", ""},          {"-A", "-"},   {"SAxvwsp-", "-"}, {"s", "xvws"}, {"w", "xvw"},
      {"S", "SAxvwsp"},  {"A", "Axvwsp"}, {"pv", "vp"},  {"XV!", ""},     {"xxvx", "xv"},
  };
  for (const auto& c : cases) EXPECT_EQ(Access::FromText(c.text).String(), c.written) << '"' << c.text << '"';
}

TEST(Access, EmptyIsActiveWithoutRights) {
  const Access none = Access::FromText("");
  EXPECT_FALSE(none.Inactive);
  EXPECT_EQ(none, Access{});
}

TEST(Access, WritingAppliesNoImplication) {
  Access save;
  save.SavePreset = true;
  EXPECT_EQ(save.MarshalText(), "s");
  EXPECT_EQ(save.Sanitize().String(), "xvws");
  EXPECT_EQ(save.String(), "s");  // Sanitize leaves the value alone
  save.CheckConsistency();
  EXPECT_EQ(save.String(), "xvws");
  Access changed;
  changed.ChangeAccess(Access{.Admin = true});
  EXPECT_EQ(changed.String(), "A");
}

TEST(Access, PreparedValues) {
  EXPECT_EQ(AdminAccess().String(), "Axvwsp");
  EXPECT_EQ(InactiveAccess().String(), "-");
}

}  // namespace
}  // namespace brelvox::web::auth
