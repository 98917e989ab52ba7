/*
 * Tests change reports from the side of clients that poll a processor state. One test drives a
 * snapshot apart from the state so that a comparison names every top-level member; the others let
 * TestClient ask for reports, apply them to its JSON copy and compare that copy or the report
 * text. A client's first report is full and later ones carry changes, so the order of the Report
 * calls is part of each test.
 */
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
#include "tests/support/state_reports.h"

namespace brelvox {
namespace {

using test::Json;
using test::ReportDate;
using test::Text;

// Fixes the zone, so that the hours checked below and the dates in the JSON text do not depend on
// the machine.
class StateReports : public ::testing::Test {
 protected:
  test::ScopedTimeZone zone_{"UTC"};
};

// Shows by example how a differing value is chosen for each kind of member, then runs the function
// again on opposite inputs to reach the other choices.
TEST_F(StateReports, AllDifferentSnapshot) {
  CProcessorState current;
  CProcessorState snapshot;
  current.settings.rds.pty = 10;
  current.presetinfo.create = ReportDate(2024, 3, 10, 23, 15);
  current.presetinfo.modify = ReportDate(2024, 3, 10, 0, 15);
  current.presetinfo.library = {"lib"};
  // The current tags are empty, so the snapshot needs at least one. It keeps the first of its own
  // entries and drops the second.
  snapshot.presetinfo.tags = {"old first", "old second"};
  current.preset.plugins = Json("{}");
  current.processorname = "Eight ch";
  current.status.version = "";
  current.status.preset_changed = true;
  snapshot.history.var1.maxsize = 7;
  snapshot.history.var2.avg.Push(1.0);
  snapshot.undoredo.PushUndo(ReportDate(2024, 1, 1, 0, 0), Json("1"));
  // The counters are noted beforehand, since the checks below are about how far they move and not
  // about their absolute values.
  const uint32_t undoChanges = snapshot.undoredo.undo.pushed;
  const uint32_t avgPushed = snapshot.history.var2.avg.pushed;
  const uint32_t avgPruned = snapshot.history.var2.avg.pruned;

  MakeAllDifferentProcessorState(current, snapshot);
  EXPECT_EQ(snapshot.settings.stereo_gen.mode, 4);  // "Stereo" becomes "R on L"
  // The current value is 10, so 0 already differs. Further down the current value is itself 0, and
  // the snapshot gets 31.
  EXPECT_EQ(snapshot.settings.rds.pty, 0);
  EXPECT_EQ(snapshot.settings.general.history_unit, 3);
  // One hour earlier and still on the 10th; the modify time at hour 0 goes to hour 1 instead.
  EXPECT_EQ(snapshot.presetinfo.create.tm_hour, 22);
  EXPECT_EQ(snapshot.presetinfo.create.tm_mday, 10);
  EXPECT_EQ(snapshot.presetinfo.modify.tm_hour, 1);
  EXPECT_EQ(snapshot.presetinfo.tags, std::vector<std::string>{"old first"});
  EXPECT_TRUE(snapshot.presetinfo.library.empty());
  // An object in the current state is set against null, and a null one against an empty array.
  EXPECT_TRUE(snapshot.preset.plugins.IsNull());
  EXPECT_TRUE(snapshot.saved.plugins.IsArray() && snapshot.saved.plugins.Empty());
  // Texts get an exclamation mark appended, which makes an empty text differ as well.
  EXPECT_EQ(snapshot.processorname, "Eight ch!");
  EXPECT_EQ(snapshot.status.version, "!");
  EXPECT_FALSE(snapshot.status.preset_changed);
  EXPECT_EQ(snapshot.status.delay_frames, 1u);
  EXPECT_EQ(snapshot.presetlist.size(), 1u);
  EXPECT_EQ(snapshot.history.var1.source, 3);
  EXPECT_EQ(snapshot.history.var1.curAvg, 1.0);
  // Left as it was, because a full report writes maxsize without comparing it.
  EXPECT_EQ(snapshot.history.var1.maxsize, 7);
  // The ring loses its values while its counters move on by 120 and 1, the amounts a ring restart
  // adds. The undo stack's counter moves on by 30 in the same way.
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
  // Compares the number of top-level members, so a member that was left equal by mistake would be
  // missed from the report and fail here.
  EXPECT_EQ(report.MemberCount(), whole.MemberCount());
  EXPECT_EQ(Text(report["history"]["var1"]["maxsize"]), "120");
}

// --- a client that applies its reports --------------------------------------------

struct TestClient {
  // What this client has been told so far; ReportProcessorState brings it up to date.
  CProcessorState snapshot;
  // The document rebuilt purely from reports. It is null until the first one is applied.
  JsonValue copy;
  // True for the first report of a client; Report clears it after the call.
  bool fullReport = true;

  // Polls once and returns what was sent, or null if nothing changed. The default request asks for
  // the whole state, while an object limits it to the named members.
  JsonValue Report(const CProcessorState& current, const char* request = "null") {
    JsonValue target = Json(request);
    const CJsonResult result = ReportProcessorState(target, current, snapshot, BindExistingOnly, fullReport);
    EXPECT_TRUE(result.ok) << result.ToString();
    fullReport = false;
    // A null report has nothing to apply, and the copy must keep what it holds.
    if (!target.IsNull()) test::ApplyReport(copy, target);
    return target;
  }
};

TEST_F(StateReports, ManyClientsFollowTheState) {
  CProcessorState state;
  std::vector<TestClient> clients(8);
  // The fixed seed gives the same sequence of numbers on each run, so a failing step can be
  // repeated.
  std::mt19937 rng(2026);
  for (int step = 0; step < 400; ++step) {
    test::ChangeStateAtRandom(state, rng, step);
    // The state does not change within the inner loop, so one document per step serves all
    // clients.
    const JsonValue whole = Json(test::WholeDocument(state));
    for (size_t c = 0; c < clients.size(); ++c) {
      // A client polls in about one step out of three, so the clients fall behind by different
      // numbers of changes.
      if (rng() % 3 != 0) continue;
      SCOPED_TRACE("step " + std::to_string(step) + " client " + std::to_string(c));
      TestClient& client = clients[c];
      client.Report(state);
      ASSERT_TRUE(client.copy == whole) << Text(client.copy) << "\n" << Text(whole);
      // Nothing changed since the report just applied, so anything sent here would mean that the
      // snapshot was not brought fully up to date.
      const JsonValue again = client.Report(state);
      ASSERT_TRUE(again.IsNull()) << Text(again);
    }
  }
}

// Members left out of a partial first report must not count as known to the client.
TEST_F(StateReports, FirstReportNamesStatusOnly) {
  CProcessorState state;
  state.status.delay_frames = 96;
  state.processorname = "On air";
  TestClient client;
  const JsonValue first = client.Report(state, R"({"status":null})");
  EXPECT_EQ(Text(first), R"({"status":{"preset_changed":false,"delay_frames":96,"auxiliary_audio":[],"version":"2.0.2"}})");
  const JsonValue next = client.Report(state);
  EXPECT_FALSE(next.HasMember("status"));
  // Thirteen top-level members less "status". Those still at their default values are sent too,
  // since the client has not seen them.
  EXPECT_EQ(next.MemberCount(), 12u);
  EXPECT_EQ(Text(next["processorname"]), R"("On air")");
  EXPECT_TRUE(client.Report(state).IsNull());
}

// Removes every null member, at every depth.
void DropNulls(JsonValue& value) {
  if (value.IsArray()) {
    // Array elements are searched but not removed, so the positions in a list stay as they are.
    for (JsonValue& e : value.GetArray()) DropNulls(e);
    return;
  }
  if (!value.IsObject()) return;
  for (auto it = value.MemberBegin(); it != value.MemberEnd();) {
    if (it->value.IsNull()) {
      // Erasing yields the iterator of the following member. Advancing it as well would skip one,
      // hence the increment in the other branch alone.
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
    // Puts the state into the condition under test before the client's first poll.
    const char* name;
    void (*prepare)(CProcessorState&);
  };
  const Case cases[] = {
      {"defaults", [](CProcessorState&) {}},
      {"undo entries", [](CProcessorState& s) { s.undoredo.PushUndo(ReportDate(2024, 5, 1, 10, 0), Json("{\"a\":1}")); }},
      {"redo entries", [](CProcessorState& s) { s.undoredo.PushRedo(ReportDate(2024, 5, 1, 10, 0), Json("{\"a\":1}")); }},
      {"dates set", [](CProcessorState& s) {
         s.presetlist.resize(1);
         s.presetlist[0].name = "p";
         s.presetlist[0].onair = ReportDate(2024, 6, 1, 0, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CProcessorState state;
    c.prepare(state);
    TestClient client;
    client.Report(state, R"({"status":null})");
    client.Report(state);
    JsonValue whole = Json(test::WholeDocument(state));
    // Nulls are dropped from a copy, because the client's own document is still in use for the
    // last poll.
    JsonValue copy = JsonCopy(client.copy);
    DropNulls(whole);
    DropNulls(copy);
    EXPECT_TRUE(copy == whole) << Text(copy) << "\n" << Text(whole);
    EXPECT_TRUE(client.Report(state).IsNull());
  }
}

// A client whose requests name only some members (an undo button follows
// has_undo) hears of each change of them once: a report that leaves a stack
// out does not make that stack's flag or the rings' maxsize count as
// changed on every poll.
TEST_F(StateReports, NamedMembersAreReportedOnce) {
  constexpr const char* kFlags = R"({"undoredo":{"has_undo":null,"has_redo":null}})";
  struct Case {
    const char* name;
    const char* request;
    void (*change)(CProcessorState&);
    const char* first;    // the first (full) report
    const char* changed;  // the report after the change
  };
  // Clearing a redo stack that is already empty leaves has_redo false, so that row expects no
  // report. maxsize appears in the first report and is absent after the change, where cur_min
  // alone differs.
  const Case cases[] = {
      {"undo step", kFlags,
       [](CProcessorState& s) { s.undoredo.PushUndo(ReportDate(2024, 5, 1, 10, 0), Json("{\"a\":1}")); },
       R"({"undoredo":{"has_undo":false,"has_redo":false}})", R"({"undoredo":{"has_undo":true}})"},
      {"redo cleared", kFlags, [](CProcessorState& s) { s.undoredo.redo.Clear(); },
       R"({"undoredo":{"has_undo":false,"has_redo":false}})", "null"},
      {"history value", R"({"history":{"var1":{"maxsize":null,"cur_min":null}}})",
       [](CProcessorState& s) { s.history.var1.curMin = -3; },
       R"({"history":{"var1":{"maxsize":120,"cur_min":0.0}}})", R"({"history":{"var1":{"cur_min":-3.0}}})"},
  };
  // Five steps per row: the full report, a silent poll, the change, its report, and a silent poll
  // again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CProcessorState state;
    TestClient client;
    EXPECT_EQ(Text(client.Report(state, c.request)), c.first);
    EXPECT_EQ(Text(client.Report(state, c.request)), "null");
    c.change(state);
    EXPECT_EQ(Text(client.Report(state, c.request)), c.changed);
    EXPECT_EQ(Text(client.Report(state, c.request)), "null");
  }
}

}  // namespace
}  // namespace brelvox
