/*
 * Checks the order of group kinds built from the encoder's switches, the fallback list of each
 * kind and the mapping from kinds to ODA group types. The fixture initialises the RDS tables once,
 * before any test builds a sequence. Expected sequences are put together from a ten-entry base
 * cycle, so a change to the base pattern shows up in several cases at once.
 */
#include "rds/group_sequence.h"

#include <gtest/gtest.h>

#include <vector>

#include "rds/static_init.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

class RdsGroupSequenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(StaticInitializeRdsTables()); }
};

using Kinds = std::vector<int32_t>;

// B repeated, with the RT+ groups of their pattern between the cycles.
Kinds Repeat(const Kinds& base, const Kinds& after_first, const Kinds& after_others, int cycles) {
  Kinds out;
  for (int i = 0; i < cycles; ++i) {
    out.insert(out.end(), base.begin(), base.end());
    // The first cycle has its own tail: with {32, 33} and then {33}, five cycles of 10 give 50 + 2
    // + 4 = 56 entries.
    const Kinds& tail = i == 0 ? after_first : after_others;
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

TEST_F(RdsGroupSequenceTest, SequenceBySwitches) {
  // Without long PS, the three slots of kind 30 go to 4, 0 and 0 in that order. With eRT, 35 takes
  // every slot of kind 4.
  const Kinds lps{0, 4, 30, 0, 4, 30, 4, 30, 0, 4};
  const Kinds no_lps{0, 4, 4, 0, 4, 0, 4, 0, 0, 4};
  const Kinds ert_lps{0, 35, 30, 0, 35, 30, 35, 30, 0, 35};
  Kinds rtplus_ecc = Repeat(lps, {32, 33}, {33}, 5);
  rtplus_ecc.push_back(2);
  Kinds ecc = Repeat(lps, {}, {}, 5);
  ecc.push_back(2);
  Kinds ert_alone = ert_lps;
  ert_alone.push_back(34);
  Kinds ert_rtplus = Repeat(ert_lps, {36, 37}, {37}, 5);
  ert_rtplus.push_back(34);
  Kinds ert_rtplus_ecc = Repeat(ert_lps, {36, 37}, {37}, 5);
  ert_rtplus_ecc.push_back(2);
  ert_rtplus_ecc.push_back(34);
  const struct {
    // The ODA list flag keeps its default here, and no ODA error may be logged.
    RdsGroupSwitches switches;  // ecc, lps, rt+, ert
    Kinds sequence;
  } cases[] = {
      {{false, true, false, false}, lps},
      {{false, false, false, false}, no_lps},
      {{true, true, true, false}, rtplus_ecc},
      {{true, true, false, false}, ecc},
      {{false, true, false, true}, ert_alone},
      {{false, true, true, true}, ert_rtplus},
      {{true, true, true, true}, ert_rtplus_ecc},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    const RdsGroupSequence built = RdsBuildGroupSequence(c.switches);
    EXPECT_EQ(built.sequence, c.sequence);
    EXPECT_EQ(log.Count(kError, "ODA"), 0);
  }
  // The single ECC entry closes five cycles: 56 + 1 = 57 with RT+, 50 + 1 = 51 without. eRT alone
  // needs just one cycle, 10 + 1.
  EXPECT_EQ(rtplus_ecc.size(), 57u);
  EXPECT_EQ(ecc.size(), 51u);
  EXPECT_EQ(ert_alone.size(), 11u);
  EXPECT_EQ(ert_rtplus.size(), 57u);
}

TEST_F(RdsGroupSequenceTest, OdaListIsReportedNotScheduled) {
  test::LogCapture log;
  RdsGroupSwitches switches;
  switches.lps_on = true;
  // A list that is not empty adds one error to the log and leaves the sequence as it was.
  switches.oda_list_empty = false;
  EXPECT_EQ(RdsBuildGroupSequence(switches).sequence, (Kinds{0, 4, 30, 0, 4, 30, 4, 30, 0, 4}));
  EXPECT_EQ(log.Count(kError, "RDS: ODA not handled yet in group sequence"), 1);
}

TEST_F(RdsGroupSequenceTest, Fallbacks) {
  const RdsGroupSequence built = RdsBuildGroupSequence({});
  // Kinds above 1 end their list with 0, 1, even when that repeats an entry, as in 0, 0, 1 for
  // kind 30. Kind 1 is the last resort and has no fallback.
  for (int32_t kind = 0; kind < kRdsGroupKindCount; ++kind) {
    Kinds expected;
    switch (kind) {
      case 0: expected = {1}; break;
      case 1: break;
      case 2: expected = {35, 0, 1}; break;
      case 4: expected = {1, 0, 1}; break;
      case 30: expected = {0, 0, 1}; break;
      case 33: expected = {4, 0, 1}; break;
      case 35: expected = {4, 0, 1}; break;
      case 37: expected = {35, 0, 1}; break;
      default: expected = {0, 1};
    }
    EXPECT_EQ(built.fallbacks[kind], expected) << kind;
  }
}

TEST_F(RdsGroupSequenceTest, OdaGroupTypes) {
  // Group types are coded as type * 2 + version, so 26 is 13A and 6 is 3A; -1 means the kind has
  // no ODA group.
  const struct {
    int32_t kind;
    int32_t group;
  } cases[] = {{33, 26}, {35, 24}, {37, 22}, {32, 6}, {39, 20}, {8, -1}, {3, -1}, {40, -1}, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(RdsOdaGroupType(c.kind), c.group) << c.kind;
  ASSERT_NE(FindRdsGroupKind(30), nullptr);
  EXPECT_EQ(FindRdsGroupKind(30)->code, "15A");
}

}  // namespace
}  // namespace brelvox
