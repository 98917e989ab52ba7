// Runs the text readers fuzz target on random mutations of texts for each
// of its readers.
#include <string>

#include "tests/fuzz/fuzz_smoke.h"

namespace {

// Mutates at least one seed for each of the six readers, so the promises the target checks are
// also tried as an ordinary test case.
TEST(TextReadersFuzzSmokeTest, RandomMutations) {
  using namespace std::string_literals;
  // The s suffix keeps NUL bytes, so a seed that starts with \x00 does not end there. The first
  // byte modulo 6 picks the reader: \x08 gives 2, the AF list, and 8 / 6 = 1 turns method B on.
  brelvox::test::RunFuzzMutations(
      {
          "\x00<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Caf\xe9</a>"s,
          "\x00\xff\xfe" "A\x00\x00\xd8" "B\x00"s,
          "\x0d" "Caf\xc3\xa9 \xe2\x82\xac \xc3\x9f~^\x7f"s,
          "\x02" "98.5 MHz\n#3\n531 kHz\n107.9\n\n1602 kHz"s,
          "\x08#4\n98.5 MHz\n101.1 MHz\n279 kHz"s,
          "\x0fNow: [+item.title[Song]+] by [+item.artist[Band]+]"s,
          "\x04POP_M"s,
          "\x05{\"on\":true,\"pi\":\"F201\",\"ps\":\"Caf\xc3\xa9 FM\",\"ecc\":\"E1\",\"af\":[{\"value\":\"98.5\"},"
          "{\"value\":\"531\"}],\"af_methodb\":true,\"rt_on\":true,\"rt\":\"[+artist[Ann]+] - [+title[Blue]+]\","
          "\"rtplus_on\":true,\"ert_mode\":true,\"lps_on\":true,\"lps\":\"Caf\xc3\xa9\",\"ct_on\":true}"s,
      },
      300, 37);
}

}  // namespace
