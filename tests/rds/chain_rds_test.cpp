// A chain's RDS from JSON settings to the test receiver and the status
// read-out: what the status shows of what is sent, and bad input on air.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/rds/encoder_fixture.h"
#include "tests/rds/module_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Hex;
using test::kReferenceRds;

constexpr int kType13A = 26;

class ChainRds : public test::ModuleFixture {
 public:
  using ModuleFixture::ModuleFixture;

  // n groups from the chain's group callable, each received by the decoder.
  std::vector<RdsGroup> Pull(int n) {
    ChunkStart();
    std::vector<RdsGroup> groups;
    for (int i = 0; i < n; ++i) {
      groups.push_back(module->NextGroup());
      test::Receive(decoder, groups.back());
    }
    ChunkEnd();
    return groups;
  }

  test::RdsTestDecoder decoder;
};

int TypeCode(const RdsGroup& g) { return g.b >> 11; }

std::vector<std::string> HexOf(const std::vector<RdsGroup>& groups, int type_code) {
  std::vector<std::string> texts;
  for (const RdsGroup& g : groups)
    if (TypeCode(g) == type_code) texts.push_back(Hex(g));
  return texts;
}

TEST(ChainRdsTest, StatusOfTheReferenceWithClockTime) {
  ChainRds f;
  f.clock.ns = test::kMarch5At090659950;
  f.Set(R"({"rds":{"ct_on":true,"ct_offset":-3.5}})");
  f.Set(kReferenceRds, true);
  EXPECT_NE(f.RdsStatusJson().find(R"("ps_vu":"Café FM ")"), std::string::npos) << "settings fields show at once";
  const std::vector<RdsGroup> groups = f.Pull(57);
  EXPECT_EQ(Hex(groups[0]), "F201 4541 D7AC 91E7");
  const std::string status = f.RdsStatusJson();
  for (const char* shown : {
           R"("ps_vu":"Café FM ")",
           R"("rt_vu":"Ann - Blue\r\r")",
           R"("rtplus_tags":[{"tag":"ITEM.TITLE","value":"Blue"},{"tag":"ITEM.ARTIST","value":"Ann"}])",
           R"("detect_country":"🇫🇷 France")",
           R"("detect_region":"ITU1")",
           R"("date_time_sent":"2024-03-05 09:07 UTC-03.5")",
       })
    EXPECT_NE(status.find(shown), std::string::npos) << shown << "\n" << status;
}

TEST(ChainRdsTest, BadInputOnAir) {
  {
    ChainRds f;
    f.Set(kReferenceRds, true);
    for (const char* refused : {R"({"rds":{"pi":"G123"}})", R"({"rds":{"ps":"123456789"}})",
                                R"({"rds":{"lps":"123456789012345678901234567890123"}})",
                                R"({"rds":{"af":[{"value":"107.95"}]}})", R"({"rds":{"af":[{"value":"#05"}]}})"})
      EXPECT_FALSE(f.Read(refused).ok) << refused;
    f.ApplyChanged();
    f.Pull(57);
    EXPECT_EQ(f.decoder.pi, 0xF201);
    EXPECT_EQ(f.decoder.ps, "Caf\x82 FM ");
  }
  {
    ChainRds f;
    f.Set(kReferenceRds, true);
    test::LogCapture capture(kWarn);
    f.Set(R"({"rds":{"af":[{"value":"98.5"},{"value":"1610 kHz"},{"value":"101.1"}]}})");
    f.ApplyChanged();
    EXPECT_EQ(capture.Count(kWarn, "RDS: Unsupported AF string '1610 kHz'"), 2) << "on every pass";
    EXPECT_EQ(f.live.rds.af[1].value, "1610 kHz");
    f.Pull(57);
    EXPECT_TRUE(std::find(f.decoder.afCodes.begin(), f.decoder.afCodes.end(), 0x6E) != f.decoder.afCodes.end());
    EXPECT_TRUE(std::find(f.decoder.afCodes.begin(), f.decoder.afCodes.end(), 0x88) != f.decoder.afCodes.end());
  }
  {
    ChainRds f;
    f.Set(kReferenceRds, true);
    f.live.rds.pi = "PI?";
    test::LogCapture capture(kWarn);
    f.ApplyChanged();
    EXPECT_EQ(capture.Count(kWarn, "RDS: PI is not a valid hexadecimal value"), 1);
    for (const RdsGroup& g : f.Pull(57)) EXPECT_EQ(g.a, 0);
  }
}

// A field crossing the cut of a long RadioText: the air and the status both
// carry the shortened span; a field past the cut is neither sent nor shown.
TEST(ChainRdsTest, ClippedSpansOnAirAndInTheStatus) {
  ChainRds f;
  f.Set(kReferenceRds, true);
  f.live.rds.rt = std::string(60, '.') + "[+title[ABCDEFGH]+][+artist[Ann]+]";
  f.ApplyChanged();
  const std::vector<RdsGroup> groups = f.Pull(114);
  const std::vector<std::string> tags = HexOf(groups, kType13A);
  ASSERT_FALSE(tags.empty());
  // Title (1) at 60, length 4 (marker 3); the second slot empty.
  EXPECT_EQ(tags[0].substr(5), "D558 3E06 0000") << "the first text sent: toggle 1";
  EXPECT_EQ(f.decoder.rtPlus.tag1, (test::RdsTag{1, 60, 3}));
  const std::string status = f.RdsStatusJson();
  EXPECT_NE(status.find(R"("rtplus_tags":[{"tag":"ITEM.TITLE","value":"ABCD"}])"), std::string::npos) << status;
}

}  // namespace
}  // namespace brelvox
