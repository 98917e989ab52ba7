// Many clients at once: host clients and JSON port connections poll
// "change" while others set; each client's reports, applied in order, give
// what a fresh "get" gives.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/commands/station_fixture.h"
#include "tests/services/loop_fixture.h"

namespace brelvox {
namespace {

using test::Ask;
using test::Parsed;

// Two setter threads change the watched values on one station while twelve pollers, each on its
// own thread, keep merging reports into a private model. Once the setters are joined and the
// pollers stopped, each poller asks once more on the main thread, and its model must equal the
// answer a new client gets.
constexpr char kWatched[] = R"({"preset":null,"processorname":null})";

// Applies one report to the model: objects member by member, anything else
// replaces what the model holds.
void ApplyReport(JsonValue& model, JsonValue& report) {
  // Null leaves the model alone, at the top and for a member it already holds; without this return
  // the branch below would overwrite the held value with null.
  if (report.IsNull()) return;
  if (!report.IsObject() || !model.IsObject()) {
    model.CopyFrom(report, JsonAlloc());
    return;
  }
  for (auto& member : report.GetObject()) {
    auto found = model.FindMember(member.name);
    // Only named members are touched: {"processorname":"P3"} merged with
    // {"preset":{"agcwide":{"drive":7}}} keeps P3 and gains the preset branch. The copies are deep
    // because the report dies with the answer in Poll.
    if (found == model.MemberEnd())
      model.AddMember(JsonValue(member.name, JsonAlloc()), JsonValue(member.value, JsonAlloc()), JsonAlloc());
    else
      ApplyReport(found->value, member.value);
  }
}

// One polling client: a host client or a port connection.
class Poller {
 public:
  virtual ~Poller() = default;
  virtual std::string Ask(const std::string& request) = 0;
  // Asks "change" and applies the report; false when the answer was bad.
  bool Poll() {
    JsonValue answer;
    if (!ParseJson(Ask(std::string(R"({"change":)") + kWatched + "}"), answer) || !answer.IsObject() ||
        !answer.HasMember("change"))
      return false;
    ApplyReport(model_, answer["change"]);
    return true;
  }
  const JsonValue& Model() const { return model_; }

 private:
  JsonValue model_{rapidjson::kObjectType};
};

class HostPoller : public Poller {
 public:
  explicit HostPoller(test::ClientHandle client) : client_(std::move(client)) {}
  std::string Ask(const std::string& request) override { return test::Ask(client_.get(), request); }

 private:
  test::ClientHandle client_;
};

class PortPoller : public Poller {
 public:
  explicit PortPoller(uint16_t port) : connection_(port) {}
  std::string Ask(const std::string& request) override {
    // A failed send or a missing line gives empty text, which Poll turns into false.
    if (!connection_.Send(request + "\n")) return {};
    std::vector<std::string> lines = connection_.ReadLines(1, 10000);
    return lines.empty() ? std::string() : lines[0];
  }

 private:
  test::Client connection_;
};

TEST(ManyClients, ChangeReportsFollowConcurrentSets) {
  const uint16_t port = test::FreePort();
  test::Station station({}, {}, port);
  ASSERT_TRUE(station.Ready());
  std::vector<std::unique_ptr<Poller>> pollers;
  for (int i = 0; i < 8; ++i) pollers.push_back(std::make_unique<HostPoller>(station.NewClient()));
  for (int i = 0; i < 4; ++i) pollers.push_back(std::make_unique<PortPoller>(port));

  std::atomic<bool> setting{true};
  std::atomic<int> badAnswers{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&, s] {
      test::ClientHandle setter = station.NewClient();
      // Fixed seeds 1 and 2 repeat each setter's values from run to run; only the interleaving
      // varies.
      std::mt19937 random(s + 1);
      for (int i = 0; i < 60; ++i) {
        // Of the 60 rounds, the 9 with i = 0, 7, ... 56 set a name and the other 51 a drive from 0
        // to 9.
        const std::string request =
            i % 7 == 0 ? R"({"set":{"processorname":"P)" + std::to_string(random() % 100) + R"("}})"
                       : R"({"set":{"preset":{"agcwide":{"drive":)" + std::to_string(random() % 10) + "}}}}";
        if (Ask(setter.get(), request) != R"({"OK":{"command":"set"}})") ++badAnswers;
      }
    });
  }
  for (auto& poller : pollers) {
    // The pointer is captured by value because the loop variable moves on. One thread per poller
    // means its model needs no lock.
    threads.emplace_back([&, p = poller.get()] {
      while (setting.load()) {
        if (!p->Poll()) ++badAnswers;
      }
    });
  }
  // The setters were added first, so they are threads 0 and 1. They must finish before the flag
  // drops, and it must drop before the pollers are joined, or those joins never return.
  threads[0].join();
  threads[1].join();
  setting = false;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(badAnswers, 0);

  test::ClientHandle fresh = station.NewClient();
  JsonValue expected = Parsed(Ask(fresh.get(), std::string(R"({"get":)") + kWatched + "}"));
  for (auto& poller : pollers) {
    // This last poll fetches whatever was set after the poller's thread last asked.
    ASSERT_TRUE(poller->Poll());
    EXPECT_TRUE(poller->Model() == expected["get"]) << JsonToText(poller->Model())->substr(0, 300);
  }
}

}  // namespace
}  // namespace brelvox
