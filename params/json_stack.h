// History stacks in JSON: the statistics rings and the undo and redo lists
// travel as stack objects. The full form replaces what a client holds:
//   {"tevorax_class":{"name":"stack","set":[oldest, ..., newest]}}
// the incremental form turns the client's list into the current one when
// applied in this order: drop prune values at the front, pop at the back,
// append push:
//   {"tevorax_class":{"name":"stack","prune":1,"pop":1,"push":[...]}}
// (each of prune, pop, push only when not empty). A change report chooses the
// form from the counters of the stack against the reader's copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/log.h"
#include "params/json_member.h"
#include "params/json_primitives.h"
#include "params/statistics.h"

namespace brelvox {

// The whole ring as the full form (values by the number rule of the range).
// With BindExistingOnly a member named key must be null (or absent: then
// nothing is written); any other value fails with StackRequestRefused.
// key[i] is not this member.
CJsonResult WriteJsonStatStack(JsonValue& target, BindFlags flags, const char* key, const CHistoryRing& ring,
                               const NumberRange& range);

// The change report of a ring against the reader's copy, which it brings up to
// date: nothing when neither counter moved since the copy (contents are not
// compared), the full form when 120 or more values were pushed since (a
// restart counts 120), else the incremental form. A full form due while a
// BindExistingOnly request holds the member with a value fails with
// StackRequestRefused; the copy is brought up to date all the same.
CJsonResult DiffJsonStatStack(JsonValue& target, BindFlags flags, const char* key, const CHistoryRing& current,
                              CHistoryRing& previous, const NumberRange& range);

// "JSON stack can not request only some elements".
CJsonResult StackRequestRefused();

// Makes value the object {"tevorax_class":{"name":"stack"}} and returns the
// inner object, to which the caller adds set, or prune, pop and push.
JsonValue& MakeStackObject(JsonValue& value);

// Building blocks for stacks of other elements (the undo and redo lists).

// The member write of a whole stack: writeFull (JsonValue& value, BindFlags)
// fills a null value with the full form.
template <class WriteFull>
CJsonResult WriteJsonStackMember(JsonValue& target, BindFlags flags, const char* key, WriteFull&& writeFull) {
  return WriteJsonMember(target, flags, key, MemberLookup::kExact,
                         [&](JsonValue& prepared, BindFlags f, ptrdiff_t) {
                           return prepared.IsNull() ? writeFull(prepared, f) : StackRequestRefused();
                         });
}

// The change report of a stack of any element. Ops has:
//   uint32_t PushedSince() const, PrunedSince() const;   // counter differences
//   size_t PreviousCount() const, CurrentCount() const;
//   bool Equal(size_t previousIndex, size_t currentIndex) const;
//   CJsonResult WriteElement(JsonValue& value, size_t currentIndex, BindFlags) const;
//   CJsonResult WriteFull(JsonValue& value, BindFlags) const;  // fills a null value
//   void Assign();                                             // previous = current
// fullAt is the counter difference from which the full form is sent (the
// capacity: 120 for rings, 30 for undo lists).
template <class Ops>
CJsonResult DiffJsonStackMember(JsonValue& target, BindFlags flags, const char* key, uint32_t fullAt, Ops& ops) {
  return DiffJsonMember(target, flags, key, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags f) {
    const uint32_t pushed = ops.PushedSince();
    const uint32_t pruned = ops.PrunedSince();
    if (pushed == 0 && pruned == 0) return CJsonResult();
    if (pushed >= fullAt) {
      CJsonResult result = prepared.IsNull() ? ops.WriteFull(prepared, f) : StackRequestRefused();
      ops.Assign();
      return result;
    }
    const size_t previousCount = ops.PreviousCount();
    const size_t currentCount = ops.CurrentCount();
    // The client's front values up to the first one equal to the current
    // front go; the run that matches stays; what follows it is popped and
    // the rest of the current list pushed.
    size_t prune = 0;
    if (pruned != 0) {
      prune = previousCount;
      for (size_t i = 0; currentCount != 0 && i < previousCount; ++i) {
        if (ops.Equal(i, 0)) {
          prune = i;
          break;
        }
      }
    }
    size_t matched = 0;
    while (prune + matched < previousCount && matched < currentCount && ops.Equal(prune + matched, matched))
      ++matched;
    const size_t pop = previousCount - prune - matched;
    if (prune != 0 || pop != 0 || matched < currentCount) {
      JsonValue& stack = MakeStackObject(prepared);
      if (prune != 0) stack.AddMember("prune", JsonValue(static_cast<uint64_t>(prune)), JsonAlloc());
      if (pop != 0) stack.AddMember("pop", JsonValue(static_cast<uint64_t>(pop)), JsonAlloc());
      if (matched < currentCount) {
        JsonValue push(rapidjson::kArrayType);
        push.Reserve(static_cast<rapidjson::SizeType>(currentCount - matched), JsonAlloc());
        for (size_t i = matched; i < currentCount; ++i) {
          JsonValue element;
          if (!ops.WriteElement(element, i, f).ok) BVX_LOG(kWarn) << "JSON stack : Internal error converting to element";
          push.PushBack(element, JsonAlloc());
        }
        stack.AddMember("push", push, JsonAlloc());
      }
    }
    ops.Assign();
    return CJsonResult();
  });
}

}  // namespace brelvox
