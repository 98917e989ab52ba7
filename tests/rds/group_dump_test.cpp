/*
 * Feeds hand-made RDS groups of four blocks to the group dumper and compares the coloured text
 * line with the expected fields. Dump packs the blocks and checks that the line was not cut; Body
 * strips the head and the colour reset, so most checks see just the decoded fields. RdsDumpState
 * remembers what earlier groups announced, so the AF and ODA tests keep one state across calls and
 * depend on the order of those calls.
 */
#include "rds/group_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "rds/rt_plus.h"

namespace brelvox {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

std::string Dump(RdsDumpState& state, uint16_t a, uint16_t b, uint16_t c, uint16_t d, int64_t now = 0) {
  FixedText line;
  // Each word holds two blocks, the earlier one in the low half: 0xC201 and 0x0408 go in as
  // 0x0408C201.
  RdsGroupDump(a | static_cast<uint32_t>(b) << 16, c | static_cast<uint32_t>(d) << 16, state, now, line);
  EXPECT_FALSE(line.cut());
  return std::string(line.view());
}

// The text between the head (up to the PTY field) and the colour reset.
std::string Body(const std::string& line) {
  const size_t start = line.find("PTY=") + 6;
  const size_t end = line.rfind("\x1B[39;49;0m");
  // The reset sequence is 10 characters long, so this holds only when nothing follows it.
  EXPECT_EQ(end, line.size() - 10);
  return line.substr(start, end - start);
}

TEST(RdsGroupDump, ExampleLine) {
  RdsDumpState state;
  EXPECT_EQ(Dump(state, 0xC201, 0x0408, 0xE0CD, 0x4142),
            "\x1B[30;42mc201 0408 e0cd 4142: T=\x1B[1m 0A\x1B[22m PI=c201 TP=1 PTY= 0 TA=0 MS=1 DI0=0 AF=#0 (fill) "
            "PS=AB------\x1B[39;49;0m");
}

TEST(RdsGroupDump, GroupFields) {
  // First row traced: the day number is 1 << 15 | 0xD7AC >> 1 = 60374, 5 March 2024; 0x91E7 holds
  // hour 9, minute 7 and a negative offset of 7 half hours, -3.5. RadioText positions depend on
  // the version: segment 1 of 2A and segment 2 of 2B both start at 4.
  const struct {
    uint16_t a, b, c, d;
    std::string head;  // colour through PTY
    std::string body;
  } cases[] = {
      {0xF201, 0x4541, 0xD7AC, 0x91E7, "\x1B[37;42mf201 4541 d7ac 91e7: T=\x1B[1m 4A\x1B[22m PI=f201 TP=1 PTY=10",
       " Date/Time: 05/03/2024 09:07 (-3.5)"},
      {0xF201, 0x4541, 0xD7AC, 0x9202, "", " Date/Time: 05/03/2024 09:08 (+1)"},
      {0xF201, 0x4541, 0xD7AC, 0x920B, "", " Date/Time: 05/03/2024 09:08 (+5.5)"},
      // 1 January: the months before March take the year before in the formula.
      {0xF201, 0x4541, 0xD72C, 0x0000, "", " Date/Time: 01/01/2024 00:00 (+0)"},
      {0xF201, 0x0D4A, 0xF201, 0x4361, "\x1B[30;102mf201 0d4a f201 4361: T=\x1B[1m 0B\x1B[22m PI=f201 TP=1 PTY=10",
       " TA=0 MS=1 DI2=0 PS=----Ca--"},
      {0xF201, 0x0D48, 0x1234, 0x4361, "", " **** BAD PI IN BLOCK C : 1234 **** TA=0 MS=1 DI0=0 PS=Ca------"},
      {0xF201, 0xFD48, 0xF201, 0xFD48, "\x1B[31;102mf201 fd48 f201 fd48: T=\x1B[1m15B\x1B[22m PI=f201 TP=1 PTY=10",
       " TA=0 MS=1 DI0=0"},
      {0xF201, 0xFD48, 0xF201, 0xFD49, "", " TA=0 MS=1 DI0=0 **** BAD BLOCK D : fd49 ****"},
      {0xF201, 0x0558, 0x6E88, 0x4361, "", " TA=1 MS=1 DI0=0 AF=98.5 101.1 PS=Ca------"},
      {0xF201, 0x0548, 0xFA10, 0xCD00, "", " TA=0 MS=1 DI0=0 AF=LF/MF follows 531 kHz PS=__------"},
      {0xF201, 0x2551, 0x2D20, 0x0D0D, "\x1B[34;42mf201 2551 2d20 0d0d: T=\x1B[1m 2A\x1B[22m PI=f201 TP=1 PTY=10",
       " B[4] '- __'"},
      {0xF201, 0x2D42, 0xF201, 0x4869, "", " A[4] 'Hi'"},
      {0xF201, 0x1540, 0x00E1, 0x0000, "", " LA:0 ECC:e1"},
      {0xF201, 0x1540, 0x90E1, 0x0000, "", " LA:1"},
      {0xF201, 0xF541, 0x6F20, 0x4361, "", " TA=0 IX1 LPS=----o Ca------------------------"},
      {0xF201, 0x355A, 0x0000, 0x4BD7, "\x1B[36;47mf201 355a 0000 4bd7: T=\x1B[1m 3A\x1B[22m PI=f201 TP=1 PTY=10",
       " ODA: Group=13A AID=4bd7 Msg=0000"},
      {0xF201, 0xE540, 0x0000, 0xC201, "", " EON: PI=c201 tp=0 var=0 PS=__------"},
      {0xF201, 0xE54D, 0x5001, 0xC201, "", " EON: PI=c201 tp=0 var=13 PTY=10 TA=1"},
      {0xF201, 0xE54F, 0x0000, 0xC201, "", " EON: PI=c201 tp=0 var=15 *broacaster use*"},
      {0xF201, 0xED58, 0xF201, 0xC201, "", " EON: PI=c201 tp=1 ta=1"},
      // 1B is an ODA group, not a programme item.
      {0xF201, 0x1D40, 0xF201, 0x1234, "", " ODA unregistered: 001234"},
  };
  for (const auto& c : cases) {
    // A new state for each row, so PS characters not yet received show as dashes and no row
    // depends on another.
    RdsDumpState state;
    const std::string line = Dump(state, c.a, c.b, c.c, c.d);
    if (!c.head.empty()) {
      EXPECT_EQ(line.substr(0, c.head.size()), c.head);
    }
    EXPECT_EQ(Body(line), c.body) << std::hex << c.b;
  }
}

TEST(RdsGroupDump, EonAfListsKeepTheirFlagPerNetwork) {
  RdsDumpState state;
  EXPECT_EQ(Body(Dump(state, 0xF201, 0xE544, 0xFA10, 0xC201)), " EON: PI=c201 tp=0 var=4 AF=LF/MF follows 531 kHz");
  EXPECT_EQ(Body(Dump(state, 0xF201, 0xE544, 0xFA10, 0xC202)), " EON: PI=c202 tp=0 var=4 AF=LF/MF follows 531 kHz");
  // c201's flag was cleared by 531 kHz; 250 in the second place sets it for the next group.
  EXPECT_EQ(Body(Dump(state, 0xF201, 0xE545, 0x10FA, 0xC201)), " EON: PI=c201 tp=0 var=5 map=89.1->LF/MF follows");
  // Code 0x10 means 531 kHz right after 250, otherwise 87.5 + 1.6 = 89.1 MHz. The flag left by the
  // previous group is used up by the first code, so the second is FM again.
  EXPECT_EQ(Body(Dump(state, 0xF201, 0xE545, 0x1010, 0xC201)), " EON: PI=c201 tp=0 var=5 map=531 kHz->89.1");
  EXPECT_EQ(Body(Dump(state, 0xF201, 0xE544, 0x1010, 0xC202)), " EON: PI=c202 tp=0 var=4 AF=89.1 89.1");
}

TEST(RdsGroupDump, OdaGroupsFollowTheirAnnouncement) {
  RdsDumpState state;
  const int64_t t0 = 1'700'000'000 * kSecond;
  // 11A before any announcement.
  EXPECT_EQ(Body(Dump(state, 0xF201, 0xB548, 0x2306, 0x2002, t0)), " ODA unregistered: 0823062002");
  // The low five bits of block B name the announced group as type * 2 + version: 0x3556 gives 22,
  // which is 11A.
  Dump(state, 0xF201, 0x3556, 0x0000, 0x4BD7, t0);
  // 0x2306 splits into type 1, start 6, length 3, and 0x2002 into type 4, start 0, length 2.
  EXPECT_EQ(Body(Dump(state, 0xF201, 0xB558, 0x2306, 0x2002, t0 + kSecond)),
            " RT+ (TGL) (RUN) TAG #1[6:3] TAG #4[0:2]");
  // At exactly 10 s the entry still counts. Its age runs from the announcement; the tag groups in
  // between do not renew it.
  EXPECT_EQ(Body(Dump(state, 0xF201, 0xB540, 0x0000, 0x0000, t0 + 10 * kSecond)), " RT+ NO ITEM");
  // More than 10 s after the announcement: unregistered, and the entry is gone.
  EXPECT_EQ(Body(Dump(state, 0xF201, 0xB548, 0x2306, 0x2002, t0 + 10 * kSecond + 1)), " ODA unregistered: 0823062002");
  EXPECT_EQ(state.odaCount, 0u);
  // Other applications by AID; version B groups leave out block C.
  Dump(state, 0xF201, 0x3550, 0x0001, 0x6552, t0);
  Dump(state, 0xF201, 0x3553, 0x0000, 0x1234, t0);
  // AID 0 does not register 10A, so its group below is still dumped raw.
  Dump(state, 0xF201, 0x3554, 0x0000, 0x0000, t0);
  EXPECT_EQ(Body(Dump(state, 0xF201, 0x8541, 0x0102, 0x0304, t0)), " eRT: 0101020304");
  EXPECT_EQ(Body(Dump(state, 0xF201, 0x9D45, 0xF201, 0x0304, t0)), " AID:1234 ODA: 050304");
  EXPECT_EQ(Body(Dump(state, 0xF201, 0xA541, 0x0102, 0x0304, t0)), " ODA unregistered: 0101020304");
}

TEST(RdsGroupDump, FullOdaTableReplacesTheOldestAnnouncement) {
  RdsDumpState state;
  // All announcements name group 11A, but each new AID takes its own entry. Number 3 is stamped 0
  // s and the others 100 s or later, so it is the oldest when the extra announcement finds the
  // table full.
  for (uint16_t i = 0; i < RdsDumpState::kOdaEntries + 1; ++i)
    Dump(state, 0xF201, 0x3556, 0, static_cast<uint16_t>(0x1000 + i), (i == 3 ? 0 : 100 + i) * kSecond);
  EXPECT_EQ(state.odaCount, RdsDumpState::kOdaEntries);
  EXPECT_EQ(state.odaByAid[3].aid, 0x1000 + RdsDumpState::kOdaEntries);
}

TEST(RtPlusTagText, TogglesRunningAndTags) {
  // The second length has 5 bits against 6 for the first, hence 63 and 31 when all bits are set. A
  // tag of type 0 is left out; with both left out and the running bit clear, the text is NO ITEM.
  const struct {
    uint16_t b, c, d;
    const char* text;
  } cases[] = {
      {0x0010, 0x0000, 0x0000, " (TGL) NO ITEM"},
      {0x0000, 0x0000, 0x2145, " TAG #4[10:5]"},
      {0x0008, 0x2306, 0x0000, " (RUN) TAG #1[6:3]"},
      {0x0007, 0xFFFF, 0xFFFF, " TAG #63[63:63] TAG #63[63:31]"},
  };
  for (const auto& c : cases) {
    FixedText out;
    RtPlusTagText(out, c.b, c.c, c.d);
    EXPECT_EQ(out.view(), c.text);
  }
}

}  // namespace
}  // namespace brelvox
