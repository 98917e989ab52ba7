#include "params/json_stack.h"

namespace brelvox {

CJsonResult StackRequestRefused() {
  CJsonResult result(false);
  result.message << "JSON stack can not request only some elements";
  return result;
}

JsonValue& MakeStackObject(JsonValue& value) {
  JsonValue inner(rapidjson::kObjectType);
  inner.AddMember("name", "stack", JsonAlloc());
  value.SetObject();
  value.AddMember("tevorax_class", inner, JsonAlloc());
  return value.MemberBegin()->value;
}

namespace {

// The full form of a ring: set holds every live value, oldest first.
CJsonResult WriteRingSet(JsonValue& value, const CHistoryRing& ring, const NumberRange& range) {
  JsonValue set(rapidjson::kArrayType);
  set.Reserve(ring.count, JsonAlloc());
  {
    JsonNumberRun run;
    for (uint32_t i = 0; i < ring.count; ++i) {
      JsonValue element(RoundJsonNumber(ring.At(i), range));
      set.PushBack(element, JsonAlloc());
    }
  }
  MakeStackObject(value).AddMember("set", set, JsonAlloc());
  return CJsonResult();
}

class RingStackOps {
 public:
  RingStackOps(const CHistoryRing& current, CHistoryRing& previous, const NumberRange& range)
      : current_(current), previous_(previous), range_(range) {}

  uint32_t PushedSince() const { return current_.PushedSince(previous_); }
  uint32_t PrunedSince() const { return current_.PrunedSince(previous_); }
  size_t PreviousCount() const { return previous_.count; }
  size_t CurrentCount() const { return current_.count; }
  bool Equal(size_t p, size_t c) const {
    return previous_.At(static_cast<uint32_t>(p)) == current_.At(static_cast<uint32_t>(c));
  }
  CJsonResult WriteElement(JsonValue& value, size_t c, BindFlags) const {
    return WriteJsonNumber(value, current_.At(static_cast<uint32_t>(c)), range_);
  }
  CJsonResult WriteFull(JsonValue& value, BindFlags) const { return WriteRingSet(value, current_, range_); }
  void Assign() { previous_.Assign(current_); }

 private:
  const CHistoryRing& current_;
  CHistoryRing& previous_;
  const NumberRange& range_;
};

}  // namespace

CJsonResult WriteJsonStatStack(JsonValue& target, BindFlags flags, const char* key, const CHistoryRing& ring,
                               const NumberRange& range) {
  return WriteJsonStackMember(target, flags, key,
                              [&](JsonValue& value, BindFlags) { return WriteRingSet(value, ring, range); });
}

CJsonResult DiffJsonStatStack(JsonValue& target, BindFlags flags, const char* key, const CHistoryRing& current,
                              CHistoryRing& previous, const NumberRange& range) {
  RingStackOps ops(current, previous, range);
  return DiffJsonStackMember(target, flags, key, CHistoryRing::kSize, ops);
}

}  // namespace brelvox
