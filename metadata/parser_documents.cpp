// The XML and JSON modes of the metadata parser engine.
#include <string>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "metadata/parser_script.h"
#include "metadata/parser_xml_whitespace.h"

namespace brelvox {
namespace {

constexpr unsigned kInputParseOptions = pugi::parse_default | pugi::parse_declaration;

int PushName(lua_State* L, const void* data) {
  lua_pushstring(L, static_cast<const pugi::xml_node*>(data)->name());
  return 1;
}

int PushValue(lua_State* L, const void* data) {
  lua_pushstring(L, static_cast<const pugi::xml_node*>(data)->value());
  return 1;
}

int PushElementStart(lua_State* L, const void* data) {
  const auto& node = *static_cast<const pugi::xml_node*>(data);
  lua_pushstring(L, node.name());
  lua_newtable(L);
  for (pugi::xml_attribute attribute : node.attributes()) {
    lua_pushstring(L, attribute.value());
    lua_setfield(L, -2, attribute.name());
  }
  return 2;
}

int PushDeclaration(lua_State* L, const void* data) {
  const auto& node = *static_cast<const pugi::xml_node*>(data);
  lua_pushstring(L, node.name());
  lua_createtable(L, 0, 3);
  for (const char* name : {"version", "encoding", "standalone"}) {
    lua_pushstring(L, node.attribute(name).value());
    lua_setfield(L, -2, name);
  }
  return 2;
}

struct JsonDelivery {
  const JsonValue* document;
  bool tooDeep = false;
  bool stackExhausted = false;
};

bool PushJsonValue(lua_State* L, const JsonValue& value, int depth, JsonDelivery& delivery) {
  if (depth > CMetadataParser::kJsonMaxDepth) {
    delivery.tooDeep = true;
    return false;
  }
  if (!lua_checkstack(L, 4)) {
    delivery.stackExhausted = true;
    return false;
  }
  switch (value.GetType()) {
    case rapidjson::kNullType: lua_pushnil(L); break;
    case rapidjson::kFalseType: lua_pushboolean(L, 0); break;
    case rapidjson::kTrueType: lua_pushboolean(L, 1); break;
    case rapidjson::kStringType: lua_pushlstring(L, value.GetString(), value.GetStringLength()); break;
    case rapidjson::kNumberType:
      if (value.IsInt())
        lua_pushinteger(L, value.GetInt());
      else
        lua_pushnumber(L, value.GetDouble());
      break;
    case rapidjson::kArrayType: {
      lua_createtable(L, static_cast<int>(value.Size()), 0);
      lua_Integer key = 1;
      for (const JsonValue& element : value.GetArray()) {
        if (!PushJsonValue(L, element, depth + 1, delivery)) return false;
        lua_seti(L, -2, key++);
      }
      break;
    }
    case rapidjson::kObjectType:
      lua_createtable(L, 0, static_cast<int>(value.MemberCount()));
      for (const auto& member : value.GetObject()) {
        lua_pushlstring(L, member.name.GetString(), member.name.GetStringLength());
        if (!PushJsonValue(L, member.value, depth + 1, delivery)) return false;
        lua_settable(L, -3);
      }
      break;
  }
  return true;
}

int PushJsonDocument(lua_State* L, const void* data) {
  auto& delivery = *static_cast<JsonDelivery*>(const_cast<void*>(data));
  return PushJsonValue(L, *delivery.document, 0, delivery) ? 1 : -1;
}

bool IsJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool CMetadataParser::FeedXml(std::string_view text, bool moreMayCome) {
  // The input node never outlives its document, also when an exception or a
  // nested ParseXML leaves the walk early.
  struct ClearInputNode {
    pugi::xml_node& node;
    ~ClearInputNode() { node = pugi::xml_node(); }
  };
  pugi::xml_document input;
  const ClearInputNode clear{xmlNode_};
  const pugi::xml_parse_result parsed =
      input.load_buffer(text.data(), text.size(), kInputParseOptions, pugi::encoding_utf8);
  if (!parsed) {
    if (!moreMayCome)
      StoreParseFailure(std::string("XML parsing failed: ") + parsed.description() + " [offset " +
                        std::to_string(parsed.offset) + "]");
    return false;
  }
  XmlWhitespaceNormalizer normalizer;
  input.traverse(normalizer);
  std::vector<pugi::xml_node> roots;
  for (pugi::xml_node child : input.children())
    if (child.type() == pugi::node_element) roots.push_back(child);
  if (roots.empty()) {
    if (!moreMayCome) StoreParseFailure("XML parsing failed: no root element");
    return false;
  }
  if (roots.size() == 1) {
    DeliverXmlRoot(roots.front());
    return true;
  }
  for (size_t i = 0; i < roots.size(); ++i) {
    if (i > 0) ResetDocument();
    pugi::xml_document copy;
    DeliverXmlRoot(copy.append_copy(roots[i]));
  }
  return true;
}

bool CMetadataParser::DeliverXmlRoot(pugi::xml_node root) {
  if (!WalkXmlNode(root, 1)) {
    xmlNode_ = pugi::xml_node();
    return false;
  }
  xmlNode_ = root;
  const int status = CallScript("OnXMLParsed");
  xmlNode_ = pugi::xml_node();
  return !CheckInput(status);
}

bool CMetadataParser::WalkXmlNode(pugi::xml_node node, int level) {
  if (!node) return true;
  if (level > kXmlMaxDepth) {
    BVX_LOG(kError) << "Metadata parser: XML nesting deeper than " << kXmlMaxDepth << ", input rejected";
    return false;
  }
  xmlNode_ = node;
  int status = -1;
  switch (node.type()) {
    case pugi::node_element: status = CallScript("OnElementStart", PushElementStart, &node); break;
    case pugi::node_pcdata:
    case pugi::node_cdata: status = CallScript("OnText", PushValue, &node); break;
    case pugi::node_comment: status = CallScript("OnComment", PushValue, &node); break;
    case pugi::node_pi:
    case pugi::node_doctype: status = CallScript("OnUnknown", PushName, &node); break;
    case pugi::node_declaration: status = CallScript("OnDeclaration", PushDeclaration, &node); break;
    default: break;
  }
  if (CheckInput(status)) return false;
  for (pugi::xml_node child : node.children()) {
    if (!WalkXmlNode(child, level + 1)) {
      xmlNode_ = pugi::xml_node();
      return false;
    }
  }
  xmlNode_ = node;
  if (node.type() == pugi::node_element && CheckInput(CallScript("OnElementEnd", PushName, &node))) return false;
  return true;
}

bool CMetadataParser::FeedJson(std::string_view text, bool moreMayCome) {
  std::vector<JsonValue> documents;
  std::vector<size_t> starts;
  size_t position = 0;
  for (;;) {
    while (position < text.size() && IsJsonWhitespace(text[position])) ++position;
    if (position == text.size()) break;
    JsonValue value;
    size_t end = 0, errorOffset = 0;
    std::string error;
    if (!ParseJsonValue(text.substr(position), value, end, &error, &errorOffset)) {
      if (!moreMayCome)
        StoreParseFailure("JSON parsing failed: " + error + " (" + std::to_string(position + errorOffset) + ")");
      return false;
    }
    starts.push_back(position);
    documents.push_back(std::move(value));
    position += end;
  }
  for (size_t i = 0; i < documents.size(); ++i) {
    if (!documents[i].IsObject() && !documents[i].IsArray()) {
      if (!moreMayCome)
        StoreParseFailure("JSON parsing failed: the root is not an object or an array (" +
                          std::to_string(starts[i]) + ")");
      return false;
    }
  }
  if (documents.empty()) return false;
  for (size_t i = 0; i < documents.size(); ++i) {
    if (i > 0) ResetDocument();
    JsonDelivery delivery{&documents[i]};
    const int status = CallScript("OnJSONParsed", PushJsonDocument, &delivery);
    if (delivery.tooDeep)
      BVX_LOG(kError) << "Metadata parser: JSON nesting too deep (>" << kJsonMaxDepth << ")";
    else if (delivery.stackExhausted)
      BVX_LOG(kError) << "Metadata parser: Lua stack exhausted";
    CheckInput(status);
  }
  return true;
}

}  // namespace brelvox
