// What the account commands need of the instance: its account store and the
// count of the accounts' changes.
#pragma once

#include <cstdint>

namespace brelvox {

class CAuthStore;

class IAccountHolder {
 public:
  // The web account store, built with the instance.
  virtual CAuthStore& AuthStore() = 0;
  // The store's change count, and its advance by one.
  virtual uint64_t AccountChangeCount() const = 0;
  virtual void NoteAccountsChanged() = 0;

 protected:
  ~IAccountHolder() = default;
};

}  // namespace brelvox
