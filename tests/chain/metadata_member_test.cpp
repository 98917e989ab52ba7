// The metadata module as chain member 25: the chain's settings passes reach
// its group encoder at the next chunk, and its SetMetadataDocument reaches
// the module's document update.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "chain/stage_chain.h"
#include "metadata/metadata_module.h"
#include "params/settings_json.h"
#include "rds/static_init.h"
#include "tests/chain/test_owner.h"
#include "tests/support/json_text.h"

namespace brelvox {
namespace {

using test::TestOwner;

constexpr int kFrames = 64;

void ReadRds(TestOwner& owner, std::string_view json) {
  const CJsonResult result = ReadJsonProcessorSettings(test::Json(json), owner.settings, BindPresetTagsOnly);
  ASSERT_TRUE(result.ok) << result.ToString();
}

// Block A of the next groups from the chain's group callable.
std::vector<uint16_t> NextPis(MetadataModule& module, int n) {
  std::vector<uint16_t> pis;
  for (int i = 0; i < n; ++i) pis.push_back(module.NextGroup().a);
  return pis;
}

TEST(ChainMetadataMember, SettingsPassesReachTheEncoderAtTheNextChunk) {
  ASSERT_TRUE(StaticInitializeRdsTables());
  TestOwner owner;
  IStageChain& chain = owner.Create(kFrames);
  ASSERT_NE(chain.Metadata(), nullptr);
  MetadataModule& module = *chain.Metadata();
  std::vector<float> in(2 * kFrames, 0.0f), out(2 * kFrames);

  ReadRds(owner, R"({"rds":{"on":true,"pi":"F201","ps":"TEST FM"}})");
  owner.ApplyAll();
  chain.Process(in.data(), out.data());
  EXPECT_EQ(NextPis(module, 8), std::vector<uint16_t>(8, 0xF201));

  // A changed pass hands over at the next chunk, not before.
  ReadRds(owner, R"({"rds":{"pi":"C0DE"}})");
  owner.ApplyChanged();
  EXPECT_EQ(NextPis(module, 4), std::vector<uint16_t>(4, 0xF201));
  chain.Process(in.data(), out.data());
  EXPECT_EQ(NextPis(module, 8), std::vector<uint16_t>(8, 0xC0DE));
}

TEST(ChainMetadataMember, SetMetadataDocumentUpdatesFromTheOwnersStore) {
  TestOwner owner;
  IStageChain& chain = owner.Create(kFrames);
  owner.metadata.store.Set("title", "Blue");
  owner.metadata.store.Set("DURATION", "45");
  chain.SetMetadataDocument(nullptr);
  EXPECT_TRUE(owner.metadata.refresh_requested);
  EXPECT_NE(chain.Metadata()->Document(), nullptr);
  EXPECT_NE(chain.Metadata()->song_end, 0);
}

}  // namespace
}  // namespace brelvox
