// Runs the RTP datagram fuzz target on random mutations of a few seeds.
#include <string>

#include "tests/fuzz/fuzz_smoke.h"

namespace {

TEST(RtpPacketFuzzSmokeTest, RandomMutations) {
  brelvox::test::RunFuzzMutations(
      {
          // RTP with two CSRCs, an extension and padding.
          std::string("\xB2\x60\x00\x01\x00\x00\x00\x30\x12\x34\x56\x78"
                      "\x00\x00\x00\x01\x00\x00\x00\x02\xBE\xDE\x00\x01\xAA\xBB\xCC\xDD"
                      "\x01\x02\x00\x00\x03",
                      33),
          // SR + SDES CNAME + BYE.
          std::string("\x80\xC8\x00\x06\x11\x11\x11\x11\x83\xAA\x7E\x80\x80\x00\x00\x00"
                      "\x00\x00\x03\xE8\x00\x00\x00\x05\x00\x00\x03\xC0"
                      "\x81\xCA\x00\x03\x11\x11\x11\x11\x01\x03\x61\x40\x62\x00\x00\x00"
                      "\x81\xCB\x00\x01\x11\x11\x11\x11",
                      52),
          std::string("\x80\x60\xFF\xFF\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01", 14),
      },
      20000, 27);
}

}  // namespace
