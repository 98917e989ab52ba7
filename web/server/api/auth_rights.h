// The rights of the JSON API and the websocket bridge taken from the
// server's accounts and from what it knows of the processing side.
#pragma once

#include <memory>

#include "web/server/api/caller_rights.h"
#include "web/server/auth/auth_mux.h"
#include "web/server/global_data.h"

namespace brelvox::web::api {

class AuthMuxRights : public CallerRights {
 public:
  AuthMuxRights(std::shared_ptr<auth::AuthMux> accounts, std::shared_ptr<GlobalData> global);

  auth::Access GetAccess(const Context& context) const override;
  std::string Reload() override;
  bool WaitLoaded(std::chrono::steady_clock::time_point until) const override;
  bool DigestChallengeAnonymous(Context& context) const override;
  // Read on a copy of the request's session, so that a bridge holding it
  // sees the expiry its cookie carried rather than a renewal of its own.
  std::string SessionUser(Context& context) const override;
  bool IsAccount(const std::string& user) const override;
  ModuleList Modules() const override;
  PresetSettings Presets() const override;

 private:
  std::shared_ptr<auth::AuthMux> accounts_;
  std::shared_ptr<GlobalData> global_;
};

}  // namespace brelvox::web::api
