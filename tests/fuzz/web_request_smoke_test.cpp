// Runs the web request fuzz target on random mutations of a few seeds.
#include "tests/fuzz/fuzz_smoke.h"

namespace {

// Mutates four requests laid out as the target splits them, five lines and then the websocket
// message, to run its checks as a test case.
TEST(WebRequestFuzzSmokeTest, RandomMutations) {
  // The last seed opens with five newlines, so its request lines are all empty and the rest goes
  // straight to the message check.
  brelvox::test::RunFuzzMutations(
      {
          "Digest username=\"u\\\"1\", realm=\"r\", nonce=abc, uri=\"/json/get\", qop=auth, nc=00000001, "
          "cnonce=\"c\", response=\"00\"\nsession=abc.def; other=1\n/json/get/settings\nset=%7B%7D&get\n"
          "user=a&password=b%20c+d\n{\"set\":{\"settings\":{\"general\":{\"a\":1}}}}",
          "Digest ,,=x, USERNAME=\"\\\\\", uri=\"\nsession=; session=x\n/json\n&&lo%61d=x&get\n%zz=1&a\n"
          "{\"get\":null,\"load\":\"x\"}\n{\"rds\":{\"save\":1}}",
          "Basic dTpw\n\n/json/set/a/1%2F2\n=x\nYWJj\n\xEF\xBB\xBF{\"_auth\":{\"list\":null}}\n{\"undo\":3}",
          "\n\n\n\n\n{\"load\\u0000\":1,\"presetlist[0]\":2}",
      },
      2000, 41);
}

}  // namespace
