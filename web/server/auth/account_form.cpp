/*
 * Carries out the account actions posted by the login administration forms. HandleAuthPost first
 * reloads the accounts, then an object made for that one request parses the form, fixes the
 * requester's name and rights, and picks a handler by the "action" field. Handlers check rights
 * before anything else, send the change through the mux, and touch the memory copy only once that
 * succeeded. They finish in either a redirect back to the form or an error text, and both save the
 * session first.
 */
#include "web/server/auth/account_form.h"

#include <chrono>

#include "web/server/auth/account_form_rules.h"
#include "web/server/auth/auth_routes.h"
#include "web/server/auth/form_values.h"
#include "web/server/auth/login_limiter.h"
#include "web/server/auth/login_session.h"
#include "web/server/text_view.h"
#include "web/server/web_crypto.h"
#include "web/server/web_log.h"

namespace brelvox::web::auth {
namespace {

constexpr char kNotAuthorized[] = "You are not authorized to perform this action";

class AuthPost {
 public:
  // The rights and the snapshot are taken once, here, so the accounts must already be reloaded
  // when this object is built.
  AuthPost(AuthMux& mux, Context& c)
      : mux_(mux), c_(c), form_(FormValues::Parse(c.request.body())), requester_(c.requester.value_or("")),
        rights_(mux.GetAccess(c)), view_(mux.Snapshot()) {}

  void Run() {
    const std::string action = form_.First("action");
    // A post without an action changes nothing and just returns to the page.
    if (action.empty()) return Done();
    if (action == "add_user") return AddUser();
    if (action == "change_pwd") return ChangePassword();
    if (action == "delete") return Delete("select_user");
    if (action == "delete_admin") return Delete("select_user_admin");
    if (action == "change_rights") return ChangeRights();
    if (action == "enable_unlogged" || action == "disable_unlogged" || action == "changerights_unlogged")
      return Unlogged(action);
    if (action == "delete_all_users") return DeleteAll();
    WebLog(kWarn, "%sAuth POST %s not handled", mux_.LogHeader(), action);
    Done();
  }

 private:
  // Back to the page that posted the form.
  void Done() {
    SaveSession(c_);
    const std::string_view referer = StdView(c_.request[http::field::referer]);
    c_.response.result(http::status::found);
    c_.response.set(http::field::location, std::string(referer.empty() ? std::string_view("./auth.html") : referer));
  }

  void Fail(http::status status, std::string_view text) {
    SaveSession(c_);
    c_.PlainText(status, text);
  }

  const std::string& SetupUser() const { return view_.data.setup.user; }
  // Takes a new snapshot instead of using view_, because Delete asks again for each name after
  // earlier names may have been removed.
  size_t UserCount() const { return mux_.Snapshot().data.users->size(); }
  // An unknown user has no access record and counts as not being an administrator.
  bool IsAdminUser(const std::string& user) const {
    const std::shared_ptr<const Access> access = mux_.GetUserAccess(user);
    return access && access->Admin;
  }

  void AddUser() {
    if (!rights_.Admin) return Fail(http::status::unauthorized, kNotAuthorized);
    const std::string user = form_.First("user"), secret = form_.First("pwd_new");
    if (user.empty() || secret.empty()) return Done();
    if (user == SetupUser()) return Fail(http::status::unauthorized, "This user already exists (setup), can not be added");
    if (mux_.IsUser(user)) return Fail(http::status::unauthorized, "This user already exists, can not be added");
    Access rights = RightsFromForm(form_);
    // The first account becomes an administrator whatever the form says, if the setup user is not
    // one.
    if (view_.data.users->empty() && !view_.data.setup_is_admin) rights.Admin = true;
    const std::optional<AuthUser> stored = mux_.AddUser(user, secret, rights);
    if (!stored) return Fail(http::status::not_acceptable, "Failed to add user");
    // The memory copy gets the record AddUser returned, not the raw form values. If it answers
    // with a corrected record, that one is passed on to Update.
    if (std::optional<AuthUser> corrected = mux_.MemAddUser(*stored)) mux_.Update(*corrected);
    Done();
  }

  void ChangePassword() {
    const std::string target_name = form_.Has("user") ? form_.First("user") : std::string();
    // With no "user" field the target name is empty, and the administrator test then looks at the
    // requester instead.
    const PasswordChange change =
        ChangePasswordRule(requester_, rights_, target_name, SetupUser(), IsAdminUser(target_name.empty() ? requester_ : target_name));
    if (!change.allowed) return Fail(http::status::unauthorized, kNotAuthorized);
    // The old password is required only for one's own account. Only its presence is tested here:
    // an empty pwd_old gets through and fails at the comparison below, where the stored secret is
    // known to be non-empty.
    if ((change.for_self && !form_.Has("pwd_old")) || form_.First("pwd_new").empty())
      return Fail(http::status::not_acceptable, "Missing some parameters");
    // Failures are counted per client and target account together, so failing on one account does
    // not delay a change to another.
    const std::string key = LoginKey(LoginClientKey(c_.peer.to_string()), change.target);
    if (change.for_self) {
      if (const auto wait = mux_.Logins().Wait(key); wait > wait.zero()) {
        // Rounded up so that the client is not told to retry too early: 1500 ms left is announced
        // as 2 s.
        const int64_t seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        SaveSession(c_);
        c_.response.set(http::field::retry_after, std::to_string(seconds));
        c_.PlainText(http::status::too_many_requests,
                     "Too many failed attempts, retry in " + std::to_string(seconds) + " s");
        return;
      }
    }
    const std::string stored = mux_.GetUserSecret(change.target);
    const std::string old = form_.First("pwd_old"), legacy = form_.First("pwd_old_legacy");
    // An empty stored secret stands for a missing account, so that case ends in the same refusal
    // as a wrong password, even for an administrator.
    const bool exists = !stored.empty();
    // Changing somebody else's password needs no old one. For one's own, either form of the old
    // password may match, and the legacy form counts only if it was sent.
    const bool matches = exists && (!change.for_self || SecureEqual(old, stored) ||
                                    (!legacy.empty() && SecureEqual(legacy, stored)));
    if (!matches) {
      if (change.for_self) mux_.Logins().Failed(key);
      return Fail(http::status::unauthorized, "Old password does not match");
    }
    const std::shared_ptr<const Access> access = mux_.GetUserAccess(change.target);
    // AddUser writes the whole record, so the current rights are read and sent along; otherwise a
    // password change would alter them.
    if (!access || !mux_.AddUser(change.target, form_.First("pwd_new"), *access))
      return Fail(http::status::internal_server_error, "Failed to update password");
    mux_.MemSetSecret(change.target, form_.First("pwd_new"));
    if (change.for_self && !requester_.empty() && c_.session) c_.session->SetUser(requester_);
    Done();
  }

  void Delete(const char* field) {
    if (!rights_.Admin) return Fail(http::status::unauthorized, kNotAuthorized);
    bool refused = false;
    // Names are handled one by one, and a refusal inside the loop returns at once: if the second
    // of three names is the setup user, the first is already deleted and the third is not reached.
    for (const std::string& name : form_.All(field)) {
      if (name == SetupUser()) return Fail(http::status::unauthorized, "You are can not delete the setup user");
      // An administrator can be removed only by the setup user, and only as the sole remaining
      // account: with two accounts left the count of 2 refuses it.
      if (IsAdminUser(name)) {
        if (requester_ != SetupUser()) return Fail(http::status::unauthorized, "You can not delete an admin user");
        if (UserCount() > 1)
          return Fail(http::status::unauthorized, "You can not delete an admin user unless this is the last one");
      }
      if (name == requester_) return Fail(http::status::unauthorized, "You can not delete yourself");
      // A name already gone is passed over; one the instance keeps is told.
      if (!mux_.DeleteUser(name)) {
        refused = refused || mux_.IsUser(name);
        continue;
      }
      if (std::optional<AuthUser> corrected = mux_.MemRemoveUser(name)) mux_.Update(*corrected);
    }
    // Reported after the loop, so that one name the instance keeps does not stop the others from
    // being deleted.
    if (refused) return Fail(http::status::internal_server_error, "Failed to delete user");
    Done();
  }

  void ChangeRights() {
    if (!rights_.Admin) return Fail(http::status::unauthorized, kNotAuthorized);
    const std::string user = form_.First("user");
    if (user.empty()) return Fail(http::status::not_acceptable, "Missing some parameters");
    if (user == requester_) return Fail(http::status::unauthorized, "You can not change your own rights");
    if (user == SetupUser()) return Fail(http::status::unauthorized, "You can not change the setup user's rights");
    if (IsAdminUser(user)) return Fail(http::status::unauthorized, "You can not change the admin user's rights");
    const Access rights = RightsFromForm(form_);
    // An unknown name passes the administrator test above, so it has to be caught here, before
    // AddUser would write it as a new record.
    if (!mux_.IsUser(user)) return Fail(http::status::not_acceptable, "This user was not found");
    // The stored secret is sent back unchanged because the record is replaced as a whole.
    if (!mux_.AddUser(user, mux_.GetUserSecret(user), rights))
      return Fail(http::status::internal_server_error, "Failed to update rights");
    mux_.MemSetRights(user, rights);
    Done();
  }

  // Sent first; the memory copy follows only what the processing side stored.
  void Unlogged(const std::string& action) {
    if (!rights_.Admin) return Fail(http::status::unauthorized, kNotAuthorized);
    // Starting from the current rights lets enabling and disabling flip Inactive alone and keep
    // the preset rights for later.
    Access rights = mux_.GetUnloggedAccess();
    if (action == "enable_unlogged") {
      rights.Inactive = false;
      WebLog(kVerb5, "%sEnabling unlogged Access", mux_.LogHeader());
    } else if (action == "disable_unlogged") {
      rights.Inactive = true;
      WebLog(kVerb5, "%sDisabling unlogged Access", mux_.LogHeader());
    } else {
      rights = UnloggedRightsFromForm(form_);
      WebLog(kVerb5, "%sChanged unlogged Access", mux_.LogHeader());
    }
    // Applied after every action, so visitors who are not logged in cannot be given these three
    // rights, whichever branch set the value.
    rights.Setup = rights.Admin = rights.SelfPassword = false;
    // An empty result means success.
    if (!mux_.SendUnloggedAccess(rights).empty())
      return Fail(http::status::internal_server_error, "Failed to update unlogged access");
    mux_.MemChangeUnlogged([&](Access& current) { current = rights; });
    Done();
  }

  void DeleteAll() {
    // Despite the action's name, this removes at most one account: two or more are refused, a
    // single one is deleted at the instance first, and with none only the memory copy is cleared.
    const AccountsSnapshot now = mux_.Snapshot();
    if (!rights_.Setup || now.data.users->size() > 1) return Fail(http::status::unauthorized, kNotAuthorized);
    if (!now.data.users->empty() && !mux_.DeleteUser(now.data.users->front().user))
      return Fail(http::status::internal_server_error, "Failed to delete last user");
    mux_.MemClearUsers();
    Done();
  }

  AuthMux& mux_;
  Context& c_;
  const FormValues form_;
  const std::string requester_;
  const Access rights_;
  const AccountsSnapshot view_;
};

}  // namespace

void HandleAuthPost(AuthMux& accounts, Context& context) {
  // The form writes whole records (code and rights) from the copy and checks
  // the requester's rights in it: the copy is read again first, so that a
  // change made by another route is neither undone nor passed by.
  if (!accounts.Reload().empty()) {
    SaveSession(context);
    return context.PlainText(http::status::service_unavailable, "Failed to read the accounts");
  }
  AuthPost(accounts, context).Run();
}

}  // namespace brelvox::web::auth
