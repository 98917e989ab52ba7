// Many lookups finishing on their own threads while transfers are cancelled
// or destroyed at random moments: every completion runs exactly once.
#include <netdb.h>

#include <algorithm>
#include <mutex>
#include <random>

#include "tests/services/http_fixture.h"

namespace brelvox {
namespace {

using HttpLookupStress = test::HttpTest;

// Each request's lookup ends on its own sleeping thread, so Finish can land before, during or
// after the cancel or destroy made on the test thread.
TEST_F(HttpLookupStress, ThousandLookupsWithRandomCancelsReportOnce) {
  std::mt19937 random(28);
  std::vector<std::thread> threads;
  std::mutex threadsLock;
  Engine().lookupBackend = [&](const std::shared_ptr<services::CNameLookup>& block) {
    int delayUs = static_cast<int>(random() % 3000);
    int error = random() % 4 == 0 ? EAI_NONAME : 0;
    std::lock_guard<std::mutex> hold(threadsLock);
    // The thread holds its own reference to the block, so Finish has a live object even when the
    // request is already destroyed.
    threads.emplace_back([block, delayUs, error] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      block->Finish(error, {});
    });
  };
  constexpr int kCount = 1000;
  std::vector<int> calls(kCount, 0);
  std::vector<std::unique_ptr<services::CHttpRequest>> requests;
  for (int i = 0; i < kCount; ++i) {
    requests.push_back(NewRequest());
    std::string url = "http://host" + std::to_string(i) + ".test/";
    requests.back()->Get(url.c_str(), {}, [&calls, i](int, long, services::HttpHeaders, std::string, std::string) { ++calls[i]; });
  }
  for (int i = 0; i < kCount; ++i) {
    if (random() % 2) continue;
    // About half the requests are left alone, a sixth destroyed and a third cancelled.
    if (random() % 3 == 0) {
      requests[i].reset();
    } else {
      requests[i]->Cancel();
    }
    // The 1 ms limit still runs one loop slice of about 5 ms, mixing deliveries with the remaining
    // cancels.
    if (i % 50 == 0) Pump([] { return false; }, 1);
  }
  EXPECT_TRUE(Pump([&] { return std::all_of(calls.begin(), calls.end(), [](int c) { return c > 0; }); }, 30000));
  {
    std::lock_guard<std::mutex> hold(threadsLock);
    for (auto& t : threads) t.join();
  }
  // With all threads joined, no Finish is still to come; this last run lets a late second
  // completion show up in the counts.
  Pump([] { return false; }, 20);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(calls[i], 1) << i;
}

}  // namespace
}  // namespace brelvox
