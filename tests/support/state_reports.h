// A client of the processor state document as a test sees it: a copy that
// applies every report (objects merged member by member, arrays and other
// values replaced, stack objects applied as prune, pop, push or set), and a
// seeded random change of a state.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>

#include "params/state_document.h"
#include "tests/support/dates.h"
#include "tests/support/json_text.h"

namespace brelvox::test {

inline std::tm ReportDate(int year, int month, int day, int hour, int minute) {
  return CalendarTime(year, month, day, hour, minute, 0);
}

// The object test comes first because RapidJSON's HasMember may be called on objects only.
inline bool IsStackReport(const JsonValue& v) { return v.IsObject() && v.HasMember("tevorax_class"); }

void ApplyReport(JsonValue& copy, const JsonValue& report);

// prune counts items off the front of the held set, pop counts them off its back, and push adds
// behind what is left. With a set of [1,2,3,4], prune 1, pop 1 and push [9], the loop keeps
// indexes 1 and 2 and the result is [2,3,9].
inline void ApplyStackReport(JsonValue& copy, const JsonValue& report) {
  const JsonValue& ops = report["tevorax_class"];
  // A report with "set" holds a full stack, so it replaces whatever the copy had, even a value
  // that is no stack yet.
  if (ops.HasMember("set")) {
    copy.CopyFrom(report, JsonAlloc());
    return;
  }
  // Without "set" the operations are relative to a stack the copy already holds. A failed ASSERT
  // leaves only this function, so the caller goes on with the next member.
  ASSERT_TRUE(IsStackReport(copy)) << Text(report);
  JsonValue& set = copy["tevorax_class"]["set"];
  JsonValue kept(rapidjson::kArrayType);
  const size_t prune = ops.HasMember("prune") ? ops["prune"].GetUint64() : 0;
  const size_t pop = ops.HasMember("pop") ? ops["pop"].GetUint64() : 0;
  // The sizes are unsigned: a pop larger than the set would wrap the bound of the loop below to a
  // huge index. A sum equal to the size is allowed and keeps nothing.
  ASSERT_LE(prune + pop, set.Size());
  for (size_t i = prune; i < set.Size() - pop; ++i) kept.PushBack(JsonValue(set[i], JsonAlloc()), JsonAlloc());
  if (ops.HasMember("push"))
    for (const JsonValue& v : ops["push"].GetArray()) kept.PushBack(JsonValue(v, JsonAlloc()), JsonAlloc());
  set.Swap(kept);
}

// Members the report does not name stay: {"a":1,"b":{"c":2}} with the report {"b":{"d":3}} becomes
// {"a":1,"b":{"c":2,"d":3}}. The stack test must precede the merge, since a stack report is an
// object too and its operations would otherwise be merged in as data.
inline void ApplyReport(JsonValue& copy, const JsonValue& report) {
  if (IsStackReport(report)) return ApplyStackReport(copy, report);
  if (!report.IsObject() || !copy.IsObject()) {
    copy.CopyFrom(report, JsonAlloc());
    return;
  }
  for (auto it = report.MemberBegin(); it != report.MemberEnd(); ++it) {
    auto found = copy.FindMember(it->name);
    if (found == copy.MemberEnd())
      copy.AddMember(JsonValue(it->name, JsonAlloc()), JsonValue(it->value, JsonAlloc()), JsonAlloc());
    else
      ApplyReport(found->value, it->value);
  }
}

// The compact text of the whole document of state.
inline std::string WholeDocument(const CProcessorState& state) {
  JsonValue out;
  EXPECT_TRUE(WriteJsonProcessorState(out, state, BindNone).ok);
  return Text(out);
}

// One random change: settings, preset values, tags, undo pushes, status,
// lists growing and shrinking, ring pushes, the history unit, filters and name.
inline void ChangeStateAtRandom(CProcessorState& s, std::mt19937& rng, int step) {
  // Gives 0 to n-1, so n must be positive.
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
      // An empty list grows whatever was drawn, so pop_back never meets an empty vector.
      if (pick(2) && !s.presetinfo.tags.empty())
        s.presetinfo.tags.pop_back();
      else
        s.presetinfo.tags.push_back("t" + std::to_string(step));
      break;
    case 3:
      // Counting down to 0 inclusive makes 1 to 12 pushes, never none.
      for (int i = pick(12); i >= 0; --i)
        s.undoredo.PushUndo(ReportDate(2024, 5, 1, 10, step % 60), Json("{\"step\":" + std::to_string(step) + "}"));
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
      // The resize above may have left the list empty, so the first element is tested for.
      if (!s.presetlist.empty()) s.presetlist[0].onair = ReportDate(2024, 6, 1, 0, step % 60);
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
      // The setting and the three history fields get the same unit, and only then do the six rings
      // restart their counters.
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

}  // namespace brelvox::test
