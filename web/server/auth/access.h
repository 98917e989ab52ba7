// The rights of one web user, or of visitors who have not logged in: eight
// flags with a one-letter text form, which is also how they are stored.
#pragma once

#include <string>
#include <string_view>

namespace brelvox::web::auth {

struct Access {
  bool Setup = false;
  bool Admin = false;
  bool LoadPreset = false;
  bool ViewPreset = false;
  bool WritePreset = false;
  bool SavePreset = false;
  bool SelfPassword = false;
  bool Inactive = false;

  // The rights with every implication applied; the value is unchanged.
  Access Sanitize() const;
  // Replaces the value by its sanitised form.
  void CheckConsistency() { *this = Sanitize(); }
  // Replaces the value, unsanitised.
  void ChangeAccess(const Access& other) { *this = other; }
  // The letters of the set flags, in field order; applies no implication.
  std::string MarshalText() const;
  // Every flag is set exactly when its letter occurs; then sanitised.
  void UnmarshalText(std::string_view text);
  std::string String() const { return MarshalText(); }

  static Access FromText(std::string_view text) {
    Access access;
    access.UnmarshalText(text);
    return access;
  }

  bool operator==(const Access&) const = default;
};

// Sanitised {Admin} (Axvwsp) and sanitised {Inactive} ("-").
const Access& AdminAccess();
const Access& InactiveAccess();

}  // namespace brelvox::web::auth
