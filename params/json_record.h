// Declarative binding of structures to JSON objects.
//
// A structure is bound by one field table; its writer, reader and change
// report all follow from it, so the three treat exactly the same members in
// exactly the same order. Declare the table by specialising JsonFields:
//
//   struct Gate {
//     bool on = false;
//     double level = 0;
//     std::array<double, 2> pair{};
//     int32_t mode = 0;
//     std::string name;
//     Inner inner;                  // a structure with a table of its own
//   };
//
//   inline constexpr NumberRange kLevel{-100, 0, 1};          // [min, max], decimals
//   inline constexpr EnumText kModeTexts[] = {{"Off", "off"}, {"Gain", "gain"}};
//   inline constexpr EnumTexts kMode{"gate_mode", kModeTexts};
//
//   template <>
//   struct JsonFields<Gate> {
//     static constexpr auto kList = FieldList(
//         Field("on", &Gate::on),
//         Field("level", &Gate::level, kLevel),
//         Field("pair", &Gate::pair, kLevel),
//         Field("mode", &Gate::mode, kMode).Storage(),       // storage group
//         Field("name", &Gate::name),
//         Field("inner", &Gate::inner));
//   };
//
// Then WriteJsonRecord / ReadJsonRecord / DiffJsonRecord bind a Gate to a
// JSON object value, and the ...RecordMember forms bind it as the member key
// of a container object (as a field of an enclosing table does). Keep the
// named entry points of the system as one-line wrappers:
//
//   CJsonResult WriteJsonGateParams(JsonValue& v, const Gate& g, BindFlags f) {
//     return WriteJsonRecord(v, g, f);
//   }
//
// Field(key, member [, descriptor]) picks the kind from the member's type:
//
//   bool                         BoolKind          true / false
//   double + NumberRange         NumberKind        rounded number
//   int32_t + IntRange           IntKind           integer
//   int32_t + EnumTexts          EnumKind          enumeration as text
//   std::string [+ TextPattern]  TextKind          string (pattern: readers only)
//   std::array<double, N> + NumberRange            NumberArrayKind<N>, key[i] addressing
//   std::array<bool, N>          BoolArrayKind<N>  key[i] addressing
//   std::vector<std::string>     TextListKind      key[i] addressing
//   std::vector<double> + NumberRange              NumberListKind (written and reported only)
//   JsonValue                    RawKind           free-form JSON (BindMergeRaw)
//   a structure with JsonFields  RecordKind<R>     nested object
//   any M + a kind object        that kind         e.g. Field("count", &S::count, SizeKind{})
//
// A kind is any type with
//   CJsonResult Write(JsonValue& target, BindFlags, const char* key, const M& value) const;
//   CJsonResult Diff(JsonValue& target, BindFlags, const char* key, const M& current, M& previous) const;
// and optionally
//   CJsonResult Read(const JsonValue& object, BindFlags, const char* key, M& field) const;
// (a kind without Read is skipped by readers: status values). Build a custom
// kind from the primitives of params/json_primitives.h, or from the member
// frames of params/json_member.h around a value step of its own.
//
// Keys are constant program text: the written members refer to them.
//
// The rules the record operations follow, for every structure:
// - Writer (value step): null becomes an object and BindExistingOnly is
//   cleared for the members; a value that is neither null nor an object
//   fails with "Invalid JSON syntax: waiting for an object but has ..." and
//   nothing is written. Members are written in table order; storage-group
//   members only with BindStorageMembers. The first failure stops the writer
//   (members already written stay); under BindContinueOnError a failure
//   becomes a detail and the next member is written. An object left without
//   members becomes null (so that an enclosing BindExistingOnly write drops it).
// - Reader (value step): null succeeds and changes nothing; a value that is
//   not an object fails with " JSON is not an object but ..."; fields read
//   before a failure keep their new values. With BindMergeFailuresOnly a
//   storage member's result is merged only when it failed.
// - Change report (value step): as the writer; only members whose current
//   value differs from previous are written, and previous takes the current
//   values of the members it reports, so an immediate second report is null.
// - Failures carry the path of member keys and [i] indexes, innermost first;
//   every level adds its own key. The record operations add no key for the
//   structure itself: the ...RecordMember forms and the enclosing tables do.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "params/json_member.h"
#include "params/json_primitives.h"

namespace brelvox {

enum class BindGroup : uint8_t { kAlways, kStorage };

// Specialise for each bound structure S with
//   static constexpr auto kList = FieldList(Field(...), ...);
template <class S>
struct JsonFields;

template <class S>
concept JsonRecord = requires { JsonFields<S>::kList; };

template <class K, class M>
concept FieldKind = requires(const K& kind, JsonValue& target, BindFlags flags, const char* key, const M& current,
                             M& previous) {
  { kind.Write(target, flags, key, current) } -> std::same_as<CJsonResult>;
  { kind.Diff(target, flags, key, current, previous) } -> std::same_as<CJsonResult>;
};

template <class K, class M>
concept ReadableFieldKind = requires(const K& kind, const JsonValue& object, BindFlags flags, const char* key,
                                     M& field) {
  { kind.Read(object, flags, key, field) } -> std::same_as<CJsonResult>;
};

// One row of a field table.
template <class S, class M, class Kind>
struct FieldRow {
  const char* key;
  M S::*member;
  Kind kind;
  BindGroup group = BindGroup::kAlways;

  // The same row in the storage group.
  constexpr FieldRow Storage() const {
    FieldRow row = *this;
    row.group = BindGroup::kStorage;
    return row;
  }
  bool Bound(BindFlags flags) const { return group == BindGroup::kAlways || Has(flags, BindStorageMembers); }
};

template <class... Rows>
constexpr std::tuple<Rows...> FieldList(Rows... rows) {
  return std::tuple<Rows...>(rows...);
}

// --- all-different copies ----------------------------------------------------------
//
// A client's first change report runs against a copy that differs from the
// current structure in every field (MakeAllDifferentRecord), with
// BindReportAll. Each kind knows how to make its value differ:
//   bool: negated; double: + 1; integer: + 1, wrapping; enumeration: the last
//   value for the first, else the first; text: "!" appended; fixed arrays:
//   element by element; vectors: an empty source gives exactly one element
//   (the target's first, or a default one), a non-empty source an empty vector.
// A kind without MakeDifferent (free-form JSON) is left to the caller.

// target = source + "!".
void MakeAllDifferentHelper(const std::string& source, std::string& target);

inline int32_t AllDifferentInt(int32_t source) {
  return static_cast<int32_t>(static_cast<uint32_t>(source) + 1u);
}

template <class T>
void AllDifferentVector(const std::vector<T>& source, std::vector<T>& target) {
  if (source.empty())
    target.resize(1);
  else
    target.clear();
}

// --- the kinds -----------------------------------------------------------------

struct BoolKind {
  void MakeDifferent(bool source, bool& target) const { target = !source; }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, bool v) const { return WriteJsonBool(t, f, k, v); }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, bool& v) const { return ReadJsonBool(o, f, k, v); }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, bool c, bool& p) const {
    return DiffJsonBool(t, f, k, c, p);
  }
};

struct NumberKind {
  NumberRange range;
  void MakeDifferent(double source, double& target) const { target = source + 1.0; }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, double v) const {
    return WriteJsonDouble(t, f, k, v, range);
  }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, double& v) const {
    return ReadJsonDouble(o, f, k, v, range);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, double c, double& p) const {
    return DiffJsonDouble(t, f, k, c, p, range);
  }
};

struct IntKind {
  IntRange range;
  void MakeDifferent(int32_t source, int32_t& target) const { target = AllDifferentInt(source); }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, int32_t v) const { return WriteJsonInt(t, f, k, v); }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, int32_t& v) const {
    return ReadJsonInt(o, f, k, v, range);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, int32_t c, int32_t& p) const {
    return DiffJsonInt(t, f, k, c, p);
  }
};

// A 32-bit count; clients cannot set it.
struct SizeKind {
  void MakeDifferent(int32_t source, int32_t& target) const { target = AllDifferentInt(source); }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, int32_t v) const { return WriteJsonSize(t, f, k, v); }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, int32_t c, int32_t& p) const {
    return DiffJsonSize(t, f, k, c, p);
  }
};

struct EnumKind {
  const EnumTexts* texts;
  // The last value for the first one, the first value for any other.
  void MakeDifferent(int32_t source, int32_t& target) const {
    target = source == 0 ? static_cast<int32_t>(texts->values.size()) - 1 : 0;
  }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, int32_t v) const {
    return WriteJsonEnum(t, f, k, v, *texts);
  }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, int32_t& v) const {
    return ReadJsonEnum(o, f, k, v, *texts);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, int32_t c, int32_t& p) const {
    return DiffJsonEnum(t, f, k, c, p, *texts);
  }
};

struct TextKind {
  const TextPattern* pattern = nullptr;
  void MakeDifferent(const std::string& source, std::string& target) const { MakeAllDifferentHelper(source, target); }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, const std::string& v) const {
    return WriteJsonString(t, f, k, v);
  }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, std::string& v) const {
    return pattern ? ReadJsonString(o, f, k, v, *pattern) : ReadJsonString(o, f, k, v);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, const std::string& c, std::string& p) const {
    return DiffJsonString(t, f, k, c, p);
  }
};

template <size_t N>
struct NumberArrayKind {
  NumberRange range;
  void MakeDifferent(const std::array<double, N>& source, std::array<double, N>& target) const {
    for (size_t i = 0; i < N; ++i) target[i] = source[i] + 1.0;
  }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, const std::array<double, N>& v) const {
    return WriteJsonNumberArray(t, f, k, v, range);
  }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, std::array<double, N>& v) const {
    return ReadJsonNumberArray(o, f, k, v, range);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, const std::array<double, N>& c,
                   std::array<double, N>& p) const {
    return DiffJsonNumberArray(t, f, k, c, p, range);
  }
};

template <size_t N>
struct BoolArrayKind {
  void MakeDifferent(const std::array<bool, N>& source, std::array<bool, N>& target) const {
    for (size_t i = 0; i < N; ++i) target[i] = !source[i];
  }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, const std::array<bool, N>& v) const {
    return WriteJsonBoolArray(t, f, k, v);
  }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, std::array<bool, N>& v) const {
    return ReadJsonBoolArray(o, f, k, v);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, const std::array<bool, N>& c,
                   std::array<bool, N>& p) const {
    return DiffJsonBoolArray(t, f, k, c, p);
  }
};

struct TextListKind {
  using List = std::vector<std::string>;
  void MakeDifferent(const List& source, List& target) const { AllDifferentVector(source, target); }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, const List& v) const {
    return WriteJsonStringVector(t, f, k, v);
  }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, List& v) const {
    return ReadJsonStringVector(o, f, k, v);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, const List& c, List& p) const {
    return DiffJsonStringVector(t, f, k, c, p);
  }
};

struct NumberListKind {
  NumberRange range;
  void MakeDifferent(const std::vector<double>& source, std::vector<double>& target) const {
    AllDifferentVector(source, target);
  }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, const std::vector<double>& v) const {
    return WriteJsonDoubleVector(t, f, k, v, range);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, const std::vector<double>& c,
                   std::vector<double>& p) const {
    return DiffJsonDoubleVector(t, f, k, c, p, range);
  }
};

struct RawKind {
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, const JsonValue& v) const {
    return WriteJsonAccountExtra(t, f, k, v);
  }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, JsonValue& v) const {
    return ReadJsonAccountsStorage(o, f, k, v);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, const JsonValue& c, JsonValue& p) const {
    return DiffJsonRawMember(t, f, k, c, p);
  }
};

// --- the record operations --------------------------------------------------------

namespace record_detail {

// Folds one member's result into the structure's; false stops the structure.
inline bool Fold(CJsonResult& result, CJsonResult member, BindFlags flags) {
  result.Merge(std::move(member));
  if (!result.ok && Has(flags, BindContinueOnError)) result.KeepFailureAsDetail();
  return result.ok;
}

template <class S, class Visit>
void ForEachField(Visit&& visit) {
  std::apply([&](const auto&... row) { (void)(visit(row) && ...); }, JsonFields<S>::kList);
}

inline CJsonResult NotAnObjectValue(const JsonValue& value) {
  CJsonResult result(false);
  result.message << " JSON is not an object but " << DescribeJsonValue(value);
  return result;
}

// Writer and change report: the container check, one call per bound row,
// and an object left without members becomes null.
template <class S, class Member>
CJsonResult WriteRecordRows(JsonValue& value, BindFlags flags, Member&& member) {
  if (!OpenContainer(value, flags)) return NotAnObjectContainer(value);
  CJsonResult result;
  ForEachField<S>([&](const auto& row) { return !row.Bound(flags) || Fold(result, member(row, flags), flags); });
  if (result.ok && value.ObjectEmpty()) value.SetNull();
  return result;
}

}  // namespace record_detail

template <JsonRecord S>
CJsonResult WriteJsonRecord(JsonValue& value, const S& record, BindFlags flags) {
  return record_detail::WriteRecordRows<S>(value, flags, [&](const auto& row, BindFlags f) {
    return row.kind.Write(value, f, row.key, record.*row.member);
  });
}

template <JsonRecord S>
CJsonResult ReadJsonRecord(const JsonValue& value, S& record, BindFlags flags) {
  if (value.IsNull()) return {};
  if (!value.IsObject()) return record_detail::NotAnObjectValue(value);
  CJsonResult result;
  record_detail::ForEachField<S>([&](const auto& row) {
    using Member = std::remove_cvref_t<decltype(record.*row.member)>;
    if constexpr (ReadableFieldKind<decltype(row.kind), Member>) {
      if (!row.Bound(flags)) return true;
      CJsonResult member = row.kind.Read(value, flags, row.key, record.*row.member);
      if (member.ok && row.group == BindGroup::kStorage && Has(flags, BindMergeFailuresOnly)) return true;
      return record_detail::Fold(result, std::move(member), flags);
    } else {
      return true;
    }
  });
  return result;
}

template <JsonRecord S>
void MakeAllDifferentRecord(const S& source, S& target) {
  record_detail::ForEachField<S>([&](const auto& row) {
    if constexpr (requires { row.kind.MakeDifferent(source.*row.member, target.*row.member); })
      row.kind.MakeDifferent(source.*row.member, target.*row.member);
    return true;
  });
}

template <JsonRecord S>
CJsonResult DiffJsonRecord(JsonValue& value, const S& current, S& previous, BindFlags flags) {
  return record_detail::WriteRecordRows<S>(value, flags, [&](const auto& row, BindFlags f) {
    return row.kind.Diff(value, f, row.key, current.*row.member, previous.*row.member);
  });
}

// The structure as the member key of a container object (member procedures
// of params/json_member.h, exact member name).
template <JsonRecord S>
CJsonResult WriteJsonRecordMember(JsonValue& target, BindFlags flags, const char* key, const S& record) {
  return WriteJsonMember(target, flags, key, MemberLookup::kExact,
                         [&](JsonValue& prepared, BindFlags f, ptrdiff_t) { return WriteJsonRecord(prepared, record, f); });
}

template <JsonRecord S>
CJsonResult ReadJsonRecordMember(const JsonValue& object, BindFlags flags, const char* key, S& record) {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact,
                        [&](const JsonValue& value, ptrdiff_t) { return ReadJsonRecord(value, record, flags); });
}

template <JsonRecord S>
CJsonResult DiffJsonRecordMember(JsonValue& target, BindFlags flags, const char* key, const S& current,
                                 S& previous) {
  return DiffJsonMember(target, flags, key, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags f) {
    return DiffJsonRecord(prepared, current, previous, f);
  });
}

template <JsonRecord R>
struct RecordKind {
  void MakeDifferent(const R& source, R& target) const { MakeAllDifferentRecord(source, target); }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, const R& v) const {
    return WriteJsonRecordMember(t, f, k, v);
  }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, R& v) const {
    return ReadJsonRecordMember(o, f, k, v);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, const R& c, R& p) const {
    return DiffJsonRecordMember(t, f, k, c, p);
  }
};

// --- the rows ------------------------------------------------------------------------

template <class S>
constexpr auto Field(const char* key, bool S::*member) {
  return FieldRow<S, bool, BoolKind>{key, member, {}};
}
template <class S>
constexpr auto Field(const char* key, double S::*member, NumberRange range) {
  return FieldRow<S, double, NumberKind>{key, member, NumberKind{range}};
}
template <class S>
constexpr auto Field(const char* key, int32_t S::*member, IntRange range) {
  return FieldRow<S, int32_t, IntKind>{key, member, IntKind{range}};
}
template <class S>
constexpr auto Field(const char* key, int32_t S::*member, const EnumTexts& texts) {
  return FieldRow<S, int32_t, EnumKind>{key, member, EnumKind{&texts}};
}
template <class S>
constexpr auto Field(const char* key, std::string S::*member) {
  return FieldRow<S, std::string, TextKind>{key, member, {}};
}
template <class S>
constexpr auto Field(const char* key, std::string S::*member, const TextPattern& pattern) {
  return FieldRow<S, std::string, TextKind>{key, member, TextKind{&pattern}};
}
template <class S, size_t N>
constexpr auto Field(const char* key, std::array<double, N> S::*member, NumberRange range) {
  return FieldRow<S, std::array<double, N>, NumberArrayKind<N>>{key, member, NumberArrayKind<N>{range}};
}
template <class S, size_t N>
constexpr auto Field(const char* key, std::array<bool, N> S::*member) {
  return FieldRow<S, std::array<bool, N>, BoolArrayKind<N>>{key, member, {}};
}
template <class S>
constexpr auto Field(const char* key, std::vector<std::string> S::*member) {
  return FieldRow<S, std::vector<std::string>, TextListKind>{key, member, {}};
}
template <class S>
constexpr auto Field(const char* key, std::vector<double> S::*member, NumberRange range) {
  return FieldRow<S, std::vector<double>, NumberListKind>{key, member, NumberListKind{range}};
}
template <class S>
constexpr auto Field(const char* key, JsonValue S::*member) {
  return FieldRow<S, JsonValue, RawKind>{key, member, {}};
}
template <class S, JsonRecord R>
constexpr auto Field(const char* key, R S::*member) {
  return FieldRow<S, R, RecordKind<R>>{key, member, {}};
}
template <class S, class M, class Kind>
  requires FieldKind<Kind, M>
constexpr auto Field(const char* key, M S::*member, Kind kind) {
  return FieldRow<S, M, Kind>{key, member, kind};
}

}  // namespace brelvox
