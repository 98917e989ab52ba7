/*
 * Drives the undo and redo history through its JSON forms: one entry, a stored pair of stacks, and
 * the change reports sent to clients. The small helpers build entries and turn them back into
 * text, so that the tables can compare whole JSON strings. The report tests keep a second history
 * as the client's copy; a diff against it yields the changes and brings the copy up to date, so
 * the order of pushes, pops and reports matters. The last tests replay reports into an independent
 * model of a client and check how the push and prune counters move when a stack is replaced.
 */
#include "params/undo_members.h"
#include "tests/support/dates.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "core/date.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  return test::CalendarTime(year, month, day, hour, minute, second);
}

// The action is parsed as JSON, so "1" becomes a number and "null" a JSON null; a string action
// would need its own quotes inside the text.
json_undoredo_entry Entry(const std::tm& time, const char* action) { return json_undoredo_entry(time, Json(action)); }

std::string Written(const json_undoredo_entry& entry) {
  JsonValue value;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns a string.
  EXPECT_TRUE(WriteJsonUndoEntry(value, entry, BindNone).ok);
  return Text(value);
}

// Dates compare as local time: fix the zone.
class UndoMembers : public ::testing::Test {
  test::ScopedTimeZone zone_{"UTC"};
};

TEST_F(UndoMembers, EntryForms) {
  // An all-zero tm stands for "no time": it is written as null, while the action is still written
  // in full.
  EXPECT_EQ(Written(Entry(std::tm{}, R"({"preset":{"agc":{"drive":1}}})")),
            R"({"time":null,"action":{"preset":{"agc":{"drive":1}}}})");
  EXPECT_EQ(Written(Entry(At(2024, 3, 1, 12, 0, 0), "null")), R"({"time":"2024-03-01T12:00:00Z","action":null})");
  // One second before the epoch is -1 as a time_t, the same value mktime uses to report an error,
  // so this time comes out as null too.
  EXPECT_EQ(Written(Entry(At(1969, 12, 31, 23, 59, 59), "1")), R"({"time":null,"action":1})");  // does not convert

  // An empty failure or warning means that none is expected. A time that parses only in part is a
  // warning and not an error: "2024-13-01 12:00:00" stops at the month, so the year is kept, month
  // and day stay zero, and the text becomes 2024-01-00. A time of the wrong JSON type is an error:
  // with BindNone reading stops before the action, with BindContinueOnError the action 1 is still
  // read and the result is ok.
  const struct {
    const char* source;
    BindFlags flags;
    const char* failure;
    const char* warning;
    const char* written;
  } cases[] = {
      {R"({"time":"2024-03-01 12:00:00","action":5})", BindNone, "", "",
       R"({"time":"2024-03-01T12:00:00Z","action":5})"},
      {R"({"time":"  2024-03-01t12:00:00z"})", BindNone, "", "", R"({"time":"2024-03-01T12:00:00Z","action":null})"},
      {R"({"time":"2024-03-01\t 12:00:00 later"})", BindNone, "", "",
       R"({"time":"2024-03-01T12:00:00Z","action":null})"},
      {R"({"time":"yesterday"})", BindNone, "", "Failed to parse date 'yesterday' failed:1 eof:0",
       R"({"time":null,"action":null})"},
      {R"({"time":"2024-03-01"})", BindNone, "", "Failed to parse date '2024-03-01' failed:1 eof:1",
       R"({"time":"2024-03-01T00:00:00Z","action":null})"},
      // The fields matched before a failure stay.
      {R"({"time":"2024-13-01 12:00:00"})", BindNone, "", "Failed to parse date '2024-13-01 12:00:00' failed:1 eof:0",
       R"({"time":"2024-01-00T00:00:00Z","action":null})"},
      {R"({"time":5,"action":1})", BindNone, " JSON is not a String but Number (5) in time", "",
       R"({"time":null,"action":null})"},
      {R"({"time":5,"action":1})", BindContinueOnError, "", "", R"({"time":null,"action":1})"},
      {"null", BindNone, "", "", R"({"time":null,"action":null})"},
      {"[1]", BindNone, " JSON is not an object but Array ([1])", "", R"({"time":null,"action":null})"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that the counts below start at zero.
    test::LogCapture capture;
    json_undoredo_entry entry;
    CJsonResult result = ReadJsonUndoEntry(Json(c.source), entry, c.flags);
    EXPECT_EQ(result.ToString(), c.failure) << c.source;
    EXPECT_EQ(result.ok, *c.failure == '\0') << c.source;
    // Counts on the common prefix first, so that a second warning with different text, or one in a
    // case that expects none, also fails.
    EXPECT_EQ(capture.Count(kWarn, "Failed to parse date"), *c.warning ? 1 : 0) << c.source;
    if (*c.warning) {
      EXPECT_EQ(capture.Count(kWarn, c.warning), 1) << c.source;
    }
    // Checked after failures as well: a failed read must leave the entry with just the values
    // shown in the table.
    EXPECT_EQ(Written(entry), c.written) << c.source;
  }
}

// Times are compared after conversion and actions by JSON value. Second 60 of 12:00 equals
// 12:01:00, drive 1 equals 1.0, and the order of object members does not count, while the order of
// array elements does. A time that converts never equals one that does not.
TEST_F(UndoMembers, EntryEquality) {
  const std::tm noon = At(2024, 3, 1, 12, 0, 0);
  const struct {
    std::tm timeA;
    const char* actionA;
    std::tm timeB;
    const char* actionB;
    bool equal;
  } cases[] = {
      {At(2024, 3, 1, 12, 0, 60), "1", At(2024, 3, 1, 12, 1, 0), "1", true},
      {noon, R"({"preset":{"agc":{"drive":1}}})", noon, R"({"preset":{"agc":{"drive":1.0}}})", true},
      {noon, R"({"a":1,"b":2})", noon, R"({"b":2,"a":1})", true},
      {noon, "[1,2]", noon, "[2,1]", false},
      {noon, "null", noon, "{}", false},
      {noon, "1", At(2024, 3, 1, 12, 0, 1), "1", false},
      {std::tm{}, "1", At(1800, 1, 1, 0, 0, 0), "1", true},  // neither converts: the actions decide
      {std::tm{}, "1", std::tm{}, "2", false},
      {std::tm{}, "1", noon, "1", false},
  };
  for (const auto& c : cases) {
    const json_undoredo_entry a = Entry(c.timeA, c.actionA);
    const json_undoredo_entry b = Entry(c.timeB, c.actionB);
    EXPECT_EQ(a == b, c.equal) << c.actionA << " " << c.actionB;
    // Both directions are checked, since a comparison that looked at one side's members or time
    // alone could pass the first.
    EXPECT_EQ(b == a, c.equal) << c.actionA << " " << c.actionB;
  }
}

// One step with a time and one without, so that the expected text covers both forms of an entry.
// The redo stack stays empty, which gives has_undo true and has_redo false.
UndoRedoHistory TwoUndoSteps() {
  UndoRedoHistory history;
  history.PushUndo(At(2024, 3, 1, 12, 0, 0), Json(R"({"preset":{"agc":{"drive":1}}})"));
  history.PushUndo(std::tm{}, Json("null"));
  return history;
}

// The target doubles as the request. A null target receives everything, and with BindExistingOnly
// an object receives just the members it names: has_redo alone yields has_redo alone, and an
// unknown x is left in place. A stack is written whole or not at all, so an undo member holding {}
// is refused and stays as it was.
TEST_F(UndoMembers, Writers) {
  const std::string undo =
      R"({"tevorax_class":{"name":"stack","set":[{"time":"2024-03-01T12:00:00Z","action":{"preset":{"agc":)"
      R"({"drive":1}}}},{"time":null,"action":null}]}})";
  const std::string redo = R"({"tevorax_class":{"name":"stack","set":[]}})";
  const std::string whole = R"({"undo":)" + undo + R"(,"redo":)" + redo + R"(,"has_undo":true,"has_redo":false})";
  const UndoRedoHistory history = TwoUndoSteps();
  // kValue writes the history over the target itself; kStoredMember writes it as the target's
  // undoredo member. With {"a":1} the member is added under BindNone but not under
  // BindExistingOnly, and an undoredo request of {} names nothing, so that member is removed.
  enum Op { kValue, kStoredMember };
  const struct {
    Op op;
    std::string target;
    BindFlags flags;
    std::string expected;
    const char* failure;
  } cases[] = {
      {kValue, "null", BindExistingOnly, whole, ""},
      {kValue, R"({"has_redo":null})", BindExistingOnly, R"({"has_redo":false})", ""},
      {kValue, R"({"undo":null,"x":1})", BindExistingOnly, R"({"undo":)" + undo + R"(,"x":1})", ""},
      {kValue, R"({"undo":{}})", BindExistingOnly, R"({"undo":{}})",
       "JSON stack can not request only some elements in undo"},
      {kValue, "{}", BindExistingOnly, "null", ""},
      {kValue, "5", BindNone, "5", "Invalid JSON syntax: waiting for an object but has Number (5)"},
      {kStoredMember, "null", BindExistingOnly, R"({"undoredo":)" + whole + "}", ""},
      {kStoredMember, R"({"a":1})", BindNone, R"({"a":1,"undoredo":)" + whole + "}", ""},
      {kStoredMember, R"({"a":1})", BindExistingOnly, R"({"a":1})", ""},
      {kStoredMember, R"({"undoredo":null})", BindExistingOnly, R"({"undoredo":)" + whole + "}", ""},
      {kStoredMember, R"({"undoredo":{}})", BindExistingOnly, "{}", ""},
      {kStoredMember, R"({"undoredo":[]})", BindExistingOnly, R"({"undoredo":[]})",
       "Invalid JSON syntax: waiting for an object but has Array ([]) in undoredo"},
      {kStoredMember, "5", BindNone, "5", "Invalid JSON syntax: waiting for an object but has Number (5)"},
  };
  for (const auto& c : cases) {
    JsonValue target = Json(c.target);
    CJsonResult result = c.op == kValue ? WriteJsonUndoRedo(target, history, c.flags)
                                        : WriteJsonUndoRedoMemberStored(target, c.flags, "undoredo", history);
    EXPECT_EQ(result.ToString(), c.failure) << c.target;
    EXPECT_EQ(Text(target), c.expected) << c.target;
  }
  // Calling the stack writer directly gives the same refusal without a path at its end. Values
  // such as 0 and false are refused like the containers, and the target keeps its old content.
  for (const char* requested : {"{}", "[]", "0", "false"}) {
    JsonValue value = Json(requested);
    EXPECT_EQ(WriteJsonUndoStack(value, history.undo, BindNone).ToString(),
              "JSON stack can not request only some elements");
    EXPECT_EQ(Text(value), requested);
  }
}

// A stack member holding the entries of the given times (seconds after noon).
std::string StoredStack(int count, int secondWithNumberTime = -1) {
  std::string set;
  // The index is both the second and the action, so the first action left after a read tells how
  // many of the oldest entries were dropped. The count must stay below 60 for the seconds to
  // remain in range.
  for (int i = 0; i < count; ++i) {
    if (!set.empty()) set += ",";
    // The chosen entry gets a number as its time, which the entry reader rejects; the default of
    // -1 matches no index.
    set += i == secondWithNumberTime ? R"({"time":5,"action":)" + std::to_string(i) + "}"
                                     : Written(Entry(At(2024, 3, 1, 12, 0, i), std::to_string(i).c_str()));
  }
  return R"({"undo":{"tevorax_class":{"name":"stack","set":[)" + set + "]}}}";
}

// Replacing a stack moves its counters on by 30 pushes and 1 prune, then counts each entry read.
// For 35 stored entries that is 30 + 35 = 65 pushes and 1 + 5 = 6 prunes, leaving 30 entries of
// which the first is number 5. A wrong wrapper is found before the old stack is touched, so its 3
// entries and counters stay. A bad entry is found later: with BindNone the old stack is gone and
// the one entry before it remains.
TEST_F(UndoMembers, StoredStacksAreReadBack) {
  const std::string entryA = Written(Entry(At(2024, 3, 1, 12, 0, 0), "0"));
  const std::string entryB = Written(Entry(At(2024, 3, 1, 12, 0, 1), "1"));
  const struct {
    std::string source;
    BindFlags flags;
    const char* failure;
    size_t entries;     // 3 when the old stack is left
    const char* first;  // the first entry's action
    uint32_t pushed;    // counter growth
    uint32_t pruned;
    bool olderForm;
  } cases[] = {
      {StoredStack(35), BindNone, "", 30, "5", 65, 6, false},
      {StoredStack(0), BindNone, "", 0, nullptr, 30, 1, false},
      {R"({"undo":[)" + entryA + "," + entryB + "]}", BindNone, "", 2, "0", 32, 1, true},
      {StoredStack(3, 1), BindNone, " JSON is not a String but Number (5) in undo[1].time", 1, "0", 31, 1, false},
      {StoredStack(3, 1), BindContinueOnError, "", 3, "0", 33, 1, false},
      {R"({"undo":{"tevorax_class":{"name":"Stack","set":[]}}})", BindNone,
       "JSON stack needs a tevorax_class.name=='stack' in undo", 3, R"("a")", 0, 0, false},
      {R"({"undo":{"tevorax_class":{"name":"stack","push":[]}}})", BindNone, "JSON stack needs a 'set' in undo", 3,
       R"("a")", 0, 0, false},
      {R"({"undo":{"tevorax_class":5}})", BindNone, "JSON stack needs a tevorax_class member object in undo", 3,
       R"("a")", 0, 0, false},
      {R"({"undo":"x"})", BindNone, "JSON stack needs a tevorax_class member object in undo", 3, R"("a")", 0, 0, false},
      {R"({"undo":null,"has_undo":false})", BindNone, "", 3, R"("a")", 0, 0, false},
  };
  for (const auto& c : cases) {
    UndoRedoHistory history;
    // Builds JSON strings directly instead of parsing, as a bare a is not valid JSON. Their text
    // form has quotes, hence the "a" with quotes in the table.
    for (const char* action : {"a", "b", "c"}) history.PushUndo(std::tm{}, JsonValue(action, JsonAlloc()));
    // The three pushes above already moved the counters, so growth is measured from this copy.
    const UndoRedoStack before = history.undo;
    test::LogCapture capture;
    CJsonResult result = ReadJsonUndoRedo(Json(c.source), history, c.flags);
    const std::string where = c.source.substr(0, 60);
    EXPECT_EQ(result.ToString(), c.failure) << where;
    // Fatal on a mismatch, because front() below must not be called on an empty stack.
    ASSERT_EQ(history.undo.entries.size(), c.entries) << where;
    if (c.first) {
      EXPECT_EQ(Text(history.undo.entries.front().action), c.first) << where;
    }
    EXPECT_EQ(history.undo.pushed - before.pushed, c.pushed) << where;
    EXPECT_EQ(history.undo.pruned - before.pruned, c.pruned) << where;
    EXPECT_EQ(capture.Count(kVerb5, "JSON stack build from array (compatibility)"), c.olderForm ? 1 : 0) << where;
  }
  UndoRedoHistory history;
  EXPECT_EQ(ReadJsonUndoRedo(Json("[]"), history, BindNone).ToString(), " JSON is not an object but Array ([])");
}

// The stack member of a report, or "" when it has none.
std::string Member(const JsonValue& report, const char* key) {
  // A report without changes is JSON null and not an object, so it must be caught before HasMember
  // is called.
  if (!report.IsObject() || !report.HasMember(key)) return "";
  const JsonValue& value = report[key];
  return value.IsObject() && value.HasMember("tevorax_class") ? Text(value["tevorax_class"]) : Text(value);
}

TEST_F(UndoMembers, PushUndoAndRedoAreReportedAsChanges) {
  UndoRedoHistory history;
  // The client starts equal to the history, so the first report holds just the first step.
  UndoRedoHistory client = history;
  // Each call also updates the client's copy. Two calls in a row without a change between them
  // therefore give the changes and then null.
  auto report = [&](BindFlags flags = BindNone) {
    JsonValue target;
    EXPECT_TRUE(DiffJsonUndoRedo(target, history, client, flags).ok);
    return target;
  };
  const json_undoredo_entry a = Entry(At(2024, 3, 1, 12, 0, 0), R"({"preset":{"agc":{"drive":1}}})");
  const json_undoredo_entry b = Entry(At(2024, 3, 1, 12, 0, 9), R"({"preset":{"agc":{"drive":2}}})");

  // A step: pushed onto undo, the redo stack cleared.
  history.PushUndo(a.time, a.action);
  // The redo stack was empty already, yet clearing it is reported as an empty set.
  history.redo.Clear();
  JsonValue step = report();
  EXPECT_EQ(Member(step, "undo"), R"({"name":"stack","push":[)" + Written(a) + "]}");
  EXPECT_EQ(Member(step, "redo"), R"({"name":"stack","set":[]})");
  EXPECT_EQ(Member(step, "has_undo"), "true");
  EXPECT_EQ(Member(step, "has_redo"), "false");  // the cleared stack goes whole with its flag
  EXPECT_EQ(Text(report()), "null");

  // Undo: the replaced values go onto redo, the step leaves undo.
  history.PushRedo(b.time, b.action);
  // The report names the number of steps to pop, not their content, as the client holds them
  // already.
  history.undo.PopNewest();
  JsonValue undone = report();
  EXPECT_EQ(Text(undone), R"({"undo":{"tevorax_class":{"name":"stack","pop":1}},"redo":{"tevorax_class":{"name":)"
                          R"("stack","push":[)" +
                              Written(b) + R"(]}},"has_undo":false,"has_redo":true})");

  // Redo: the other way round.
  history.PushUndo(a.time, a.action);
  history.redo.PopNewest();
  EXPECT_EQ(Text(report()), R"({"undo":{"tevorax_class":{"name":"stack","push":[)" + Written(a) +
                                R"(]}},"redo":{"tevorax_class":{"name":"stack","pop":1}},"has_undo":true,)"
                                R"("has_redo":false})");

  // A full stack drops its oldest step.
  for (int i = 1; i < 30; ++i) history.PushUndo(At(2024, 3, 1, 13, 0, i), JsonValue(i));
  // Brings the client level with the full stack of 30 (the redone step and 29 more). The next push
  // is then the sole difference: one pruned, one pushed, and no has_undo since it stays true.
  report();
  history.PushUndo(b.time, b.action);
  EXPECT_EQ(Text(report()), R"({"undo":{"tevorax_class":{"name":"stack","prune":1,"push":[)" + Written(b) + "]}}}");

  // A client's first full report: both stacks whole, both booleans.
  EXPECT_EQ(Text(report(BindReportAll)), R"({"has_undo":true,"has_redo":false})");
  // Marks the client's copy as different in everything. Without it, BindReportAll adds the two
  // booleans but no unchanged stack, as the line above shows.
  MakeAllDifferentUndoRedo(history, client);
  JsonValue first = report(BindReportAll);
  EXPECT_EQ(first["undo"]["tevorax_class"]["set"].Size(), 30u);
  EXPECT_EQ(Member(first, "redo"), R"({"name":"stack","set":[]})");
  EXPECT_TRUE(first.HasMember("has_undo") && first.HasMember("has_redo"));

  // A request names what it wants; a stack cannot be asked for in part.
  history.PushUndo(a.time, a.action);
  // has_undo was true before the push and still is, so the named member has nothing to report and
  // the request shrinks to null.
  JsonValue partial = Json(R"({"has_undo":null})");
  ASSERT_TRUE(DiffJsonUndoRedo(partial, history, client, BindExistingOnly).ok);
  EXPECT_EQ(Text(partial), "null");
  EXPECT_EQ(client.undo.pushed + 1, history.undo.pushed);  // not named: the copy stays behind
  // With the push above the copy is now 31 steps behind, more than a stack holds, so none of the
  // entries it knew by position is left.
  for (int i = 0; i < 30; ++i) history.PushUndo(a.time, a.action);
  JsonValue refused = Json(R"({"undo":{}})");
  EXPECT_EQ(DiffJsonUndoRedo(refused, history, client, BindExistingOnly).ToString(),
            "JSON stack can not request only some elements in undo");
}

// A client's copy of one stack, kept from the reports it receives.
class ClientStack {
 public:
  // A set replaces everything. Otherwise the order is prune from the front, pop from the end, then
  // push: x, y, z with prune 1, pop 1 and push w gives y, w. Pushing before the pop would remove
  // the new entry instead. The counts must not exceed the entries held.
  void Apply(const JsonValue& member) {
    const JsonValue& stack = member["tevorax_class"];
    if (stack.HasMember("set")) {
      entries_.clear();
      for (const auto& e : stack["set"].GetArray()) entries_.push_back(Text(e));
      return;
    }
    if (stack.HasMember("prune")) entries_.erase(entries_.begin(), entries_.begin() + stack["prune"].GetInt());
    if (stack.HasMember("pop")) entries_.erase(entries_.end() - stack["pop"].GetInt(), entries_.end());
    if (stack.HasMember("push"))
      for (const auto& e : stack["push"].GetArray()) entries_.push_back(Text(e));
  }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// Gives the entries oldest first in the same text form that ClientStack keeps, so the two vectors
// compare directly.
std::vector<std::string> WrittenEntries(const UndoRedoStack& stack) {
  std::vector<std::string> entries;
  for (const auto& entry : stack.entries) entries.push_back(Written(entry));
  return entries;
}

TEST_F(UndoMembers, ClientsApplyingEveryReportHoldTheStacks) {
  // A fixed seed, so that a failing step number can be reached again.
  std::mt19937 random(20261218);
  UndoRedoHistory history;
  struct Client {
    // The copy is the sender's record of what this client was told; undo, redo and the flags below
    // are built from the reports alone. Comparing the latter with the history is what proves the
    // reports sufficient.
    UndoRedoHistory copy;
    ClientStack undo, redo;
    bool hasUndo = false, hasRedo = false;
  } clients[3];
  // Few distinct times and actions, so that equal entries occur.
  auto entry = [&] { return Entry(At(2024, 3, 1, 12, 0, random() % 3), std::to_string(random() % 3).c_str()); };
  for (int step = 0; step < 4000; ++step) {
    // Below 50 is a new step, below 70 an undo, below 90 a redo and below 92 a load. An undo or
    // redo with an empty source stack falls through to the next branch that fits, which may be the
    // load; from 92 up nothing changes.
    const int op = random() % 100;
    if (op < 50) {
      const json_undoredo_entry e = entry();
      history.PushUndo(e.time, e.action);
      history.redo.Clear();
    } else if (op < 70 && !history.undo.entries.empty()) {
      const json_undoredo_entry e = entry();
      history.PushRedo(e.time, e.action);
      history.undo.PopNewest();
    } else if (op < 90 && !history.redo.entries.empty()) {
      const json_undoredo_entry e = entry();
      history.PushUndo(e.time, e.action);
      history.redo.PopNewest();
    } else if (op < 92) {
      UndoRedoHistory loaded;
      // Up to 34 entries, so some loaded stacks have already dropped their oldest ones before they
      // are copied.
      for (int i = random() % 35; i > 0; --i) {
        const json_undoredo_entry e = entry();
        loaded.PushUndo(e.time, e.action);
      }
      history.CopyFrom(loaded);
    }
    for (int c = 0; c < 3; ++c) {
      // The divisors are 1, 4 and 7: the first client asks after every step, the others on average
      // after four and seven, so their reports must combine several operations.
      if (random() % (c * 3 + 1) != 0) continue;  // clients ask at different rates
      Client& client = clients[c];
      JsonValue report;
      ASSERT_TRUE(DiffJsonUndoRedo(report, history, client.copy, BindNone).ok);
      if (report.IsNull()) continue;
      if (report.HasMember("undo")) client.undo.Apply(report["undo"]);
      if (report.HasMember("redo")) client.redo.Apply(report["redo"]);
      // The flags are sent when they change or along with a whole stack, so a missing one means
      // the client keeps its last value.
      if (report.HasMember("has_undo")) client.hasUndo = report["has_undo"].GetBool();
      if (report.HasMember("has_redo")) client.hasRedo = report["has_redo"].GetBool();
      ASSERT_EQ(client.undo.entries(), WrittenEntries(history.undo)) << "step " << step << " client " << c;
      ASSERT_EQ(client.redo.entries(), WrittenEntries(history.redo)) << "step " << step << " client " << c;
      ASSERT_EQ(client.hasUndo, !history.undo.entries.empty());
      ASSERT_EQ(client.hasRedo, !history.redo.entries.empty());
    }
  }
}

TEST_F(UndoMembers, CopyFromReplacesTheStacksAndMovesTheCounters) {
  UndoRedoHistory source;
  for (int i = 0; i < 3; ++i) source.PushUndo(At(2024, 3, 1, 12, 0, i), JsonValue(i));
  for (int i = 0; i < 2; ++i) source.PushRedo(At(2024, 3, 1, 13, 0, i), JsonValue(i));
  UndoRedoHistory history;
  history.PushUndo(std::tm{}, Json("\"old\""));
  const UndoRedoHistory before = history;
  history.CopyFrom(source);
  EXPECT_EQ(WrittenEntries(history.undo), WrittenEntries(source.undo));
  EXPECT_EQ(WrittenEntries(history.redo), WrittenEntries(source.redo));
  // Three copied entries plus the 30 added for a replacement make 33, and two redo entries make
  // 32. The jump is as large as a full stack, so a client's copy cannot mistake the new content
  // for a few ordinary pushes.
  EXPECT_EQ(history.undo.pushed - before.undo.pushed, 33u);
  EXPECT_EQ(history.redo.pushed - before.redo.pushed, 32u);
  EXPECT_EQ(history.undo.pruned - before.undo.pruned, 1u);
  const UndoRedoHistory same = history;
  // Copying a history onto itself must change nothing: no entry may be lost by clearing first, and
  // the counters must not move.
  history.CopyFrom(history);
  EXPECT_EQ(history.undo.pushed, same.undo.pushed);
  EXPECT_EQ(WrittenEntries(history.undo), WrittenEntries(same.undo));
}

}  // namespace
}  // namespace brelvox
