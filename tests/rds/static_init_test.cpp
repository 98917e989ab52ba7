// Concurrent first use of the one-time table initialisation; runs under
// ThreadSanitizer too.
#include "rds/static_init.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rds/group_sequence.h"
#include "rds/rds_charset.h"
#include "rds/rds_country.h"
#include "rds/text/field_registry.h"

namespace brelvox {
namespace {

// Needs a process in which nothing has filled the tables yet: they are shared by the whole
// program, and the first checks expect them empty.
TEST(RdsStaticInit, EightThreadsFillTheTablesOnce) {
  // Nothing is filled before the first call.
  EXPECT_TRUE(EbuReverseMap().empty());
  EXPECT_TRUE(RdsCountryIndex().empty());
  EXPECT_EQ(CMetadataFieldRegistry::FindId("title"), -1);
  EXPECT_EQ(RdsOdaGroupType(33), -1);
  EXPECT_EQ(convert_utf8_to_charset("Caf\xC3\xA9 $", true), "Cafe $");  // the ASCII form until then

  // ready and go form a starting gate: each thread reports in and spins, and go opens only at a
  // count of 8, so the initialising calls overlap as far as the scheduler allows.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      if (!StaticInitializeRdsTables()) failures.fetch_add(1);
      // Read every table without a lock right after.
      if (EbuReverseMap().size() != 226 || RdsCountryIndex().size() != 241 ||
          CMetadataFieldRegistry::FindId("TITLE") != 1 || RdsOdaGroupType(35) != 24 ||
          LookupRdsCountry(0x1234, 0xE0).size() != 1)
        failures.fetch_add(1);
    });
  }
  while (ready.load() < 8) std::this_thread::yield();
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  // Unchanged addresses after a second call mean that references taken earlier stay usable.
  const auto* reverse_before = &EbuReverseMap();
  const auto* index_before = &RdsCountryIndex();
  EXPECT_TRUE(StaticInitializeRdsTables());
  EXPECT_EQ(&EbuReverseMap(), reverse_before);
  EXPECT_EQ(&RdsCountryIndex(), index_before);
  EXPECT_EQ(EbuReverseMap().size(), 226u);
  EXPECT_EQ(CMetadataFieldRegistry::KeyCount(), 174u);
  // Sums the entries behind all keys. The 241 keys hold 274 entries, so some keys have several,
  // and a second fill that appended to them would show here while the key count stayed at 241.
  size_t copies = 0;
  for (const auto& entry : RdsCountryIndex()) copies += entry.second.size();
  EXPECT_EQ(copies, 274u);
  // The steps themselves fill only once, whoever calls them again.
  EXPECT_TRUE(BuildRdsCountryIndex());
  EXPECT_TRUE(BuildEbuReverseMap());
  EXPECT_TRUE(CMetadataFieldRegistry::Build());
  EXPECT_TRUE(FillRdsGroupKindMap());
  copies = 0;
  for (const auto& entry : RdsCountryIndex()) copies += entry.second.size();
  EXPECT_EQ(copies, 274u);
  EXPECT_EQ(CMetadataFieldRegistry::KeyCount(), 174u);
  EXPECT_EQ(EbuReverseMap().size(), 226u);
  // The same call as before the fill: with the tables in place é becomes 0x82 and $ becomes 0xAB.
  EXPECT_EQ(convert_utf8_to_charset("Caf\xC3\xA9 $", true), "Caf\x82 \xAB");
}

}  // namespace
}  // namespace brelvox
