/*
 * Runs an undo stack through pushes, clears and pops, then checks its entries and its two
 * counters. The expected numbers rest on a limit of 30 entries and on a clear that adds 30 to
 * pushed and 1 to pruned, whether the stack held 0 or 3 entries.
 */
#include <gtest/gtest.h>

#include "core/undo_stack.h"
#include "tests/support/json_text.h"

namespace brelvox {
namespace {

std::tm Time(int second) {
  std::tm time{};
  // tm_year counts from 1900, so 125 is 2025; tm_mday counts from 1, so the zeroed value would be
  // no valid day.
  time.tm_year = 125;
  time.tm_mday = 1;
  time.tm_sec = second;
  return time;
}

TEST(UndoRedoStack, BoundsAndCounters) {
  enum Op { kPush, kClear, kPop };
  const struct {
    std::vector<std::pair<Op, int>> ops;  // operation, repeat count
    size_t size;
    uint32_t pushed;
    uint32_t pruned;
  } cases[] = {
      {{{kPush, 30}}, 30, 30, 0},
      {{{kPush, 31}}, 30, 31, 1},
      {{{kPush, 35}}, 30, 35, 5},
      {{{kClear, 1}}, 0, 30, 1},
      {{{kClear, 2}}, 0, 60, 2},
      {{{kPush, 3}, {kClear, 1}, {kPush, 1}}, 1, 34, 1},
      // Taking the newest entry off counts as a change: pushed + 1.
      {{{kPush, 3}, {kPop, 1}}, 2, 4, 0},
      {{{kPush, 1}, {kPop, 2}}, 0, 2, 0},  // a pop on an empty stack changes nothing
  };
  // Sixth case traced: 3 pushes, a clear worth 30 and 1 push make 34 pushed, with only the last
  // entry left.
  for (const auto& c : cases) {
    UndoRedoStack stack;
    int step = 0;
    for (auto [op, count] : c.ops) {
      for (int i = 0; i < count; ++i, ++step) {
        if (op == kPush) stack.Push(Time(step % 60), JsonValue(step));
        if (op == kClear) stack.Clear();
        if (op == kPop) stack.PopNewest();
      }
    }
    EXPECT_EQ(stack.entries.size(), c.size) << "case " << &c - cases;
    EXPECT_EQ(stack.pushed, c.pushed) << "case " << &c - cases;
    EXPECT_EQ(stack.pruned, c.pruned) << "case " << &c - cases;
  }
}

TEST(UndoRedoStack, FullStackDropsTheOldestAndKeepsOrder) {
  UndoRedoStack stack;
  // Values 0 to 30 are one more than fits, so 0 goes and 1 becomes the front.
  for (int i = 0; i < 31; ++i) stack.Push(Time(i % 60), JsonValue(i));
  EXPECT_EQ(stack.entries.front().action.GetInt(), 1);
  EXPECT_EQ(stack.entries.back().action.GetInt(), 30);
  stack.PopNewest();
  EXPECT_EQ(stack.entries.back().action.GetInt(), 29);
}

TEST(UndoRedoStack, EntriesAreDeepCopies) {
  UndoRedoStack stack;
  JsonValue value = test::Json(R"({"set":{"gain":1}})");
  stack.Push(Time(5), value);
  // A shared subtree would show this nested edit, a shared root the SetNull after it.
  value["set"]["gain"].SetInt(2);
  value.SetNull();
  EXPECT_EQ(test::Text(stack.entries[0].action), R"({"set":{"gain":1}})");
  EXPECT_EQ(stack.entries[0].time.tm_sec, 5);

  UndoRedoStack copy = stack;
  stack.entries[0].action.SetNull();
  EXPECT_EQ(test::Text(copy.entries[0].action), R"({"set":{"gain":1}})");
  EXPECT_EQ(copy.pushed, 1u);
}

}  // namespace
}  // namespace brelvox
