// Runs the command line fuzz target on random mutations of requests.
#include "tests/fuzz/fuzz_smoke.h"

namespace {

// The seeds span reading, changing, creating, renaming, exporting, deleting and undoing, with
// escaped quotes, a number above the signed 32-bit range and a leading UTF-8 byte order mark as
// edge cases.
TEST(CommandLineFuzzSmokeTest, RandomMutations) {
  brelvox::test::RunFuzzMutations(
      {
          R"({"get":{"status":null},"x":[1,2]})",
          R"({"change":{"preset":null}})",
          R"({"new":["Kalmeric - AC",5,"Kalmeric - CHR 1"]})",
          R"({"new":{"name":"X","factory":"Kalmeric - Rock"}})",
          R"({"rename":{"preset":"X","name":"Y\"z"}})",
          R"({"export":["Y\"z","AC"]})",
          R"({"delete":["AC","Y\"z"]})",
          R"({"undo":3.7e9})",
          "\xEF\xBB\xBF{\"_factory_list\":[1]}",
      },
      300, 24);
}

}  // namespace
