// The web account store of an instance: the accounts of the browser
// interface, kept in "auth.json" of the instance's storage and reached only
// through the "_auth" command. Secrets are HTTP Digest user hashes (MD5 of
// user ":" realm ":" password); clear passwords are hashed at once.
//
// Threads: every operation takes the store's lock (not recursive) for its
// whole run; commands and reloads come from the update thread, the first
// load from the thread that creates the instance. The change count is an
// atomic of its own and takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/accounts/account_holder.h"
#include "commands/accounts/accounts_json.h"
#include "core/json.h"
#include "core/options.h"
#include "presets/preset_provider.h"

namespace brelvox {

inline constexpr const char* kAuthFileName = "auth.json";
// Where a generated setup password is left for the operator (0600).
inline constexpr const char* kSetupPasswordFileName = "setup-password";

// MD5 of the text's bytes as 32 lowercase hexadecimal digits.
std::string Md5HexOfText(std::string_view text);
// MD5 of user ":" realm ":" password.
std::string AccountDigest(std::string_view user, std::string_view realm, std::string_view password);

// The answer of one "_auth" command: one compact JSON object, and whether
// the accounts changed (and were saved).
struct AuthCommandAnswer {
  std::string text;
  bool accountsChanged = false;
};

class CAuthStore {
 public:
  // options is copied under its lock. The store starts on a memory storage
  // of its own that holds no "auth.json".
  explicit CAuthStore(const CParameters& options);
  CAuthStore(const CAuthStore&) = delete;
  CAuthStore& operator=(const CAuthStore&) = delete;

  // The instance's storage replaces the store's own.
  void SetStorage(std::shared_ptr<CPreset_Provider> storage);

  // Loads "auth.json". A missing file starts from the options and writes
  // the file. A file that cannot be read or does not read as accounts is
  // kept untouched, logged at ERROR, and every "_auth" is refused until a
  // later load or reload reads it: then false. Otherwise true.
  bool LoadAuth();
  // Re-reads "auth.json" after a change on disk; true when the store
  // changed (the caller then advances the change count).
  bool ReloadFromDisk();
  // The "_auth" command with the value of its member; loads first when no
  // load has succeeded yet. "secret_clear" never appears in an answer.
  AuthCommandAnswer ProcessAuthCommand(const JsonValue& request);

  // A good load has happened.
  bool Loaded() const;
  // The setup account has a name.
  bool Enabled() const;
  // A copy of the persistent fields.
  AuthAccountsData Data() const;

  // The account-change count: advanced by one for every change of the
  // accounts; clients compare it with the count they last saw.
  uint64_t ChangeCount() const { return changes_.load(std::memory_order_acquire); }
  void NoteChange() { changes_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  bool LoadLocked();
  // False, changing nothing, when a setup user name of the options is not UTF-8.
  bool SetupFromOptions();
  bool SaveAuth();
  void LeaveSetupPassword(std::string_view password);
  void RemoveSetupPassword();
  // saved: the change reached the file.
  AuthCommandAnswer RunCommand(const JsonValue& request, bool& saved);

  mutable std::mutex lock_;
  AuthAccountsData data_;
  bool loaded_ = false;
  std::shared_ptr<CPreset_Provider> storage_;
  CParameters options_;
  std::atomic<uint64_t> changes_{0};
};

// The "_auth" row of the dispatcher: runs the command on the instance's
// store, advances the account-change count when the accounts changed, and
// answers the store's text.
std::string ProcessAuthRequest(IAccountHolder& instance, const JsonValue& argument);
// The instance's account-change count (one 64-bit load).
uint64_t AccountChangeCount(const IAccountHolder& instance);

}  // namespace brelvox
