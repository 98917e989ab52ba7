// Runs the metadata parser fuzz target on random mutations of a few seeds.
#include <string>

#include "tests/fuzz/fuzz_smoke.h"

namespace {

TEST(MetadataParserFuzzSmokeTest, RandomMutations) {
  brelvox::test::RunFuzzMutations(
      {
          "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><song id=\"7\"><title>T\xE9</title><artist>A</artist></song>",
          "{\"title\":\"T\",\"list\":[1,2.5,[true,null]],\"o\":{\"k\":\"v\"}}\n[1]",
          "line one\r\nline two\nthree\r",
          std::string("\xFF\xFE<\0a\0/\0>\0", 10),
      },
      400, 29);
}

}  // namespace
