// The functions a metadata parser script calls, and its node objects.
#include <cstdio>
#include <memory>
#include <string>

#include "core/log.h"
#include "metadata/parser_script.h"
#include "metadata/text_decoding.h"
#include "rds/rds_charset.h"

namespace brelvox {
namespace {

using Script = CMetadataParser::Script;

constexpr const char* kXMLNodeMethods[] = {"Add", "AddAttribute", "Set", "GetName"};
constexpr char kXPathOutside[] = "LUA XPath: LUA XPath needs to be called in an XML callback !";

XMLNode** NodeSlot(lua_State* L, int index) { return static_cast<XMLNode**>(luaL_testudata(L, index, "XMLNode")); }

bool IsText(pugi::xml_node node) { return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata; }

// Replaces every value below the start element that is not valid UTF-8.
class TextRepair : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& node) override {
    if (IsText(node)) {
      if (!IsValidUtf8(node.value())) node.set_value(EnsureUtf8(node.value()).c_str());
    } else if (node.type() == pugi::node_element) {
      for (pugi::xml_attribute attribute : node.attributes())
        if (!IsValidUtf8(attribute.value())) attribute.set_value(EnsureUtf8(attribute.value()).c_str());
    }
    return true;
  }
};

}  // namespace

bool XMLNode::IsUsable(lua_State* L) {
  if (!stale) return true;
  if (warned) return false;
  warned = true;
  lua_Debug ar;
  int line = -1;
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "l", &ar)) line = ar.currentline;
  try {
    BVX_LOG(kWarn) << "Metadata script line " << line << ": XMLNode used after being replaced by Set(), ignored";
  } catch (...) {
    // The warning is lost when memory runs out; the record stays refused.
  }
  return false;
}

std::string SongTextBuilder(pugi::xml_node element) {
  if (!element) return {};
  auto textOf = [](pugi::xml_node field) -> std::string {
    for (pugi::xml_node child : field.children())
      if (IsText(child)) return child.value();
    return {};
  };
  const std::string artist = textOf(element.child("artist"));
  const std::string title = textOf(element.child("title"));
  if (!artist.empty() && !title.empty()) return artist + " - " + title;
  return artist.empty() ? title : artist;
}

void RepairMetadataText(pugi::xml_node element) {
  TextRepair repair;
  element.traverse(repair);
}

void Script::ChargeValue(lua_State* L, const char* function, size_t bytes) {
  CMetadataParser* engine = Engine(L);
  if (bytes > kMaxValueBytes) luaL_error(L, "%s: value of %d bytes above %d", function, int(bytes), int(kMaxValueBytes));
  if (bytes > kMaxValueBytesPerRun - engine->handedBytes_)
    luaL_error(L, "%s: values above %d bytes in one run", function, int(kMaxValueBytesPerRun));
  engine->handedBytes_ += bytes;
}

log::LogRateLimiter& Script::OutputLimiter(lua_State* L, OutputFunction function, char (&site)[48]) {
  static constexpr const char* kNames[] = {"print", "LogInfo", "LogWarning", "LogError", "warn"};
  lua_Debug caller{};
  const int line = lua_getstack(L, 1, &caller) && lua_getinfo(L, "l", &caller) ? caller.currentline : -1;
  std::snprintf(site, sizeof site, "LUA %s (line %d)", kNames[function], line);
  auto& sites = Engine(L)->scriptLogSites_;
  for (ScriptLogSite& entry : sites) {
    if (entry.function == function && entry.line == line) return entry.limiter;
    if (entry.function == -1) {
      entry.function = function;
      entry.line = line;
      return entry.limiter;
    }
  }
  return sites.back().limiter;
}

bool Script::AdmitOutput(lua_State* L, OutputFunction function, int32_t severity) {
  bool admitted = false;
  char site[48];
  log::LogRateLimiter& limiter = OutputLimiter(L, function, site);
  if (!TryCpp(L, [&] { admitted = log::AdmitLimitedLine(limiter, log::kDefaultLogger, severity, site); }))
    RaiseException(L);
  return admitted;
}

int Script::Log(lua_State* L, int32_t severity, OutputFunction function) {
  if (!AdmitOutput(L, function, severity)) return 0;
  const int count = lua_gettop(L);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int i = 1; i <= count; ++i) {
    switch (lua_type(L, i)) {
      case LUA_TSTRING: luaL_addstring(&buffer, lua_tostring(L, i)); break;
      case LUA_TNUMBER:
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
        break;
      default: luaL_addstring(&buffer, "??"); break;
    }
  }
  luaL_pushresult(&buffer);
  const char* message = lua_tostring(L, -1);
  if (!TryCpp(L, [&] { BVX_LOG(severity) << BoundedScriptText(message); })) RaiseException(L);
  return 0;
}

int Script::LogInfo(lua_State* L) { return Log(L, kInfo, kLogInfoOutput); }
int Script::LogWarning(lua_State* L) { return Log(L, kWarn, kLogWarningOutput); }
int Script::LogError(lua_State* L) { return Log(L, kError, kLogErrorOutput); }

int Script::Warn(lua_State* L) {
  const int count = lua_gettop(L);
  luaL_checkstring(L, 1);
  for (int i = 2; i <= count; ++i) luaL_checkstring(L, i);
  if (!AdmitOutput(L, kWarnOutput, kWarn)) return 0;
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int i = 1; i <= count; ++i) {
    lua_pushvalue(L, i);
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  const char* message = lua_tostring(L, -1);
  if (!TryCpp(L, [&] { BVX_LOG(kWarn) << BoundedScriptText(message); })) RaiseException(L);
  return 0;
}

int Script::SetMode(lua_State* L, ParserMode mode) {
  Engine(L)->parserMode_ = mode;
  return 0;
}

int Script::UseCharParser(lua_State* L) { return SetMode(L, ParserMode::kCharacter); }
int Script::UseLineParser(lua_State* L) { return SetMode(L, ParserMode::kLine); }
int Script::UseXmlParser(lua_State* L) { return SetMode(L, ParserMode::kXml); }
int Script::UseJsonParser(lua_State* L) { return SetMode(L, ParserMode::kJson); }

int Script::Parse(lua_State* L, bool json) {
  const char* text = luaL_checkstring(L, 1);
  CMetadataParser* engine = Engine(L);
  if (!TryCpp(L, [&] { json ? engine->FeedJson(text, false) : engine->FeedXml(text, false); })) RaiseException(L);
  return 0;
}

int Script::ParseXML(lua_State* L) { return Parse(L, false); }
int Script::ParseJSON(lua_State* L) { return Parse(L, true); }

int Script::Print(lua_State* L) {
  const char* text = luaL_checkstring(L, 1);
  CMetadataParser* engine = Engine(L);
  if (!engine->printFunction_) return 0;
  char site[48];
  log::LogRateLimiter& limiter = OutputLimiter(L, kPrintOutput, site);
  const bool done = TryCpp(L, [&] {
    const log::LogRateLimiter::Decision decision = limiter.Report();
    if (decision.skipped != 0) {
      const std::string notice =
          std::string(site) + ": " + std::to_string(decision.skipped) + " similar lines suppressed";
      engine->printFunction_(notice.c_str(), engine->printUserData1_, engine->printUserData2_);
    }
    if (decision.message)
      engine->printFunction_(BoundedScriptText(text).c_str(), engine->printUserData1_, engine->printUserData2_);
  });
  if (!done) RaiseException(L);
  return 0;
}

int Script::PushScratch(lua_State* L) {
  lua_pushstring(L, Engine(L)->scratch_.c_str());  // up to its first zero byte
  return 1;
}

int Script::XPath(lua_State* L) {
  const char* expression = luaL_checkstring(L, 1);
  CMetadataParser* engine = Engine(L);
  if (!engine->xmlNode_) {
    if (!TryCpp(L, [&] { BVX_LOG(kError) << kXPathOutside; })) RaiseException(L);
    lua_pushnil(L);
    lua_pushstring(L, kXPathOutside);
    return 2;
  }
  const bool done = TryCpp(L, [&] {
    std::string& result = engine->scratch_;
    result.clear();
    try {
      const pugi::xpath_query query(expression);
      if (!query) {
        BVX_LOG(kError) << "LUA XPath: " << query.result().description();
        return;
      }
      const pugi::xpath_node context(engine->xmlNode_);
      if (query.return_type() != pugi::xpath_type_node_set) {
        result = query.evaluate_string(context);
        return;
      }
      const pugi::xpath_node_set set = query.evaluate_node_set(context);
      if (set.empty()) return;
      const pugi::xpath_node first = set.first();
      if (first.attribute())
        result = first.attribute().value();
      else if (first.node().type() == pugi::node_element)
        result = first.node().name();
      else
        result = first.node().value();
    } catch (const std::exception& error) {
      result.clear();
      BVX_LOG(kError) << "LUA XPath: " << error.what();
    }
  });
  if (!done) RaiseException(L);
  return PushScratch(L);
}

int Script::SetAlbumArtURL(lua_State* L) {
  const char* url = luaL_checkstring(L, 1);
  CMetadataParser* engine = Engine(L);
  const bool done = TryCpp(L, [&] {
    BVX_LOG(kVerb5) << "LUA: Script set album art URL to " << url;
    if (engine->albumArtCallback_) engine->albumArtCallback_(*engine, std::filesystem::path(url));
  });
  if (!done) RaiseException(L);
  return 0;
}

int Script::ToAscii(lua_State* L) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  CMetadataParser* engine = Engine(L);
  if (!TryCpp(L, [&] { engine->scratch_ = CharsetTableLookup(std::string_view(text, length)); })) RaiseException(L);
  lua_pushlstring(L, engine->scratch_.data(), engine->scratch_.size());
  return 1;
}

int Script::SendMetaNow(lua_State* L) {
  CMetadataParser* engine = Engine(L);
  const bool done = TryCpp(L, [&] {
    BVX_LOG(kVerb5) << "LUA: Send metadata now";
    engine->BuildSongText();
  });
  if (!done) RaiseException(L);
  return 0;
}

int Script::DoNotSendMeta(lua_State* L) {
  CMetadataParser* engine = Engine(L);
  if (!TryCpp(L, [&] { BVX_LOG(kVerb5) << "LUA: Do Not Send Metadata"; })) RaiseException(L);
  engine->songSent_ = true;
  return 0;
}

int Script::SendMetaDataSong(lua_State* L) {
  size_t songLength = 0, urlLength = 0;
  const char* song = luaL_checklstring(L, 1, &songLength);
  const char* url = luaL_checklstring(L, 2, &urlLength);
  ChargeValue(L, "SendMetaDataSong", songLength);
  ChargeValue(L, "SendMetaDataSong", urlLength);
  CMetadataParser* engine = Engine(L);
  const bool done = TryCpp(L, [&] {
    engine->SetSongFields(std::string_view(song, songLength), std::string_view(url, urlLength));
  });
  if (!done) RaiseException(L);
  return 0;
}

void Script::PushXMLNode(lua_State* L, pugi::xml_node element, bool bound) {
  lua_createtable(L, 0, 4);
  auto** slot = static_cast<XMLNode**>(lua_newuserdatauv(L, sizeof(XMLNode*), 1));
  *slot = nullptr;
  luaL_setmetatable(L, "XMLNode");
  CMetadataParser* engine = Engine(L);
  // From here on the userdata's finaliser owns the record.
  const bool done = TryCpp(L, [&] {
    auto record = std::make_unique<XMLNode>();
    record->node = element;
    record->bound = bound;
    if (bound) engine->liveRecords_.emplace(element.internal_object(), record.get());
    *slot = record.release();
  });
  if (!done) RaiseException(L);
  lua_seti(L, -2, 0);
  for (int index = 0; index < 4; ++index) {
    lua_pushinteger(L, index);
    lua_pushcclosure(L, CallXMLNodeMethod, 1);
    lua_setfield(L, -2, kXMLNodeMethods[index]);
  }
}

int Script::NewXMLNode(lua_State* L) {
  PushXMLNode(L, pugi::xml_node(), false);
  return 1;
}

int Script::CollectXMLNode(lua_State* L) {
  XMLNode** slot = NodeSlot(L, 1);
  if (!slot || !*slot) return 0;
  XMLNode* record = std::exchange(*slot, nullptr);
  if (record->bound && !record->stale) {
    auto& records = Engine(L)->liveRecords_;
    auto [first, last] = records.equal_range(record->node.internal_object());
    for (auto it = first; it != last; ++it) {
      if (it->second == record) {
        records.erase(it);
        break;
      }
    }
  }
  delete record;
  return 0;
}

int Script::CallXMLNodeMethod(lua_State* L) {
  const int method = static_cast<int>(lua_tonumber(L, lua_upvalueindex(1)));
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_geti(L, 1, 0);
  XMLNode** slot = NodeSlot(L, -1);
  if (!slot || !*slot) return luaL_typeerror(L, 1, "XMLNode");
  XMLNode& record = **slot;
  lua_pop(L, 1);
  switch (method) {
    case 0: return XMLNodeAdd(L, record, false);
    case 1: return XMLNodeAddAttribute(L, record);
    case 2: return XMLNodeAdd(L, record, true);
    case 3: return XMLNodeGetName(L, record);
    default: return 0;
  }
}

int Script::XMLNodeAdd(lua_State* L, XMLNode& record, bool replace) {
  if (!record.bound)
    return luaL_error(L, replace ? "XMLNode:Set on an unbound node" : "XMLNode:Add on an unbound node");
  if (!record.IsUsable(L)) {
    lua_pushvalue(L, 1);
    return 1;
  }
  size_t nameLength = 0, textLength = 0;
  const char* name = luaL_checklstring(L, 2, &nameLength);
  const char* text = lua_isnoneornil(L, 3) ? nullptr : luaL_checklstring(L, 3, &textLength);
  const char* function = replace ? "XMLNode:Set" : "XMLNode:Add";
  ChargeValue(L, function, nameLength);
  ChargeValue(L, function, textLength);
  CMetadataParser* engine = Engine(L);
  pugi::xml_node element;
  const bool done = TryCpp(L, [&] {
    if (replace && (element = record.node.child(name)))
      engine->RemoveChildren(element);
    else
      element = record.node.append_child(name);
    if (text) element.append_child(pugi::node_pcdata).set_value(text);
  });
  if (!done) RaiseException(L);
  PushXMLNode(L, element, true);
  return 1;
}

int Script::XMLNodeAddAttribute(lua_State* L, XMLNode& record) {
  size_t nameLength = 0, valueLength = 0;
  const char* name = luaL_checklstring(L, 2, &nameLength);
  const char* value = luaL_checklstring(L, 3, &valueLength);
  if (record.bound && !record.IsUsable(L)) {
    lua_pushvalue(L, 1);
    return 1;
  }
  if (!record.bound || record.node.type() != pugi::node_element)
    return luaL_error(L, "XMLNode:AddAttribute on a non-element node");
  ChargeValue(L, "XMLNode:AddAttribute", nameLength);
  ChargeValue(L, "XMLNode:AddAttribute", valueLength);
  pugi::xml_attribute attribute = record.node.attribute(name);
  if (!attribute) attribute = record.node.append_attribute(name);
  attribute.set_value(value);
  lua_pushvalue(L, 1);
  return 1;
}

int Script::XMLNodeGetName(lua_State* L, XMLNode& record) {
  if (!record.bound) return luaL_error(L, "XMLNode:GetName on an unbound node");
  lua_pushstring(L, record.IsUsable(L) ? record.node.name() : "");
  return 1;
}

void Script::RegisterFunctions(lua_State* L) {
  static constexpr luaL_Reg kFunctions[] = {
      {"LogInfo", LogInfo},
      {"LogWarning", LogWarning},
      {"LogError", LogError},
      {"SendMetaDataSong", SendMetaDataSong},
      {"UseCharParser", UseCharParser},
      {"UseLineParser", UseLineParser},
      {"UseXmlParser", UseXmlParser},
      {"UseJsonParser", UseJsonParser},
      {"ParseXML", ParseXML},
      {"ParseJSON", ParseJSON},
      {"print", Print},
      {"XPath", XPath},
      {"SetAlbumArtURL", SetAlbumArtURL},
      {"ToAscii", ToAscii},
      {"SendMetaNow", SendMetaNow},
      {"DoNotSendMeta", DoNotSendMeta},
      {"XMLNode", NewXMLNode},
  };
  for (const luaL_Reg& function : kFunctions) lua_register(L, function.name, function.func);
  luaL_newmetatable(L, "XMLNode");
  lua_pushcfunction(L, CollectXMLNode);
  lua_setfield(L, -2, "__gc");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);
}

}  // namespace brelvox
