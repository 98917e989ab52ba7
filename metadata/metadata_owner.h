// What a chain's metadata module needs of the processing instance that owns
// the chain. The instance implements it; the chain's owner interface extends
// it, so that the chain hands the module its owner when it builds the module.
#pragma once

#include <string>

#include "metadata/metadata_store.h"

namespace brelvox {

class CMetadataStore;
class CParameters;

class IMetadataOwner {
 public:
  // The instance's option store (LOG_RDS, Metadata_no_ui, ...).
  virtual const CParameters& Options() const = 0;
  // Sets the settings-refresh request; the update loop then applies the
  // changed settings of the current chain.
  virtual void RequestSettingsRefresh() = 0;
  // The instance's metadata store.
  virtual CMetadataStore& MetadataStore() = 0;
  // A document a parser script produced, as the metadata value key; the
  // instance also tells its plugins. Withdrawing clears the value.
  virtual void PublishMetadata(const std::string& key, const std::string& value) { MetadataStore().Set(key, value); }
  virtual void WithdrawMetadata(const std::string& key) { MetadataStore().Clear(key); }

 protected:
  ~IMetadataOwner() = default;
};

}  // namespace brelvox
