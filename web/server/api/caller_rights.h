// What the JSON API and the websocket bridge need of the server's accounts
// and of what it knows about the processing side.
#pragma once

#include <chrono>
#include <string>

#include "web/server/api/message_filters.h"
#include "web/server/api/preset_download.h"
#include "web/server/auth/access.h"
#include "web/server/router.h"

namespace brelvox::web::api {

class CallerRights {
 public:
  virtual ~CallerRights() = default;
  // The rights of the request's caller.
  virtual auth::Access GetAccess(const Context& context) const = 0;
  // Reads the accounts again; the failure's text, "" on success.
  virtual std::string Reload() = 0;
  // Waits for the accounts' first load until `until`; true once they are
  // loaded (before that everyone's rights are Inactive).
  virtual bool WaitLoaded(std::chrono::steady_clock::time_point until) const = 0;
  // Adds a Digest challenge to the answer of an anonymous JSON API caller;
  // true when it did.
  virtual bool DigestChallengeAnonymous(Context& context) const = 0;
  // The user logged in by the request's session now ("" when none or
  // expired), against the accounts as they are now.
  virtual std::string SessionUser(Context& context) const = 0;
  // The user has an account in the accounts as they are now.
  virtual bool IsAccount(const std::string& user) const = 0;
  virtual ModuleList Modules() const = 0;
  virtual PresetSettings Presets() const = 0;
};

}  // namespace brelvox::web::api
