// The data of every page template: who is logged in with which rights, the
// visitors' rights, the realm, the session's flash messages and the
// processing side's information. One record serves all requests of a server;
// each page fills it and its dictionary between Lock and Unlock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "web/server/auth/access.h"
#include "web/server/auth/auth_mux.h"
#include "web/server/global_data.h"
#include "web/server/html_templates.h"

namespace brelvox::web {

// The server's provider of template data.
class DataProvider : public TemplateDataGetter {
 public:
  virtual void SetAuth(std::shared_ptr<auth::AuthMux> accounts) = 0;
};

// A provider that also takes the server's global data.
class GlobalDataReceiver {
 public:
  virtual ~GlobalDataReceiver() = default;
  virtual void SetGlobalData(std::shared_ptr<const GlobalData> global) = 0;
};

// A provider told by the page generator whether the interface has advertise
// inputs.
class DataWithAdvertise {
 public:
  virtual ~DataWithAdvertise() = default;
  virtual void SetAdvertise(bool advertise) = 0;
};

class TemplateData : public DataProvider, public GlobalDataReceiver, public DataWithAdvertise {
 public:
  void SetAuth(std::shared_ptr<auth::AuthMux> accounts) override;
  void SetGlobalData(std::shared_ptr<const GlobalData> global) override;
  // Without the lock: the page generator sets it while pages read it.
  void SetAdvertise(bool advertise) override { advertise_.store(advertise); }

  // The lock comes before the accounts' lock, never after it.
  void Lock() override { mx_.lock(); }
  bool TryLock() { return mx_.try_lock(); }
  void Unlock() override { mx_.unlock(); }

  // Fills the per-request fields from the request's session and the
  // accounts, then every name of the dictionary contract. A request without
  // a session is a fault (std::logic_error). Taking the flashes saves the
  // session into the answer.
  void GetGinDataForTemplate(Context& context, ctemplate::TemplateDictionary& data) override;

  // The record's questions, about the request last filled.
  bool HasAuthentication() const { return !accounts_.data.setup.user.empty(); }
  bool IsSetupUser() const { return !username_.empty() && username_ == accounts_.data.setup.user; }
  bool IsLogged() const { return !username_.empty(); }
  const std::string& Username() const { return username_; }
  bool IsSetupAdmin() const { return accounts_.data.setup_is_admin; }
  bool CanAddAdminAccount() const { return IsSetupUser() && !IsSetupAdmin(); }
  bool HasAdminAccount() const;
  std::vector<auth::AuthUser> Users() const { return *accounts_.data.users; }
  bool HasUser() const { return !accounts_.data.users->empty(); }
  bool CanAccessUser() const;
  std::string ProductName() const;
  std::string ProductVersion() const;
  bool HasAdvertise() const { return advertise_.load(); }
  const auth::Access& Access() const { return access_; }
  const auth::Access& UnloggedAccess() const { return unlogged_; }
  const std::string& Realm() const { return realm_; }
  const std::vector<std::string>& Flashes() const { return flashes_; }

 private:
  void Fill(ctemplate::TemplateDictionary& data) const;

  std::mutex mx_;
  std::shared_ptr<auth::AuthMux> auth_;
  std::shared_ptr<const GlobalData> global_;
  std::atomic<bool> advertise_{false};

  // Per request, valid until Unlock.
  auth::AccountsSnapshot accounts_;
  std::shared_ptr<const ProcessRecord> process_;
  std::string username_;
  auth::Access access_;
  auth::Access unlogged_;
  std::string realm_;
  std::string csrf_field_;
  std::string csrf_token_;
  std::vector<std::string> flashes_;
};

}  // namespace brelvox::web
