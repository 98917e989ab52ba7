// A chain's metadata module on a small owner: live settings read from JSON,
// an option store, a metadata store, a chain lock and a manual wall clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/options.h"
#include "metadata/metadata_module.h"
#include "metadata/metadata_store.h"
#include "params/settings_json.h"
#include "params/status_tree.h"
#include "rds/static_init.h"
#include "tests/rds/metadata_owner_fixture.h"
#include "tests/support/json_text.h"

namespace brelvox::test {

// A wall clock the test sets; readable from any thread.
struct ManualClock {
  std::atomic<int64_t> ns{0};
  static int64_t Read(const void* context) {
    return static_cast<const ManualClock*>(context)->ns.load(std::memory_order_relaxed);
  }
  WallClock Clock() const { return {&ManualClock::Read, this}; }
};

inline constexpr int64_t kSecond = 1000000000;
inline constexpr int32_t kTitle = 1;   // ITEM.TITLE
inline constexpr int32_t kArtist = 4;  // ITEM.ARTIST

// The spans by content type code, for comparisons.
inline std::map<int32_t, FieldSpan> SpanMap(const FieldSpans& fields) {
  std::map<int32_t, FieldSpan> spans;
  for (auto [code, span] : fields) spans[code] = span;
  return spans;
}

// The reference settings.
inline constexpr std::string_view kReferenceRds =
    R"({"rds":{"on":true,"pi":"F201","ps":"Café FM","ecc":"E1","pty":"pty10","tp":true,)"
    R"("af":[{"value":"98.5"},{"value":"101.1 mhz"},{"value":"531"}],"rt_on":true,)"
    R"("rt":"[+artist[Ann]+] - [+title[Blue]+]","rtplus_on":true}})";

class ModuleFixture {
 public:
  // Options must be set before the module is built (LOG_RDS is read then).
  explicit ModuleFixture(const char* log_rds = nullptr) {
    EXPECT_TRUE(StaticInitializeRdsTables());
    if (log_rds != nullptr) owner.options.Set("LOG_RDS", log_rds);
    module = InitChainMember33(&owner, &live.rds, &status.settings.rds, &live.metadata, &status.settings.metadata);
    module->wall_clock = clock.Clock();
  }

  // Reads the JSON into the live settings; the reader's result.
  CJsonResult Read(std::string_view json) { return ReadJsonProcessorSettings(Json(json), live, BindPresetTagsOnly); }

  // A settings-change pass, or a full pass, under the chain lock.
  void ApplyChanged() {
    std::lock_guard lock(chain_lock);
    module->ApplyChangedSettings();
  }
  void ApplyAll() {
    std::lock_guard lock(chain_lock);
    module->ApplyAllSettings();
  }
  // Read and apply; fails the test when the reader refuses the JSON.
  void Set(std::string_view json, bool full = false) {
    CJsonResult result = Read(json);
    EXPECT_TRUE(result.ok) << result.ToString();
    if (full)
      ApplyAll();
    else
      ApplyChanged();
  }

  // The two per-chunk steps of the audio thread.
  void ChunkStart() { module->ChunkStart(chain_lock); }
  void ChunkEnd() { module->ChunkEnd(chain_lock); }

  // The status read-out as JSON text of settings.rds.
  std::string RdsStatusJson() {
    {
      std::lock_guard lock(chain_lock);
      module->ReadStatus();
    }
    JsonValue tree;
    CJsonResult result = WriteJsonStatusTree(tree, status, BindNone);
    EXPECT_TRUE(result.ok) << result.ToString();
    return Text(tree["settings"]["rds"]);
  }

  // The set the update side last published.
  RdsTextSetRef CurrentSet() {
    std::lock_guard lock(module->text_sets.text_set_mutex);
    return module->text_sets.current_text_set;
  }

  FakeMetadataOwner owner;
  ManualClock clock;
  ProcessorSettings live;
  StatusTree status;
  std::mutex chain_lock;
  std::unique_ptr<MetadataModule> module;
};

}  // namespace brelvox::test
