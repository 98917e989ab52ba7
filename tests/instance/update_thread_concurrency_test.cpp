// The update loop of an instance with every kind of thread around it: posters
// of JSON requests and saves, a metadata setter that also asks for settings
// refreshes, a reader of the loop state and the metadata lists, the audio
// thread, and a stopper that ends the loop at a random moment. Run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "instance/instance_handle.h"
#include "instance/update_thread.h"
#include "services/file_reader.h"
#include "services/services_handle.h"
#include "tests/instance/processing_fixture.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = int(test::FullOrSanitized(20, 6));

TEST(UpdateThreadConcurrency, PostersSetterReaderAudioAndStopper) {
  test::ProcessingHooksScope hooks(true);
  const std::string path = ::testing::TempDir() + "update_thread_concurrency_read.bin";
  std::ofstream(path, std::ios::binary) << std::string(40000, 'r');
  std::mt19937 random(17);
  int answeredInAll = 0, readsInAll = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto inst = std::make_unique<CInstance>("Studio A", -1, CHostParameters(), 64);
    std::atomic<int> saves{0};
    inst->Services().SetSaveTarget([&] {
      ++saves;
      return true;
    });
    inst->Services().SetCommandEntry([](std::string_view request, services::CJsonClientContext&, bool& needsSave) {
      needsSave = true;
      return std::string(request);
    });
    inst->Processing().settingsTimerMs = 1;
    std::atomic<bool> ended{false};
    std::thread loop([&] {
      RunUpdateThread(*inst, 0);
      ended = true;
    });

    std::vector<std::thread> threads;
    std::atomic<int> wrongAnswers{0}, answered{0};
    for (int p = 0; p < 2; ++p) {
      threads.emplace_back([&, p] {
        auto client = std::make_shared<services::CJsonClientContext>();
        for (int i = 0; !ended; ++i) {
          const std::string request = "{\"echo\":\"" + std::to_string(p) + "-" + std::to_string(i) + "\"}";
          bool needsSave = false;
          std::string answer = services::PostJsonRequest(inst->Services(), request.c_str(), client, &needsSave);
          if (answer == request && needsSave)
            ++answered;
          else if (answer != services::kClientDeadAnswer)
            ++wrongAnswers;
          if (i % 16 == 0) services::PostSaveState(inst->Services());
          // A pause between requests, so that the drain run can end.
          std::this_thread::sleep_for(200us);
        }
      });
    }
    threads.emplace_back([&] {  // setter
      CProcessingInstance& processing = inst->Processing();
      for (int i = 0; !ended; ++i) {
        const std::string value = std::to_string(i);
        processing.SetMetadataMulti({{"title", value.c_str()}, {".artist", value.c_str()}});
        processing.RequestSettingsRefresh();
        std::this_thread::sleep_for(50us);
      }
    });
    std::atomic<int> reads{0}, badReads{0};
    threads.emplace_back([&] {  // reader: whole-file reads started on the update thread
      while (!ended) {
        std::shared_ptr<services::CEventServices> services = inst->Services().GetServicesShared();
        if (!services || !services->HasEventBase()) {
          std::this_thread::sleep_for(100us);
          continue;
        }
        const int before = reads.load();
        auto start = services->NewEvent([&] {
          services->NewFileReader()->ReadAsync(path, [&](bool ok, const std::string& content, const std::string&) {
            if (!ok || content.size() != 40000) ++badReads;
            ++reads;
          });
        });
        start->Trigger();
        // Reads still in flight at the take-down end without a callback.
        test::WaitFor([&] { return reads.load() != before || ended; }, 200);
        start.reset();
      }
    });
    threads.emplace_back([&] {  // state and metadata reader
      while (!ended) {
        (void)WaitUpdateThreadReady(*inst, 1);
        (void)inst->LoopState();
        (void)inst->Processing().CollectMetadataInfos();
        (void)inst->Processing().MetadataStore().ListNames();
        std::this_thread::sleep_for(50us);
      }
    });
    threads.emplace_back([&] {  // audio
      while (!ended) {
        inst->Processing().ProcessAudio(inst->BufferIn(), inst->BufferOut());
        std::this_thread::sleep_for(100us);
      }
    });

    ASSERT_TRUE(test::WaitFor([&] { return inst->LoopState() != UpdateLoopState::None; }));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    auto begin = std::chrono::steady_clock::now();
    std::thread stopper([&] { RequestUpdateThreadStop(*inst); });
    stopper.join();
    loop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(inst->LoopState(), UpdateLoopState::Ended);
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(badReads.load(), 0);
    answeredInAll += answered.load();
    readsInAll += reads.load();
  }
  EXPECT_GT(answeredInAll, 0);
  EXPECT_GT(readsInAll, 0);
}

}  // namespace
}  // namespace brelvox
