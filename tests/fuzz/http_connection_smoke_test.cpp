// Runs the HTTP connection fuzz target on random mutations of a few seeds.
#include "tests/fuzz/fuzz_smoke.h"

namespace {

TEST(HttpConnectionFuzzSmokeTest, RandomMutations) {
  brelvox::test::RunFuzzMutations(
      {
          "GET / HTTP/1.1\r\nHost: h\r\n\r\nPOST /json HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
          "5;x=y\r\nhello\r\n0\r\nT: 1\r\n\r\nHEAD /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
          "POST /a HTTP/1.1\r\nContent-Length: 99999\r\n\r\nGET /b HTTP/1.0\r\n\r\n",
          "GET /json?get HTTP/1.1\r\nConnection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n",
          "PUT * HTTP/1.1\r\nX: " + std::string(3000, 'a') + "\r\n\r\n",
      },
      300, 43);
}

}  // namespace
