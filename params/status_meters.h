// Hold meters in JSON. A meter is the member key of its record: an object of
// hold, pk (and vu), each a number, an array or a list of numbers, every
// element rounded by the one format of the meter's use. It follows the record
// rules of params/json_record.h; element names key[i] address one element of
// an array or list member in a filtering writer and are refused by change
// reports, as the primitives do. A one-value meter has no element names.
//
// In a field table: Field("gain", &LimiterStatus::gain, NumberFormat{-20, 0, 1}).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "params/json_record.h"
#include "params/status_records.h"

namespace brelvox {

template <class Meter>
concept HoldMeterRecord = requires(const Meter& meter) {
  meter.hold;
  meter.pk;
};

namespace status_detail {

template <class Value>
struct MeterValueKind;
template <>
struct MeterValueKind<double> {
  using type = NumberKind;
};
template <size_t N>
struct MeterValueKind<std::array<double, N>> {
  using type = NumberArrayKind<N>;
};
template <>
struct MeterValueKind<std::vector<double>> {
  using type = NumberListKind;
};

// op(key, member, kind) for hold, pk and vu in this order while it returns
// true; kind binds the member's values with the format.
template <class Meter, class Op>
void ForEachMeterMember(const NumberFormat& format, Op&& op) {
  using Kind = typename MeterValueKind<decltype(Meter::hold)>::type;
  const Kind kind{format};
  if (!op("hold", &Meter::hold, kind) || !op("pk", &Meter::pk, kind)) return;
  if constexpr (requires { &Meter::vu; }) op("vu", &Meter::vu, kind);
}

// The value step of a meter's member: the container check, the members in
// order (as a record's), an object left empty becomes null.
template <class Meter, class Member>
CJsonResult MeterObject(JsonValue& object, BindFlags flags, const NumberFormat& format, Member&& member) {
  if (!OpenContainer(object, flags)) return NotAnObjectContainer(object);
  CJsonResult result;
  ForEachMeterMember<Meter>(format, [&](const char* key, auto field, const auto& kind) {
    return record_detail::Fold(result, member(key, field, kind, flags), flags);
  });
  if (result.ok && object.ObjectEmpty()) object.SetNull();
  return result;
}

}  // namespace status_detail

template <HoldMeterRecord Meter>
CJsonResult WriteJsonHoldMeter(JsonValue& parent, BindFlags flags, const char* key, const Meter& meter,
                               const NumberFormat& format) {
  return WriteJsonMember(parent, flags, key, MemberLookup::kExact, [&](JsonValue& object, BindFlags f, ptrdiff_t) {
    return status_detail::MeterObject<Meter>(object, f, format,
                                             [&](const char* k, auto field, const auto& kind, BindFlags mf) {
                                               return kind.Write(object, mf, k, meter.*field);
                                             });
  });
}

template <HoldMeterRecord Meter>
CJsonResult DiffJsonHoldMeter(JsonValue& parent, BindFlags flags, const char* key, const Meter& current,
                              Meter& previous, const NumberFormat& format) {
  return DiffJsonMember(parent, flags, key, MemberLookup::kExact, [&](JsonValue& object, BindFlags f) {
    return status_detail::MeterObject<Meter>(object, f, format,
                                             [&](const char* k, auto field, const auto& kind, BindFlags mf) {
                                               return kind.Diff(object, mf, k, current.*field, previous.*field);
                                             });
  });
}

template <HoldMeterRecord Meter>
struct HoldMeterKind {
  NumberFormat format;
  void MakeDifferent(const Meter& source, Meter& target) const {
    status_detail::ForEachMeterMember<Meter>(format, [&](const char*, auto field, const auto& kind) {
      kind.MakeDifferent(source.*field, target.*field);
      return true;
    });
  }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, const Meter& v) const {
    return WriteJsonHoldMeter(t, f, k, v, format);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, const Meter& c, Meter& p) const {
    return DiffJsonHoldMeter(t, f, k, c, p, format);
  }
};

// The row of a meter member with the format of its use.
template <class S, HoldMeterRecord Meter>
constexpr auto Field(const char* key, Meter S::*member, NumberFormat format) {
  return FieldRow<S, Meter, HoldMeterKind<Meter>>{key, member, HoldMeterKind<Meter>{format}};
}

}  // namespace brelvox
