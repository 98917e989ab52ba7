#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "core/date.h"
#include "params/state_document.h"
#include "tests/support/dates.h"
#include "tests/support/json_text.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

std::tm Date(int year, int month, int day, int hour, int minute) {
  return test::CalendarTime(year, month, day, hour, minute, 0);
}

class StateReports : public ::testing::Test {
 protected:
  test::ScopedTimeZone zone_{"UTC"};
};

TEST_F(StateReports, AllDifferentSnapshot) {
  CProcessorState current;
  CProcessorState snapshot;
  current.settings.rds.pty = 10;
  current.presetinfo.create = Date(2024, 3, 10, 23, 15);
  current.presetinfo.modify = Date(2024, 3, 10, 0, 15);
  current.presetinfo.library = {"lib"};
  snapshot.presetinfo.tags = {"old first", "old second"};
  current.preset.plugins = Json("{}");
  current.processorname = "Eight ch";
  current.status.version = "";
  current.status.preset_changed = true;
  snapshot.history.var1.maxsize = 7;
  snapshot.history.var2.avg.Push(1.0);
  snapshot.undoredo.PushUndo(Date(2024, 1, 1, 0, 0), Json("1"));
  const uint32_t undoChanges = snapshot.undoredo.undo.pushed;
  const uint32_t avgPushed = snapshot.history.var2.avg.pushed;
  const uint32_t avgPruned = snapshot.history.var2.avg.pruned;

  MakeAllDifferentProcessorState(current, snapshot);
  EXPECT_EQ(snapshot.settings.stereo_gen.mode, 4);  // "Stereo" becomes "R on L"
  EXPECT_EQ(snapshot.settings.rds.pty, 0);
  EXPECT_EQ(snapshot.settings.general.history_unit, 3);
  EXPECT_EQ(snapshot.presetinfo.create.tm_hour, 22);
  EXPECT_EQ(snapshot.presetinfo.create.tm_mday, 10);
  EXPECT_EQ(snapshot.presetinfo.modify.tm_hour, 1);
  EXPECT_EQ(snapshot.presetinfo.tags, std::vector<std::string>{"old first"});
  EXPECT_TRUE(snapshot.presetinfo.library.empty());
  EXPECT_TRUE(snapshot.preset.plugins.IsNull());
  EXPECT_TRUE(snapshot.saved.plugins.IsArray() && snapshot.saved.plugins.Empty());
  EXPECT_EQ(snapshot.processorname, "Eight ch!");
  EXPECT_EQ(snapshot.status.version, "!");
  EXPECT_FALSE(snapshot.status.preset_changed);
  EXPECT_EQ(snapshot.status.delay_frames, 1u);
  EXPECT_EQ(snapshot.presetlist.size(), 1u);
  EXPECT_EQ(snapshot.history.var1.source, 3);
  EXPECT_EQ(snapshot.history.var1.curAvg, 1.0);
  EXPECT_EQ(snapshot.history.var1.maxsize, 7);
  EXPECT_EQ(snapshot.history.var2.avg.count, 0u);
  EXPECT_EQ(snapshot.history.var2.avg.pushed, avgPushed + 120);
  EXPECT_EQ(snapshot.history.var2.avg.pruned, avgPruned + 1);
  EXPECT_TRUE(snapshot.undoredo.undo.entries.empty());
  EXPECT_EQ(snapshot.undoredo.undo.pushed, undoChanges + 30);

  current.settings.stereo_gen.mode = 2;
  current.settings.rds.pty = 0;
  current.preset.plugins.SetNull();
  current.presetinfo.tags = {"x"};
  MakeAllDifferentProcessorState(current, snapshot);
  EXPECT_EQ(snapshot.settings.stereo_gen.mode, 0);
  EXPECT_EQ(snapshot.settings.rds.pty, 31);
  EXPECT_TRUE(snapshot.preset.plugins.IsArray() && snapshot.preset.plugins.Empty());
  EXPECT_TRUE(snapshot.presetinfo.tags.empty());

  // Every member differs: the full report of the copy writes them all.
  JsonValue report;
  ASSERT_TRUE(DiffJsonProcessorState(report, current, snapshot, BindReportAll).ok);
  JsonValue whole;
  ASSERT_TRUE(WriteJsonProcessorState(whole, current, BindNone).ok);
  ASSERT_TRUE(report.IsObject());
  EXPECT_EQ(report.MemberCount(), whole.MemberCount());
  EXPECT_EQ(Text(report["history"]["var1"]["maxsize"]), "120");
}

// --- a client that applies its reports --------------------------------------------

bool IsStack(const JsonValue& v) { return v.IsObject() && v.HasMember("tevorax_class"); }

void Apply(JsonValue& copy, const JsonValue& report);

void ApplyStack(JsonValue& copy, const JsonValue& report) {
  const JsonValue& ops = report["tevorax_class"];
  if (ops.HasMember("set")) {
    copy.CopyFrom(report, JsonAlloc());
    return;
  }
  ASSERT_TRUE(IsStack(copy)) << Text(report);
  JsonValue& set = copy["tevorax_class"]["set"];
  JsonValue kept(rapidjson::kArrayType);
  const size_t prune = ops.HasMember("prune") ? ops["prune"].GetUint64() : 0;
  const size_t pop = ops.HasMember("pop") ? ops["pop"].GetUint64() : 0;
  ASSERT_LE(prune + pop, set.Size());
  for (size_t i = prune; i < set.Size() - pop; ++i) kept.PushBack(JsonValue(set[i], JsonAlloc()), JsonAlloc());
  if (ops.HasMember("push"))
    for (const JsonValue& v : ops["push"].GetArray()) kept.PushBack(JsonValue(v, JsonAlloc()), JsonAlloc());
  set.Swap(kept);
}

void Apply(JsonValue& copy, const JsonValue& report) {
  if (IsStack(report)) return ApplyStack(copy, report);
  if (!report.IsObject() || !copy.IsObject()) {
    copy.CopyFrom(report, JsonAlloc());
    return;
  }
  for (auto it = report.MemberBegin(); it != report.MemberEnd(); ++it) {
    auto found = copy.FindMember(it->name);
    if (found == copy.MemberEnd())
      copy.AddMember(JsonValue(it->name, JsonAlloc()), JsonValue(it->value, JsonAlloc()), JsonAlloc());
    else
      Apply(found->value, it->value);
  }
}

struct TestClient {
  CProcessorState snapshot;
  JsonValue copy;
  bool fullReport = true;

  JsonValue Report(const CProcessorState& current, const char* request = "null") {
    JsonValue target = Json(request);
    const CJsonResult result = ReportProcessorState(target, current, snapshot, BindExistingOnly, fullReport);
    EXPECT_TRUE(result.ok) << result.ToString();
    fullReport = false;
    if (!target.IsNull()) Apply(copy, target);
    return target;
  }
};

std::string Whole(const CProcessorState& state) {
  JsonValue out;
  EXPECT_TRUE(WriteJsonProcessorState(out, state, BindNone).ok);
  return Text(out);
}

void Change(CProcessorState& s, std::mt19937& rng, int step) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  switch (pick(10)) {
    case 0:
      s.settings.gain.in = pick(20) * 0.5 - 5.0;
      s.settings.rds.ps = "PS" + std::to_string(pick(100));
      break;
    case 1:
      s.preset.tree.agc.release_max = 1.0 + pick(10);
      s.saved.tree.agc.release_max = 1.0 + pick(10);
      break;
    case 2:
      if (pick(2) && !s.presetinfo.tags.empty())
        s.presetinfo.tags.pop_back();
      else
        s.presetinfo.tags.push_back("t" + std::to_string(step));
      break;
    case 3:
      for (int i = pick(12); i >= 0; --i)
        s.undoredo.PushUndo(Date(2024, 5, 1, 10, step % 60), Json("{\"step\":" + std::to_string(step) + "}"));
      break;
    case 4:
      s.status.delay_frames = static_cast<uint32_t>(pick(5000));
      s.status.preset_changed = pick(2) != 0;
      s.status.auxiliary_audio.resize(static_cast<size_t>(pick(3)));
      for (AuxiliaryAudioEntry& e : s.status.auxiliary_audio) e = {"aux" + std::to_string(pick(4)), 10u};
      break;
    case 5: {
      s.presetlist.resize(static_cast<size_t>(pick(4)));
      for (size_t i = 0; i < s.presetlist.size(); ++i) s.presetlist[i].name = "p" + std::to_string(i);
      if (!s.presetlist.empty()) s.presetlist[0].onair = Date(2024, 6, 1, 0, step % 60);
      s.factorylist.resize(static_cast<size_t>(pick(3)));
      for (FactoryPresetInfo& f : s.factorylist) f.displayname = "F" + std::to_string(pick(5));
      break;
    }
    case 6:
    case 7:
      for (int i = pick(150); i >= 0; --i) {
        s.history.var1.min.Push(-20.0 - pick(10));
        s.history.var2.avg.Push(static_cast<double>(pick(10)));
      }
      s.history.var1.curAvg = -pick(30);
      break;
    case 8: {
      const int32_t unit = pick(4);
      s.settings.general.history_unit = unit;
      s.history.unit = s.history.var1.unit = s.history.var2.unit = unit;
      for (HistoryVar* v : {&s.history.var1, &s.history.var2})
        for (CHistoryRing* r : {&v->min, &v->max, &v->avg}) r->RestartCounters();
      break;
    }
    default:
      s.presetfilters.newtags.assign(static_cast<size_t>(pick(3)), "n");
      s.processorname = "Proc " + std::to_string(pick(3));
      break;
  }
}

TEST_F(StateReports, ManyClientsFollowTheState) {
  CProcessorState state;
  std::vector<TestClient> clients(8);
  std::mt19937 rng(2026);
  for (int step = 0; step < 400; ++step) {
    Change(state, rng, step);
    const JsonValue whole = Json(Whole(state));
    for (size_t c = 0; c < clients.size(); ++c) {
      if (rng() % 3 != 0) continue;
      SCOPED_TRACE("step " + std::to_string(step) + " client " + std::to_string(c));
      TestClient& client = clients[c];
      client.Report(state);
      ASSERT_TRUE(client.copy == whole) << Text(client.copy) << "\n" << Text(whole);
      const JsonValue again = client.Report(state);
      ASSERT_TRUE(again.IsNull()) << Text(again);
    }
  }
}

TEST_F(StateReports, FirstReportNamesStatusOnly) {
  CProcessorState state;
  state.status.delay_frames = 96;
  state.processorname = "On air";
  TestClient client;
  const JsonValue first = client.Report(state, R"({"status":null})");
  EXPECT_EQ(Text(first), R"({"status":{"preset_changed":false,"delay_frames":96,"auxiliary_audio":[],"version":"2.0.2"}})");
  const JsonValue next = client.Report(state);
  EXPECT_FALSE(next.HasMember("status"));
  EXPECT_EQ(next.MemberCount(), 12u);
  EXPECT_EQ(Text(next["processorname"]), R"("On air")");
  EXPECT_TRUE(client.Report(state).IsNull());
}

// Removes every null member, at every depth.
void DropNulls(JsonValue& value) {
  if (value.IsArray()) {
    for (JsonValue& e : value.GetArray()) DropNulls(e);
    return;
  }
  if (!value.IsObject()) return;
  for (auto it = value.MemberBegin(); it != value.MemberEnd();) {
    if (it->value.IsNull()) {
      it = value.EraseMember(it);
    } else {
      DropNulls(it->value);
      ++it;
    }
  }
}

// A client whose first report named only some members gets the rest in its
// next plain report, whatever the state holds. A block that is null in the
// document (storage-only fields, such as "clipper") carries nothing and is
// not sent again.
TEST_F(StateReports, PartialFirstReportThenTheRest) {
  struct Case {
    const char* name;
    void (*prepare)(CProcessorState&);
  };
  const Case cases[] = {
      {"defaults", [](CProcessorState&) {}},
      {"undo entries", [](CProcessorState& s) { s.undoredo.PushUndo(Date(2024, 5, 1, 10, 0), Json("{\"a\":1}")); }},
      {"redo entries", [](CProcessorState& s) { s.undoredo.PushRedo(Date(2024, 5, 1, 10, 0), Json("{\"a\":1}")); }},
      {"dates set", [](CProcessorState& s) {
         s.presetlist.resize(1);
         s.presetlist[0].name = "p";
         s.presetlist[0].onair = Date(2024, 6, 1, 0, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CProcessorState state;
    c.prepare(state);
    TestClient client;
    client.Report(state, R"({"status":null})");
    client.Report(state);
    JsonValue whole = Json(Whole(state));
    JsonValue copy = JsonCopy(client.copy);
    DropNulls(whole);
    DropNulls(copy);
    EXPECT_TRUE(copy == whole) << Text(copy) << "\n" << Text(whole);
    EXPECT_TRUE(client.Report(state).IsNull());
  }
}

}  // namespace
}  // namespace brelvox
