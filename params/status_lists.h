// Lists of small records in JSON (the RT+ tags; the same pattern serves
// every record list): an array of element objects in list order, [] for an
// empty list.
//
// Writer: a member named key[i] gets element i alone (an index at or past the
// end fails with "JSON bad index i in a vector of size n"); otherwise the
// whole list. With BindExistingOnly a value the member holds is the template
// of every element: each element starts as a copy of it and only the members
// it names are written (a template that is not an object fails at the first
// element). An element's failure carries [i]; it stops the list unless
// BindContinueOnError, which keeps it as a detail and appends the element.
// Change report: key[i] is refused; the lists differ when their lengths or
// any pair of elements differ, and then the whole current list is written
// with every member of every element and the previous list becomes a copy.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "params/json_record.h"
#include "params/status_records.h"

namespace brelvox {

template <JsonRecord R>
CJsonResult WriteJsonRecordList(JsonValue& target, BindFlags flags, const char* key, const std::vector<R>& list) {
  return WriteJsonMember(target, flags, key, MemberLookup::kIndexed, [&](JsonValue& work, BindFlags f, ptrdiff_t i) {
    return WriteJsonElementList(work, list, f, i, [](JsonValue& element, const R& entry, BindFlags elementFlags) {
      return WriteJsonRecord(element, entry, elementFlags);
    });
  });
}

template <JsonRecord R>
CJsonResult DiffJsonRecordList(JsonValue& target, BindFlags flags, const char* key, const std::vector<R>& current,
                               std::vector<R>& previous) {
  return DiffJsonMember(target, flags, key, MemberLookup::kIndexed, [&](JsonValue& work, BindFlags f) {
    if (current == previous) return CJsonResult();
    previous = current;
    JsonValue array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(current.size()), JsonAlloc());
    CJsonResult result;
    for (const R& entry : current) {
      JsonValue element;
      result.Merge(WriteJsonRecord(element, entry, Without(f, BindExistingOnly)));
      array.PushBack(element, JsonAlloc());
    }
    work.Swap(array);
    return result;
  });
}

template <JsonRecord R>
struct RecordListKind {
  void MakeDifferent(const std::vector<R>& source, std::vector<R>& target) const { AllDifferentVector(source, target); }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, const std::vector<R>& v) const {
    return WriteJsonRecordList(t, f, k, v);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, const std::vector<R>& c, std::vector<R>& p) const {
    return DiffJsonRecordList(t, f, k, c, p);
  }
};

template <class S, JsonRecord R>
constexpr auto Field(const char* key, std::vector<R> S::*member) {
  return FieldRow<S, std::vector<R>, RecordListKind<R>>{key, member, {}};
}

template <>
struct JsonFields<TagEntry> {
  static constexpr auto kList = FieldList(Field("tag", &TagEntry::tag), Field("value", &TagEntry::value));
};

inline CJsonResult WriteJsonTagVector(JsonValue& target, BindFlags flags, const char* key,
                                      const std::vector<TagEntry>& tags) {
  return WriteJsonRecordList(target, flags, key, tags);
}

inline CJsonResult DiffJsonTagVector(JsonValue& target, BindFlags flags, const char* key,
                                     const std::vector<TagEntry>& current, std::vector<TagEntry>& previous) {
  return DiffJsonRecordList(target, flags, key, current, previous);
}

}  // namespace brelvox
