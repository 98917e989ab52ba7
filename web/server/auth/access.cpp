/*
 * Keeps the rules that one access flag implies another, and converts a set of flags to its letter
 * text and back. The table of letters drives both directions, and text that is read in passes
 * through Sanitize before use.
 */
#include "web/server/auth/access.h"

namespace brelvox::web::auth {
namespace {

struct Letter {
  bool Access::*flag;
  char letter;
};

// Field order is text order.
constexpr Letter kLetters[] = {
    {&Access::Setup, 'S'},       {&Access::Admin, 'A'},      {&Access::LoadPreset, 'x'},
    {&Access::ViewPreset, 'v'},  {&Access::WritePreset, 'w'}, {&Access::SavePreset, 's'},
    {&Access::SelfPassword, 'p'}, {&Access::Inactive, '-'},
};

}  // namespace

Access Access::Sanitize() const {
  Access out = *this;
  // Inactive beats every other flag, so "S-" is reduced to "-".
  if (out.Inactive) {
    out = Access{};
    out.Inactive = true;
    return out;
  }
  // These steps run from the strongest right down, each relying on the one before: "s" alone ends
  // as "xvws", and "S" gains Admin and then all the rest.
  if (out.Setup) out.Admin = true;
  if (out.Admin)
    out.LoadPreset = out.ViewPreset = out.WritePreset = out.SavePreset = out.SelfPassword = true;
  if (out.SavePreset) out.WritePreset = true;
  if (out.WritePreset) out.LoadPreset = out.ViewPreset = true;
  return out;
}

std::string Access::MarshalText() const {
  std::string text;
  for (const Letter& l : kLetters)
    if (this->*l.flag) text += l.letter;
  return text;
}

void Access::UnmarshalText(std::string_view text) {
  // Letters that are not in the table are ignored.
  for (const Letter& l : kLetters) this->*l.flag = text.find(l.letter) != std::string_view::npos;
  CheckConsistency();
}

const Access& AdminAccess() {
  static const Access value = [] {
    Access a;
    a.Admin = true;
    return a.Sanitize();
  }();
  return value;
}

const Access& InactiveAccess() {
  static const Access value = [] {
    Access a;
    a.Inactive = true;
    return a.Sanitize();
  }();
  return value;
}

}  // namespace brelvox::web::auth
