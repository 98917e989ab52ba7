// A metadata owner for tests: an option store, a metadata store and a
// settings-refresh flag.
#pragma once

#include <atomic>

#include "core/options.h"
#include "metadata/metadata_owner.h"
#include "metadata/metadata_store.h"

namespace brelvox::test {

class FakeMetadataOwner : public IMetadataOwner {
 public:
  const CParameters& Options() const override { return options; }
  void RequestSettingsRefresh() override { refresh_requested = true; }
  CMetadataStore& MetadataStore() override { return store; }

  CParameters options;
  CMetadataStore store;
  std::atomic<bool> refresh_requested{false};
};

}  // namespace brelvox::test
