/*
 * Answers questions about a request's rights from the shared account mux, and those about modules
 * and presets from the shared global data. Nothing is cached here, so each call asks those objects
 * afresh and can give another result after a Reload.
 */
#include "web/server/api/auth_rights.h"

#include "web/server/auth/login_session.h"

namespace brelvox::web::api {

AuthMuxRights::AuthMuxRights(std::shared_ptr<auth::AuthMux> accounts, std::shared_ptr<GlobalData> global)
    : accounts_(std::move(accounts)), global_(std::move(global)) {}

auth::Access AuthMuxRights::GetAccess(const Context& context) const { return accounts_->GetAccess(context); }

std::string AuthMuxRights::Reload() { return accounts_->Reload(); }

bool AuthMuxRights::WaitLoaded(std::chrono::steady_clock::time_point until) const {
  return accounts_->WaitLoaded(until);
}

bool AuthMuxRights::DigestChallengeAnonymous(Context& context) const {
  return accounts_->DigestChallengeAnonymous(context);
}

std::string AuthMuxRights::SessionUser(Context& context) const {
  if (!context.session) return {};
  auth::LoginSession copy = *context.session;
  return copy.GetUser();
}

bool AuthMuxRights::IsAccount(const std::string& user) const { return accounts_->IsUser(user); }

ModuleList AuthMuxRights::Modules() const { return global_->Modules(); }

PresetSettings AuthMuxRights::Presets() const {
  // Both settings are taken from the one record fetched here, not from two calls that might return
  // different records.
  const auto record = global_->Process();
  return {record->info.use_presets, record->info.preset_extension};
}

}  // namespace brelvox::web::api
