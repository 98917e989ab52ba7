#include "core/json_shape.h"

#include <cstddef>
#include <string_view>

#include "core/json_lookup.h"

namespace brelvox {

namespace {

std::string_view NameOf(const JsonValue& name) { return {name.GetString(), name.GetStringLength()}; }

// The member of shape that name stands for (null when shape has none, or is
// no object); found also when that member is an empty list. An element
// index names only a list: the readers look other members up by their
// whole name.
const JsonValue* ShapeMember(const JsonValue* shape, std::string_view name, bool& found) {
  found = false;
  if (shape == nullptr || !shape->IsObject()) return nullptr;
  for (auto it = shape->MemberBegin(); it != shape->MemberEnd(); ++it)
    if (NameOf(it->name) == name) {
      found = true;
      return &it->value;
    }
  const size_t bracket = name.find('[');
  if (bracket == std::string_view::npos || bracket == 0) return nullptr;
  const std::string key(name.substr(0, bracket));
  ptrdiff_t index = -1;
  if (!ScanIndexedName(name, key, index)) return nullptr;
  auto base = shape->FindMember(key.c_str());
  if (base == shape->MemberEnd() || !base->value.IsArray()) return nullptr;
  found = true;
  return base->value.Empty() ? nullptr : &base->value[0];
}

// The object a member's value is compared with: an object as it is, a list
// by its first element.
const JsonValue* ObjectShape(const JsonValue* shape) {
  while (shape != nullptr && shape->IsArray()) shape = shape->Empty() ? nullptr : &(*shape)[0];
  return shape != nullptr && shape->IsObject() ? shape : nullptr;
}

class Visitor {
 public:
  explicit Visitor(const std::function<bool(const JsonPath&)>& visit) : visit_(visit) {}

  // False once visit asked to stop.
  bool Object(const JsonValue& value, const JsonValue* shape) {
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      path_.emplace_back(NameOf(it->name));
      bool found = false;
      const JsonValue* member = ShapeMember(shape, NameOf(it->name), found);
      if (!found) {
        if (!visit_(path_)) return false;
      } else if (const JsonValue* object = ObjectShape(member)) {
        if (!Inside(it->value, object)) return false;
      }
      path_.pop_back();
    }
    return true;
  }

 private:
  bool Inside(const JsonValue& value, const JsonValue* shape) {
    if (value.IsObject()) return Object(value, shape);
    if (!value.IsArray()) return true;
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      if (!value[i].IsObject()) continue;
      path_.push_back("[" + std::to_string(i) + "]");
      if (!Object(value[i], shape)) return false;
      path_.pop_back();
    }
    return true;
  }

  const std::function<bool(const JsonPath&)>& visit_;
  JsonPath path_;
};

}  // namespace

std::string JsonPathText(const JsonPath& path) {
  std::string text;
  for (const std::string& component : path) {
    if (!text.empty() && (component.empty() || component.front() != '[')) text += '.';
    text += component;
  }
  return text;
}

bool ShapeHasPath(const JsonValue& shape, const JsonPath& path) {
  const JsonValue* node = &shape;
  for (size_t i = 0; i < path.size(); ++i) {
    if (!path[i].empty() && path[i].front() == '[') continue;  // the elements share the list's shape
    bool found = false;
    const JsonValue* member = ShapeMember(ObjectShape(node), path[i], found);
    if (!found) return false;
    if (member == nullptr) return true;  // an empty list: nothing below to compare with
    node = member;
  }
  return true;
}

void VisitUnknownMembers(const JsonValue& value, const JsonValue& shape,
                         const std::function<bool(const JsonPath& path)>& visit) {
  if (!value.IsObject()) return;
  Visitor(visit).Object(value, &shape);
}

}  // namespace brelvox
