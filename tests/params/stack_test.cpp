/*
 * Checks how a ring of numbers, and an undo list through the same protocol, is written as JSON:
 * either whole as a "set", or as a difference made of "prune", "pop" and "push" against the copy
 * kept for one client. A diff that covers the member also brings that copy up to the current
 * state, so consecutive calls in a test build on each other and their order matters. The table and
 * report tests pin exact texts, while the randomised test replays reports into a plain list and
 * compares it with the ring.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>

#include "core/undo_stack.h"
#include "params/json_stack.h"
#include "tests/support/json_text.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

// With one decimal place, 2.04 is written as 2.0. NaN comes out as 888880000.0, although that lies
// outside the limits given here.
const NumberRange kOnePlace{-1000, 1000, 1};

CHistoryRing RingOf(std::initializer_list<double> values) {
  CHistoryRing ring;
  for (double v : values) ring.Push(v);
  return ring;
}

TEST(StatStack, WholeStackWriter) {
  CHistoryRing wrapped;
  // The 239 pushes go once round the 120 slots and 119 further, so values 0 to 118 are overwritten
  // and the next write would hit slot 119, which holds 119.
  for (int i = 0; i < 120 + 119; ++i) wrapped.Push(i);
  ASSERT_EQ(wrapped.head, 119u);
  // With BindExistingOnly a null target is filled in, but an object that doesn't name the member
  // is left alone, and "min[3]" doesn't count as naming "min". The failing rows also expect the
  // target to stay unchanged.
  const struct {
    const char* target;
    BindFlags flags;
    CHistoryRing ring;
    const char* expected;
    const char* failure;
  } cases[] = {
      {"null", BindExistingOnly, CHistoryRing{}, R"({"min":{"tevorax_class":{"name":"stack","set":[]}}})", ""},
      {R"({"min":null})", BindExistingOnly, RingOf({1.5, 2.04, std::nan("")}),
       R"({"min":{"tevorax_class":{"name":"stack","set":[1.5,2.0,888880000.0]}}})", ""},
      {R"({"max":null})", BindExistingOnly, RingOf({1}), R"({"max":null})", ""},
      {R"({"min[3]":null})", BindExistingOnly, RingOf({1}), R"({"min[3]":null})", ""},
      {R"({"min":7})", BindNone, RingOf({1}), R"({"min":{"tevorax_class":{"name":"stack","set":[1.0]}}})", ""},
      {R"({"min":{}})", BindExistingOnly, RingOf({1}), R"({"min":{}})",
       "JSON stack can not request only some elements in min"},
      {R"({"min":[]})", BindExistingOnly, RingOf({1}), R"({"min":[]})",
       "JSON stack can not request only some elements in min"},
      {"[]", BindNone, RingOf({1}), "[]", "Invalid JSON syntax: waiting for an object but has Array ([])"},
  };
  for (const auto& c : cases) {
    JsonValue target = Json(c.target);
    CJsonResult result = WriteJsonStatStack(target, c.flags, "min", c.ring, kOnePlace);
    EXPECT_EQ(result.ToString(), c.failure) << c.target;
    EXPECT_EQ(Text(target), c.expected) << c.target;
  }
  JsonValue target;
  WriteJsonStatStack(target, BindNone, "avg", wrapped, NumberRange{0, 1000, 0});
  const JsonValue& set = target["avg"]["tevorax_class"]["set"];
  ASSERT_EQ(set.Size(), 120u);
  EXPECT_EQ(set[0].GetDouble(), 119.0);  // the value in slot 119 is the oldest
  EXPECT_EQ(set[1].GetDouble(), 120.0);
  EXPECT_EQ(set[119].GetDouble(), 238.0);
}

// The stack member of a report, or "" when the report has none.
std::string Report(const CHistoryRing& current, CHistoryRing& previous, BindFlags flags = BindNone,
                   const char* target = "null") {
  JsonValue json = Json(target);
  CJsonResult result = DiffJsonStatStack(json, flags, "min", current, previous, kOnePlace);
  if (!result.ok) return "failure: " + result.ToString();
  // A diff with nothing to say leaves no "min" member, and HasMember may only be called on an
  // object, so the type is tested first.
  return json.IsObject() && json.HasMember("min") ? Text(json["min"]["tevorax_class"]) : "";
}

TEST(StatStack, ReportForms) {
  CHistoryRing full;
  for (int i = 0; i < 120; ++i) full.Push(i);

  CHistoryRing copy;  // a new client
  EXPECT_EQ(Report(RingOf({1, 2}), copy), R"({"name":"stack","push":[1.0,2.0]})");

  // The ring is full, so pushing 500 drops the oldest value, 0: one entry pruned at the front and
  // one pushed at the back.
  copy.Assign(full);
  CHistoryRing ring = full;
  ring.Push(500);
  EXPECT_EQ(Report(ring, copy), R"({"name":"stack","prune":1,"push":[500.0]})");
  EXPECT_EQ(Report(ring, copy), "");  // the copy is up to date

  CHistoryRing restarted = ring;
  restarted.Restart();
  restarted.Push(7);
  EXPECT_EQ(Report(restarted, copy), R"({"name":"stack","set":[7.0]})");

  // A restart with nothing pushed after it is still reported, as an empty set, even though the
  // cleared copy holds no entries either.
  CHistoryRing empty;
  empty.Restart();
  copy.Clear();
  EXPECT_EQ(Report(empty, copy), R"({"name":"stack","set":[]})");

  // After 119 pushes the ring holds 120 entries and the initial 1 is still among them, so a
  // difference is enough. The 120th push evicts it, nothing is shared with the copy any more, and
  // the full form is used.
  for (int pushes : {119, 120}) {
    CHistoryRing current = RingOf({1});
    copy.Assign(current);
    for (int i = 0; i < pushes; ++i) current.Push(i);
    std::string report = Report(current, copy);
    EXPECT_EQ(report.find("\"set\"") != std::string::npos, pushes == 120) << pushes;
  }

  // Emptied without the full form: the client's whole list is pruned.
  CHistoryRing current = RingOf({1, 2, 3});
  copy.Assign(current);
  current.head = 0;
  current.count = 0;
  current.pruned += 3;
  // The push counter moves although no entry is left, so the report must not contain a "push".
  current.pushed += 1;
  EXPECT_EQ(Report(current, copy), R"({"name":"stack","prune":3})");

  // Counters decide: equal counters, other contents, no report.
  current = RingOf({1, 2});
  copy.Assign(current);
  current.items[0] = 9;
  EXPECT_EQ(Report(current, copy), "");
  // With equal counters the copy isn't reassigned either, so it keeps 1 where the ring now has 9.
  EXPECT_EQ(copy.At(0), 1.0);
}

TEST(StatStack, ClientRequests) {
  CHistoryRing current = RingOf({1, 2});
  CHistoryRing copy;
  // Not named in the request: nothing, and the copy stays behind.
  EXPECT_EQ(Report(current, copy, BindExistingOnly, R"({"max":null})"), "");
  EXPECT_EQ(copy.pushed, 0u);
  EXPECT_EQ(Report(current, copy, BindExistingOnly, R"({"min":null})"), R"({"name":"stack","push":[1.0,2.0]})");

  current.Restart();
  EXPECT_EQ(Report(current, copy, BindExistingOnly, R"({"min":{}})"),
            "failure: JSON stack can not request only some elements in min");
  EXPECT_EQ(copy.pushed, current.pushed);  // brought up to date all the same
  JsonValue indexed = Json(R"({"min[0]":null})");
  // The refused request above already moved the copy past the restart, so only the new 3 is
  // reported, as a push and not as a set.
  CHistoryRing later = current;
  later.Push(3);
  EXPECT_TRUE(DiffJsonStatStack(indexed, BindNone, "min", later, copy, kOnePlace).ok);
  EXPECT_EQ(Text(indexed), R"({"min[0]":null,"min":{"tevorax_class":{"name":"stack","push":[3.0]}}})");
}

// A client's list of written numbers, kept from the reports it receives.
class StackClient {
 public:
  // A "set" replaces the whole list and ends the report. Otherwise pop must run before push, or it
  // would remove the entries just added: [1,2,3] with prune 1, pop 1 and push [4] becomes [2,4].
  // The prune and pop counts together must not exceed the list's size, since erasing past its ends
  // is undefined.
  void Apply(const JsonValue& stack) {
    if (stack.HasMember("set")) {
      list_.clear();
      for (const auto& v : stack["set"].GetArray()) list_.push_back(v.GetDouble());
      return;
    }
    if (stack.HasMember("prune")) list_.erase(list_.begin(), list_.begin() + stack["prune"].GetInt());
    if (stack.HasMember("pop")) list_.erase(list_.end() - stack["pop"].GetInt(), list_.end());
    if (stack.HasMember("push"))
      for (const auto& v : stack["push"].GetArray()) list_.push_back(v.GetDouble());
  }
  const std::deque<double>& list() const { return list_; }

 private:
  std::deque<double> list_;
};

// Passes the values through the same number writer as the reports. Raw values would not compare
// equal, because 2.04 is sent as 2.0 and NaN differs even from itself.
std::deque<double> Written(const CHistoryRing& ring) {
  std::deque<double> values;
  for (uint32_t i = 0; i < ring.count; ++i) {
    JsonValue v;
    WriteJsonNumber(v, ring.At(i), kOnePlace);
    values.push_back(v.GetDouble());
  }
  return values;
}

TEST(StatStack, ClientsApplyingEveryReportHoldTheRing) {
  std::mt19937 random(12345);
  // Few distinct values, so that equal neighbours and misaligned matches
  // occur; NaN never matches.
  const double values[] = {1, 2, 3, std::nan(""), 2.04};
  CHistoryRing ring;
  struct Client {
    CHistoryRing copy;
    StackClient list;
  } clients[3];
  for (int step = 0; step < 20000; ++step) {
    const int op = random() % 100;
    if (op < 80) {
      ring.Push(values[random() % 5]);
    } else if (op < 81) {
      ring.Restart();
    } else if (op < 82) {
      // More pushes than the ring has slots, so no earlier entry survives and clients have to cope
      // with a complete turnover.
      for (int i = 0; i < 130; ++i) ring.Push(values[random() % 5]);
    }
    for (int c = 0; c < 3; ++c) {
      // Client 0 asks at every step, client 1 at about half and client 2 at about a third, so
      // their copies lag by different amounts.
      if (random() % (c + 1) != 0) continue;  // clients ask at different rates
      JsonValue report;
      ASSERT_TRUE(DiffJsonStatStack(report, BindNone, "min", ring, clients[c].copy, kOnePlace).ok);
      if (report.HasMember("min")) clients[c].list.Apply(report["min"]["tevorax_class"]);
      ASSERT_EQ(clients[c].list.list(), Written(ring)) << "step " << step << " client " << c;
    }
  }
}

// The same protocol over an undo list: removing the newest entry must move a
// counter, or clients never see the removal.
class UndoListOps {
 public:
  UndoListOps(const UndoRedoStack& current, UndoRedoStack& previous) : current_(current), previous_(previous) {}
  // Unsigned subtraction keeps the distance right when a 32-bit counter wraps: 2 minus 4294967295
  // gives 3.
  uint32_t PushedSince() const { return current_.pushed - previous_.pushed; }
  uint32_t PrunedSince() const { return current_.pruned - previous_.pruned; }
  size_t PreviousCount() const { return previous_.entries.size(); }
  size_t CurrentCount() const { return current_.entries.size(); }
  // The first index is into the previous list and the second into the current one. Only the
  // actions are compared, not the rest of the entries.
  bool Equal(size_t p, size_t c) const {
    return JsonValuesEqual(previous_.entries[p].action, current_.entries[c].action);
  }
  CJsonResult WriteElement(JsonValue& value, size_t c, BindFlags) const {
    value.CopyFrom(current_.entries[c].action, JsonAlloc());
    return {};
  }
  CJsonResult WriteFull(JsonValue& value, BindFlags) const {
    JsonValue set(rapidjson::kArrayType);
    // PushBack takes over the value it is given, so each action is copied to leave the undo list
    // intact.
    for (const auto& entry : current_.entries) set.PushBack(JsonCopy(entry.action), JsonAlloc());
    MakeStackObject(value).AddMember("set", set, JsonAlloc());
    return {};
  }
  void Assign() { previous_ = current_; }

 private:
  // Held by reference, so one ops object sees later changes to the undo list, and Assign writes
  // through to the caller's copy.
  const UndoRedoStack& current_;
  UndoRedoStack& previous_;
};

TEST(UndoListReport, TakingTheNewestEntryOffIsReportedAsPop) {
  UndoRedoStack undo;
  for (int i = 0; i < 3; ++i) undo.Push(std::tm{}, JsonValue(i));
  UndoRedoStack copy = undo;
  undo.PopNewest();
  UndoListOps ops(undo, copy);
  JsonValue report;
  ASSERT_TRUE(DiffJsonStackMember(report, BindNone, "undo", UndoRedoStack::kCapacity, ops).ok);
  EXPECT_EQ(Text(report), R"({"undo":{"tevorax_class":{"name":"stack","pop":1}}})");

  // The previous diff left the copy at [0,1], so only the 9 is new. Without that update the popped
  // entry would be reported again.
  undo.Push(std::tm{}, JsonValue(9));
  JsonValue next;
  DiffJsonStackMember(next, BindNone, "undo", UndoRedoStack::kCapacity, ops);
  EXPECT_EQ(Text(next), R"({"undo":{"tevorax_class":{"name":"stack","push":[9]}}})");
  JsonValue none;
  DiffJsonStackMember(none, BindNone, "undo", UndoRedoStack::kCapacity, ops);
  EXPECT_EQ(Text(none), "{}");
}

}  // namespace
}  // namespace brelvox
