/*
 * Checks how a CProcessorState travels as JSON: written whole or into a request template, read
 * back from a document, and compared with a snapshot to give a change report. Expected results are
 * mostly compact JSON text, so member order and number formatting are checked along with the
 * values. The Diff functions bring the snapshot they receive up to date, so steps inside a test
 * depend on the ones before them, and repeating a call shows that the snapshot caught up. Dates
 * are covered twice, through the JSON functions and through DatesEqual directly.
 */
#include "params/state_document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/date.h"
#include "tests/support/dates.h"
#include "tests/support/json_text.h"

namespace brelvox {
namespace {

using test::Json;
using test::MemberNames;
using test::Text;

// Month and day count from 1: Date(2024, 3, 1, 12, 0, 0) is written as 2024-03-01T12:00:00Z while
// the zone is UTC.
constexpr auto Date = test::CalendarTime;

// Dates compare as instants of the local zone; the tests run in UTC.
class StateDocument : public ::testing::Test {
 protected:
  // A member, so it is set up before the test body runs and is destroyed after it. In another zone
  // the expected texts ending in Z would be off by the local offset.
  test::ScopedTimeZone zone_{"UTC"};
};

// The written form of a ring without values. "set" carries the whole content; a change report can
// use "push" with just the new values instead.
constexpr const char* kEmptyStack = R"({"tevorax_class":{"name":"stack","set":[]}})";

// Builds the text of one untouched history record. It serves for var1 and var2 alike, because a
// fresh state gives both the same source, unit and size.
std::string FreshRecord() {
  return std::string(R"({"var":"Input Long-Term LUFS","unit":"Second","maxsize":120,"min":)") + kEmptyStack +
         R"(,"max":)" + kEmptyStack + R"(,"avg":)" + kEmptyStack + R"(,"cur_min":0.0,"cur_max":0.0,"cur_avg":0.0})";
}

// Covers the two whole-document forms, and with them the default values of a fresh state. A
// changed default or a new member has to be carried over into these texts.
TEST_F(StateDocument, FreshStateWrittenIntoNull) {
  const CProcessorState state;
  JsonValue out;
  ASSERT_TRUE(WriteJsonProcessorState(out, state, BindNone).ok);
  // Thirteen top-level members in document order; the change reports further down list their
  // members in the same order.
  EXPECT_EQ(MemberNames(out),
            (std::vector<std::string>{"processorname", "settings", "preset", "vu", "saved", "factory", "presetinfo",
                                      "undoredo", "history", "status", "presetlist", "factorylist",
                                      "presetfilters"}));
  EXPECT_EQ(Text(out["processorname"]), R"("My Processor Name")");
  EXPECT_EQ(Text(out["status"]), R"({"preset_changed":false,"delay_frames":0,"auxiliary_audio":[],"version":"2.0.2"})");
  EXPECT_EQ(Text(out["presetinfo"]),
            R"({"name":"","factory_name":"invalid","create":null,"modify":null,"onair":null,"library":[],"tags":[]})");
  EXPECT_EQ(Text(out["history"]), R"({"unit":"Second","var1":)" + FreshRecord() + R"(,"var2":)" + FreshRecord() + "}");
  EXPECT_EQ(Text(out["presetlist"]), "[]");
  EXPECT_EQ(Text(out["factorylist"]), "[]");
  EXPECT_EQ(Text(out["presetfilters"]), R"({"library":[],"tags":[],"newlibrary":[],"newtags":[]})");
  // The content of these three blocks is not compared here, just that they are written as objects.
  EXPECT_TRUE(out["settings"].IsObject() && out["preset"].IsObject() && out["vu"].IsObject());

  // The file form leaves out running data: "history" shrinks to its unit, and "presetinfo" loses
  // "onair" while keeping the other two dates.
  JsonValue file;
  ASSERT_TRUE(WriteJsonProcessorState(file, state, BindFileForm).ok);
  EXPECT_EQ(Text(file["history"]), R"({"unit":"Second"})");
  EXPECT_EQ(Text(file["presetinfo"]),
            R"({"name":"","factory_name":"invalid","create":null,"modify":null,"library":[],"tags":[]})");
}

// With BindExistingOnly the target is also the request. A null member asks for everything below
// it, an object narrows the request to the members it names, and unnamed members are not added.
TEST_F(StateDocument, RequestTemplates) {
  struct Case {
    const char* request;
    // List sizes to build before the request is answered, so that an index can be tried just
    // inside and just outside its list.
    size_t factoryEntries;
    size_t presetEntries;
    bool ok;
    const char* answer;  // the written template, or the failure text
  };
  // An index must be below the list size: "factorylist[1]" answers with two entries and fails with
  // one. A ring or undo stack is indivisible, so null fetches it whole while {} is refused. An
  // unknown name at the top level disappears, and a target left without members becomes null;
  // inside "status" an unknown name stays as null.
  const Case cases[] = {
      {R"({"processorname":null})", 0, 0, true, R"({"processorname":"My Processor Name"})"},
      {R"({"status":{"version":null}})", 0, 0, true, R"({"status":{"version":"2.0.2"}})"},
      {R"({"nosuch":null})", 0, 0, true, "null"},
      {"{}", 0, 0, true, "null"},
      {R"({"factorylist[1]":null})", 2, 0, true,
       R"({"factorylist[1]":{"name":"f1","displayname":"F1","library":["l"],"tags":[]}})"},
      {R"({"factorylist[1]":null})", 1, 0, false, "JSON bad index 1 in a vector of size 1 in factorylist"},
      {R"({"presetlist[3]":null})", 0, 3, false, "JSON bad index 3 in a vector of size 3 in presetlist"},
      {R"({"presetlist[1]":{"name":null}})", 0, 3, true, R"({"presetlist[1]":{"name":"p1"}})"},
      {R"({"undoredo":{"undo":{}}})", 0, 0, false, "JSON stack can not request only some elements in undoredo.undo"},
      {R"({"history":{"var1":{"min":null}}})", 0, 0, true,
       R"({"history":{"var1":{"min":{"tevorax_class":{"name":"stack","set":[]}}}}})"},
      {R"({"history":{"var1":{"min":{}}}})", 0, 0, false,
       "JSON stack can not request only some elements in history.var1.min"},
      {R"({"status":5})", 0, 0, false, ""},
      {R"({"status":{"nosuch":null},"presetfilters":null})", 0, 0, true, R"({"status":{"nosuch":null},"presetfilters":{"library":[],"tags":[],"newlibrary":[],"newtags":[]}})"},
      {"5", 0, 0, false, "Invalid JSON syntax: waiting for an object but has Number (5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // A new state for each row, so that entries pushed for one request cannot make an index of the
    // next one valid.
    CProcessorState state;
    // Entries are named by position (f0 and F0, then f1 and F1), so the answer shows which index
    // was used.
    for (size_t i = 0; i < c.factoryEntries; ++i)
      state.factorylist.push_back({"f" + std::to_string(i), "F" + std::to_string(i), {"l"}, {}});
    for (size_t i = 0; i < c.presetEntries; ++i) {
      PresetInfo info;
      info.name = "p" + std::to_string(i);
      state.presetlist.push_back(info);
    }
    JsonValue out = Json(c.request);
    const CJsonResult result = WriteJsonProcessorState(out, state, BindExistingOnly);
    EXPECT_EQ(result.ok, c.ok);
    // One column serves both outcomes. The {"status":5} row fails with an empty text, which is why
    // the ok flag is checked separately.
    EXPECT_EQ(c.ok ? Text(out) : result.ToString(), c.answer);
  }
}

// Reading is not all or nothing. Members are applied as they are met, so one that precedes a
// failure keeps its new value.
TEST_F(StateDocument, ReaderAppliesWritableMembersOnly) {
  struct Case {
    const char* document;
    BindFlags flags;
    bool ok;
    const char* failure;
    const char* name;  // processorname afterwards
  };
  // A null document is accepted and changes nothing, while an array is refused. An unknown member
  // such as "nosuch" is skipped without a failure. Where there is a failure text, it ends with the
  // dotted path of the member, as in presetfilters.library.
  const Case cases[] = {
      {"null", BindNone, true, "", "Old"},
      {"[]", BindNone, false, " JSON is not an object but Array ([])", "Old"},
      {R"({"processorname":"X","vu":{}})", BindNone, false, "", "X"},
      {R"({"processorname":"Y","settings":5})", BindNone, false, " JSON is not an object but Number (5) in settings",
       "Y"},
      {R"({"processorname":"Z","nosuch":1})", BindNone, true, "", "Z"},
      {R"({"processorname":"W","presetfilters":{"tags":["a"],"library":3}})", BindNone, false,
       "JSON is not an array but Number (3) in presetfilters.library", "W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    CProcessorState state;
    // Differs from the default name, so a row expecting "Old" proves that the reader left the
    // member alone.
    state.processorname = "Old";
    const CJsonResult result = ReadJsonProcessorState(Json(c.document), state, c.flags);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.ToString(), c.failure);
    EXPECT_EQ(state.processorname, c.name);
  }

  // These eight members are written but cannot be read. Even null or an empty object is refused,
  // and the failure carries no text.
  for (const char* key : {"vu", "saved", "factory", "undoredo", "history", "status", "presetlist", "factorylist"}) {
    for (const char* value : {"null", "{}", "5"}) {
      SCOPED_TRACE(std::string(key) + " " + value);
      CProcessorState state;
      // Gives, for example, {"processorname":"N","vu":null}. The name stands first, so it is
      // applied before the refused member ends the read.
      const std::string document = std::string(R"({"processorname":"N",")") + key + "\":" + value + "}";
      const CJsonResult result = ReadJsonProcessorState(Json(document), state, BindNone);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.ToString(), "");
      EXPECT_EQ(state.processorname, "N");
    }
  }

  // With BindPresetTagsOnly the name is passed over without a failure, while the tags and the
  // filter's new tags are taken. The same state is then read without the flag, and now the name
  // and the date arrive.
  CProcessorState state;
  ASSERT_TRUE(ReadJsonProcessorState(Json(R"({"presetinfo":{"name":"new","tags":["t"]},"presetfilters":{"newtags":["n"]}})"),
                                     state, BindPresetTagsOnly)
                  .ok);
  EXPECT_EQ(state.presetinfo.name, "");
  EXPECT_EQ(state.presetinfo.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(state.presetfilters.newtags, std::vector<std::string>{"n"});
  ASSERT_TRUE(ReadJsonProcessorState(Json(R"({"presetinfo":{"name":"new","create":"2024-03-01T12:00:00Z"}})"), state,
                                     BindNone)
                  .ok);
  EXPECT_EQ(state.presetinfo.name, "new");
  EXPECT_TRUE(DatesEqual(state.presetinfo.create, Date(2024, 3, 1, 12, 0, 0)));
}

// One snapshot is carried through the whole test, so each step must leave it level with the
// current state or the next expected text would hold leftovers.
TEST_F(StateDocument, ChangeReports) {
  CProcessorState current;
  CProcessorState snapshot;
  JsonValue out;
  // Two fresh states are equal, and a comparison that finds nothing leaves the target null instead
  // of making an empty object.
  ASSERT_TRUE(DiffJsonProcessorState(out, current, snapshot, BindNone).ok);
  EXPECT_TRUE(out.IsNull()) << Text(out);

  current.processorname = "Studio";
  current.presetfilters.tags = {"rock"};
  current.status.delay_frames = 480;
  current.presetinfo.tags = {"t"};
  out.SetNull();
  ASSERT_TRUE(DiffJsonProcessorState(out, current, snapshot, BindNone).ok);
  // Nested blocks hold just their changed members, and the order is that of the document, not that
  // of the assignments above.
  EXPECT_EQ(Text(out), R"({"processorname":"Studio","presetinfo":{"tags":["t"]},"status":{"delay_frames":480},)"
                       R"("presetfilters":{"tags":["rock"]}})");
  out.SetNull();
  // The previous call copied the four values into the snapshot, so the same comparison now finds
  // nothing.
  ASSERT_TRUE(DiffJsonProcessorState(out, current, snapshot, BindNone).ok);
  EXPECT_TRUE(out.IsNull()) << Text(out);

  // The on-air time of one list entry: the whole list again.
  current.presetlist.resize(2);
  current.presetlist[0].name = "a";
  current.presetlist[1].name = "b";
  out.SetNull();
  // This report is not examined. It brings the two new entries into the snapshot, so that the
  // on-air time set next is the sole difference.
  ASSERT_TRUE(DiffJsonProcessorState(out, current, snapshot, BindNone).ok);
  current.presetlist[1].onair = Date(2024, 3, 1, 12, 0, 0);
  out.SetNull();
  ASSERT_TRUE(DiffJsonProcessorState(out, current, snapshot, BindNone).ok);
  EXPECT_EQ(MemberNames(out), std::vector<std::string>{"presetlist"});
  ASSERT_EQ(out["presetlist"].Size(), 2u);
  EXPECT_EQ(Text(out["presetlist"][1]["onair"]), R"("2024-03-01T12:00:00Z")");
  EXPECT_EQ(Text(out["presetlist"][0]["name"]), R"("a")");

  // The factory list emptied.
  current.factorylist = {{"f", "F", {}, {}}};
  out.SetNull();
  ASSERT_TRUE(DiffJsonProcessorState(out, current, snapshot, BindNone).ok);
  EXPECT_EQ(Text(out), R"({"factorylist":[{"name":"f","displayname":"F","library":[],"tags":[]}]})");
  current.factorylist.clear();
  out.SetNull();
  ASSERT_TRUE(DiffJsonProcessorState(out, current, snapshot, BindNone).ok);
  // An emptied list is sent as [], which a receiver can tell apart from a missing member, meaning
  // no change.
  EXPECT_EQ(Text(out), R"({"factorylist":[]})");

  // A change report has no form for a single list entry. The list is empty at this point too, and
  // the expected text shows that the refusal is about indexing and not about the range.
  JsonValue indexed = Json(R"({"factorylist[0]":null})");
  const CJsonResult refused = DiffJsonProcessorState(indexed, current, snapshot, BindExistingOnly);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.ToString(), "Indexing is not possible for checking changes");

  // With BindFileForm the on-air time of the description is not compared.
  current.presetinfo.onair = Date(2024, 3, 1, 12, 0, 0);
  out.SetNull();
  ASSERT_TRUE(DiffJsonProcessorState(out, current, snapshot, BindFileForm).ok);
  EXPECT_TRUE(out.IsNull()) << Text(out);
  // The file-form call did not copy the on-air time into the snapshot, so the plain comparison
  // still finds it. The target is still null from that call.
  ASSERT_TRUE(DiffJsonProcessorState(out, current, snapshot, BindNone).ok);
  EXPECT_EQ(Text(out), R"({"presetinfo":{"onair":"2024-03-01T12:00:00Z"}})");
}

// Follows one pair of records through formatting, changed values, a forced full report, a ring
// push and the stored form. As above, the snapshot is kept level by the reports themselves.
TEST_F(StateDocument, HistoryFormatsAndReports) {
  HistoryState history;
  // The format decides the decimals in the text: one for the first mode, so -23.456 becomes -23.5,
  // and two for the second, so 1.23456 becomes 1.23.
  history.var1.format = kStatisticsFormatFirstMode;
  history.var1.curAvg = -23.456;
  history.var2.format = kStatisticsFormatSecondMode;
  history.var2.curAvg = 1.23456;
  // A source outside the named ones gives an empty "var" text instead of a failure.
  history.var2.source = 7;
  JsonValue out;
  ASSERT_TRUE(WriteJsonHistory(out, BindNone, "history", history).ok);
  EXPECT_EQ(Text(out["history"]["var1"]["cur_avg"]), "-23.5");
  EXPECT_EQ(Text(out["history"]["var2"]["cur_avg"]), "1.23");
  EXPECT_EQ(Text(out["history"]["var2"]["var"]), R"("")");

  // Taken after the edits above, so the following reports contain just what changes from here on.
  HistoryState snapshot = history;
  history.var1.curAvg = -20.04;
  out.SetNull();
  ASSERT_TRUE(DiffJsonHistory(out, BindNone, "history", history, snapshot).ok);
  EXPECT_EQ(Text(out), R"({"history":{"var1":{"cur_avg":-20.0}}})");
  out.SetNull();
  ASSERT_TRUE(DiffJsonHistory(out, BindNone, "history", history, snapshot).ok);
  // Unlike the report of the whole state, this function leaves an empty object when nothing
  // changed.
  EXPECT_EQ(Text(out), "{}");

  // A full report always carries "maxsize"; the snapshot's stays as it was.
  snapshot.var1.maxsize = 0;
  out.SetNull();
  // The rest is equal, so maxsize stands alone. It appears for var2 as well, where both sides hold
  // 120, so the flag and not the comparison brings it in.
  ASSERT_TRUE(DiffJsonHistory(out, BindReportAll, "history", history, snapshot).ok);
  EXPECT_EQ(Text(out), R"({"history":{"var1":{"maxsize":120},"var2":{"maxsize":120}}})");
  EXPECT_EQ(snapshot.var1.maxsize, 0);

  // A ring push and a new unit.
  history.var1.min.Push(-30.0);
  // The unit is held by the history and by each record. var2 keeps its old one and is therefore
  // absent from the report. The snapshot's maxsize for var1 is still 0 against 120, and without
  // BindReportAll that difference is not reported.
  history.unit = 1;
  history.var1.unit = 1;
  out.SetNull();
  ASSERT_TRUE(DiffJsonHistory(out, BindNone, "history", history, snapshot).ok);
  EXPECT_EQ(Text(out), R"({"history":{"unit":"Minute","var1":{"unit":"Minute","min":{"tevorax_class":{"name":)"
                       R"("stack","push":[-30.0]}}}}})");

  JsonValue stored;
  // The stored form keeps the unit alone, even though the records now hold values.
  ASSERT_TRUE(WriteJsonHistoryStored(stored, BindNone, "history", history).ok);
  EXPECT_EQ(Text(stored), R"({"history":{"unit":"Minute"}})");
}

TEST_F(StateDocument, DateChangeReports) {
  // A zeroed tm stands for an unset date.
  std::tm snapshot{};
  const std::tm set = Date(2024, 3, 1, 12, 0, 0);
  JsonValue out;
  ASSERT_TRUE(DiffJsonDate(out, BindNone, "create", set, snapshot).ok);
  EXPECT_EQ(Text(out), R"({"create":"2024-03-01T12:00:00Z"})");
  EXPECT_TRUE(DatesEqual(snapshot, set));

  // Set to unset: the member goes, the snapshot becomes unset, and the next
  // report holds nothing.
  out = Json(R"({"create":"old"})");
  // The old member is put into the target first, so the empty object proves that it was removed
  // and not merely left unwritten.
  ASSERT_TRUE(DiffJsonDate(out, BindNone, "create", std::tm{}, snapshot).ok);
  EXPECT_EQ(Text(out), "{}");
  EXPECT_TRUE(DateIsUnset(snapshot));
  out.SetNull();
  ASSERT_TRUE(DiffJsonDate(out, BindNone, "create", std::tm{}, snapshot).ok);
  EXPECT_EQ(Text(out), "{}");

  // The same instant in other fields is no change.
  std::tm carried = Date(2024, 3, 1, 11, 60, 0);
  out.SetNull();
  ASSERT_TRUE(DiffJsonDate(out, BindNone, "create", set, carried).ok);
  // The assignment passes carried itself, now with the same fields as set. The target is not
  // cleared between the two calls, so the one check below covers both.
  ASSERT_TRUE(DiffJsonDate(out, BindNone, "create", set, carried = set).ok);
  EXPECT_EQ(Text(out), "{}");

  std::tm late = Date(2024, 3, 10, 23, 15, 0);
  std::tm early = Date(2024, 3, 10, 0, 15, 0);
  std::tm target{};
  // The hour moves by one while staying inside the day: 23 goes down to 22, and 0 goes up to 1.
  MakeAllDifferentDate(late, target);
  EXPECT_EQ(target.tm_hour, 22);
  MakeAllDifferentDate(early, target);
  EXPECT_EQ(target.tm_hour, 1);
}

// The name is read before the date, so a bad name stops the read and the entry keeps its old
// on-air time.
TEST_F(StateDocument, OnAirEntry) {
  PresetOnAirEntry entry{"keep", Date(2024, 3, 1, 12, 0, 0)};
  CJsonResult result = ReadJsonOnAirEntry(Json(R"({"name":5,"onair":"2025-01-01T00:00:00Z"})"), entry, BindNone);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.ToString(), " JSON is not a String but Number (5) in name");
  EXPECT_TRUE(DatesEqual(entry.onair, Date(2024, 3, 1, 12, 0, 0)));
  // A missing name leaves the stored one as it is, and null is accepted for the date.
  EXPECT_TRUE(ReadJsonOnAirEntry(Json(R"({"onair":null})"), entry, BindNone).ok);
  EXPECT_EQ(entry.name, "keep");
  // A space in place of T and a missing Z are accepted. With the zone at UTC the result is the
  // same instant either way.
  ASSERT_TRUE(ReadJsonOnAirEntry(Json(R"({"name":"p","onair":"2025-01-01 00:00:00"})"), entry, BindNone).ok);
  EXPECT_EQ(entry.name, "p");
  EXPECT_TRUE(DatesEqual(entry.onair, Date(2025, 1, 1, 0, 0, 0)));
  result = ReadJsonOnAirEntry(Json("[1]"), entry, BindNone);
  EXPECT_EQ(result.ToString(), " JSON is not an object but Array ([1])");
}

}  // namespace
}  // namespace brelvox

// Equal fields, weekday and day of the year aside, are the same date
// without a conversion; other fields compare by the second they denote.
TEST(DatesEqual, ComparesTheDenotedSecond) {
  // Central European time with summer time from the last Sunday in March to the last Sunday in
  // October. This test has no fixture, so it sets its own zone.
  brelvox::test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  std::tm withWeekday = brelvox::test::CalendarTime(2024, 3, 1, 12, 0, 0);
  // Both values are deliberately wrong: 1 March 2024 is a Friday (5) and has day-of-year 60.
  withWeekday.tm_wday = 3;
  withWeekday.tm_yday = 200;
  // Second 60 of 12:00 is the same instant as 12:01:00. The pair from 1960 and 1961 is expected to
  // be equal although the fields name different days.
  const struct {
    std::tm a, b;
    bool equal;
  } cases[] = {
      {brelvox::test::CalendarTime(2024, 3, 1, 12, 0, 0), withWeekday, true},
      {brelvox::test::CalendarTime(2024, 3, 1, 12, 0, 60), brelvox::test::CalendarTime(2024, 3, 1, 12, 1, 0), true},
      {brelvox::test::CalendarTime(2024, 3, 1, 12, 0, 0), brelvox::test::CalendarTime(2024, 3, 1, 12, 0, 1), false},
      {std::tm{}, std::tm{}, true},
      {brelvox::test::CalendarTime(1960, 1, 1, 0, 0, 0), brelvox::test::CalendarTime(1961, 5, 2, 0, 0, 0), true},
      {std::tm{}, brelvox::test::CalendarTime(2024, 3, 1, 12, 0, 0), false},
  };
  // Both orders are tried, because the result must not depend on which side is the unset or the
  // uncarried date.
  for (const auto& c : cases) {
    EXPECT_EQ(brelvox::DatesEqual(c.a, c.b), c.equal) << brelvox::FormatDate(c.a) << " " << brelvox::FormatDate(c.b);
    EXPECT_EQ(brelvox::DatesEqual(c.b, c.a), c.equal) << brelvox::FormatDate(c.b) << " " << brelvox::FormatDate(c.a);
  }
}
