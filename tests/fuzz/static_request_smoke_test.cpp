// Runs the site file request fuzz target on random mutations of a few seeds.
#include <string>

#include "tests/fuzz/fuzz_smoke.h"

namespace {

TEST(StaticRequestFuzzSmokeTest, RandomMutations) {
  brelvox::test::RunFuzzMutations(
      {
          "bytes=0-9\n\nhttp://h/sub/p.html?q=1\n",
          "bytes=0-1,4-5,-3,1500-\n999ffbcd\nhttps://h:8443/a/b/\n/px/",
          "bytes=2000-,5-2\nW/\"x\"\nnot a url\n//evil/../x%41",
          "\n999ffbcd\nhttp://h/\n",
          "\n\n\n",
      },
      20000, 39);
}

}  // namespace
