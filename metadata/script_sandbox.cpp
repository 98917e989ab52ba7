// The script state: a capped allocator, the run-time limit, and the
// restricted library set.
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <string_view>

#include "core/log.h"
#include "metadata/parser_script.h"

namespace brelvox {
namespace {

using Script = CMetadataParser::Script;

constexpr char kExceptionMarker = 0;
constexpr size_t kMaxPatternSubject = size_t{1} << 20;
constexpr size_t kMaxPattern = 1024;
constexpr size_t kLongPatternSubject = size_t{64} << 10;
constexpr int kMaxBacktrackingItems = 4;

[[noreturn]] void RaiseRunLimit(lua_State* L, int level) {
  Script::ArmHook(L, 1);  // a script that catches the error is stopped again at once
  luaL_where(L, level);
  lua_pushfstring(L, "script run time limit exceeded (%d ms)", static_cast<int>(CMetadataParser::kRunLimitMs));
  lua_concat(L, 2);
  lua_error(L);
  std::abort();  // lua_error does not return
}

void CheckDeadline(lua_State* L) {
  if (Script::PastDeadline(L)) RaiseRunLimit(L, 1);
}

// The index just after the set that starts at i ('['); a ']' right after
// the opening (or after '^') belongs to the set.
size_t SkipSet(std::string_view pattern, size_t i) {
  ++i;
  if (i < pattern.size() && pattern[i] == '^') ++i;
  do {
    if (i >= pattern.size()) return pattern.size();
    if (pattern[i++] == '%') ++i;
  } while (i < pattern.size() && pattern[i] != ']');
  return i + 1;
}

// Number of '*' and '-' quantifiers in a Lua pattern: the items that make a
// search backtrack over the subject.
int CountBacktrackingItems(std::string_view pattern) {
  int count = 0;
  size_t i = !pattern.empty() && pattern[0] == '^' ? 1 : 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '(' || c == ')') {
      ++i;
      continue;
    }
    if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'b') {
      i += 4;
      continue;
    }
    if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'f') {
      i = SkipSet(pattern, i + 2);
      continue;
    }
    i = c == '%' ? i + 2 : c == '[' ? SkipSet(pattern, i) : i + 1;
    if (i < pattern.size()) {
      const char q = pattern[i];
      if (q == '*' || q == '-') ++count;
      if (q == '*' || q == '-' || q == '+' || q == '?') ++i;
    }
  }
  return count;
}

// Calls upvalue 1 with the arguments and returns all its results.
int ForwardToUpvalue(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// string.find, match, gmatch and gsub: the library function (upvalue 1) after
// the deadline and the cost bounds are checked.
int BoundedPattern(lua_State* L) {
  size_t subjectLength = 0, patternLength = 0;
  luaL_checklstring(L, 1, &subjectLength);
  const char* pattern = luaL_checklstring(L, 2, &patternLength);
  CheckDeadline(L);
  if (subjectLength > kMaxPatternSubject || patternLength > kMaxPattern ||
      (subjectLength > kLongPatternSubject &&
       CountBacktrackingItems(std::string_view(pattern, patternLength)) > kMaxBacktrackingItems))
    return luaL_error(L, "pattern too costly for the metadata parser");
  return ForwardToUpvalue(L);
}

// One step of a gmatch iterator or of a gsub replacement function or table
// (upvalue 1), after the deadline check.
int CheckedStep(lua_State* L) {
  CheckDeadline(L);
  if (lua_type(L, lua_upvalueindex(1)) == LUA_TTABLE) {
    lua_settop(L, 1);
    lua_gettable(L, lua_upvalueindex(1));
    return 1;
  }
  return ForwardToUpvalue(L);
}

int BoundedGmatch(lua_State* L) {
  BoundedPattern(L);
  lua_settop(L, 1);  // the iterator
  lua_pushcclosure(L, CheckedStep, 1);
  return 1;
}

int BoundedGsub(lua_State* L) {
  const int replacement = lua_type(L, 3);
  if (replacement == LUA_TFUNCTION || replacement == LUA_TTABLE) {
    lua_pushvalue(L, 3);
    lua_pushcclosure(L, CheckedStep, 1);
    lua_replace(L, 3);
  }
  return BoundedPattern(L);
}

void WrapStringFunction(lua_State* L, const char* name, lua_CFunction wrapper) {
  lua_getfield(L, -1, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setfield(L, -2, name);
}

// setmetatable (upvalue 1) without finalisers: the collector runs __gc with
// hooks off, so a finaliser could hold the thread beyond every limit.
int SetMetatableWithoutFinaliser(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 2) != LUA_TNIL) return luaL_error(L, "__gc is not available to metadata scripts");
    lua_pop(L, 1);
  }
  return ForwardToUpvalue(L);
}

// require: one of the opened tables (upvalue 1 by name), never anything else.
int RequireOpened(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  if (lua_getfield(L, lua_upvalueindex(1), name) == LUA_TNIL)
    return luaL_error(L, "module '%s' not found", name);
  return 1;
}

// Calls a library opener without entering its result into the loaded table,
// then keeps only the named fields in a new table, left on the stack.
void OpenReduced(lua_State* L, lua_CFunction opener, std::initializer_list<const char*> keep) {
  lua_pushcfunction(L, opener);
  lua_call(L, 0, 1);
  lua_createtable(L, 0, static_cast<int>(keep.size()));
  for (const char* name : keep) {
    lua_getfield(L, -2, name);
    lua_setfield(L, -2, name);
  }
  lua_remove(L, -2);
}

}  // namespace

void* Script::Allocate(void* userData, void* block, size_t oldSize, size_t newSize) {
  auto* engine = static_cast<CMetadataParser*>(userData);
  const size_t old = block ? oldSize : 0;
  if (newSize == 0) {
    std::free(block);
    engine->memoryUsed_ -= old;
    return nullptr;
  }
  if (newSize > old && engine->memoryUsed_ - old + newSize > engine->memoryCap) return nullptr;
  void* moved = std::realloc(block, newSize);
  if (!moved) return newSize <= old ? block : nullptr;
  engine->memoryUsed_ = engine->memoryUsed_ - old + newSize;
  return moved;
}

int Script::Panic(lua_State* L) {
  const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(non-string error object)";
  BVX_LOG(kFatal) << "Metadata parser: unprotected Lua error: " << message;
  std::abort();
}

void Script::RunLimitHook(lua_State* L, lua_Debug*) {
  if (PastDeadline(L)) RaiseRunLimit(L, 0);
}

void Script::ArmHook(lua_State* L, int count) { lua_sethook(L, RunLimitHook, LUA_MASKCOUNT, count); }

void Script::PushExceptionMarker(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kExceptionMarker));
}

bool Script::IsExceptionMarker(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TLIGHTUSERDATA && lua_touserdata(L, index) == &kExceptionMarker;
}

void Script::RaiseException(lua_State* L) {
  PushExceptionMarker(L);
  lua_error(L);
  std::abort();  // lua_error does not return
}

int CMetadataParser::CallGuarded(lua_State* L, void (*work)()) {
  if (!Script::TryCpp(L, work)) Script::RaiseException(L);
  return 0;
}

void Script::OpenLibraries(lua_State* L) {
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  lua_pop(L, 1);
  static constexpr luaL_Reg kLibraries[] = {{LUA_STRLIBNAME, luaopen_string},
                                             {LUA_TABLIBNAME, luaopen_table},
                                             {LUA_MATHLIBNAME, luaopen_math},
                                             {LUA_UTF8LIBNAME, luaopen_utf8}};
  for (const luaL_Reg& library : kLibraries) {
    luaL_requiref(L, library.name, library.func, 1);
    lua_pop(L, 1);
  }
  lua_getglobal(L, LUA_STRLIBNAME);
  WrapStringFunction(L, "find", BoundedPattern);
  WrapStringFunction(L, "match", BoundedPattern);
  WrapStringFunction(L, "gmatch", BoundedGmatch);
  WrapStringFunction(L, "gsub", BoundedGsub);
  lua_pop(L, 1);

  OpenReduced(L, luaopen_os, {"clock", "date", "difftime", "time"});
  lua_setglobal(L, LUA_OSLIBNAME);
  OpenReduced(L, luaopen_coroutine, {"close"});
  lua_setglobal(L, LUA_COLIBNAME);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, LUA_DIRSEP "\n;\n?\n!\n-\n");
  lua_setfield(L, -2, "config");
  lua_setglobal(L, LUA_LOADLIBNAME);

  for (const char* name : {"dofile", "loadfile", "load"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_register(L, "warn", Warn);
  lua_getglobal(L, "setmetatable");
  lua_pushcclosure(L, SetMetatableWithoutFinaliser, 1);
  lua_setglobal(L, "setmetatable");

  lua_createtable(L, 0, 8);
  for (const char* name : {LUA_GNAME, LUA_STRLIBNAME, LUA_TABLIBNAME, LUA_MATHLIBNAME, LUA_UTF8LIBNAME,
                           LUA_OSLIBNAME, LUA_COLIBNAME, LUA_LOADLIBNAME}) {
    lua_getglobal(L, name);
    lua_setfield(L, -2, name);
  }
  lua_pushcclosure(L, RequireOpened, 1);
  lua_setglobal(L, "require");
}

int Script::SetUpState(lua_State* L) {
  CMetadataParser* engine = Engine(L);
  OpenLibraries(L);
  RegisterFunctions(L);
  lua_pushboolean(L, engine->rdsMode_);
  lua_setglobal(L, "RDSMode");
  lua_pushlightuserdata(L, engine);
  lua_setfield(L, LUA_REGISTRYINDEX, "__vq_object");
  lua_pushlightuserdata(L, reinterpret_cast<void*>(engine->printFunction_));
  lua_setfield(L, LUA_REGISTRYINDEX, "__vq_print_function");
  lua_pushlightuserdata(L, engine->printUserData1_);
  lua_setfield(L, LUA_REGISTRYINDEX, "__vq_print_userdata1");
  lua_pushlightuserdata(L, engine->printUserData2_);
  lua_setfield(L, LUA_REGISTRYINDEX, "__vq_print_userdata2");
  PushXMLNode(L, engine->Metadata(), true);
  lua_setglobal(L, "meta");
  if (engine->stateExtension) engine->stateExtension(L);
  return 0;
}

}  // namespace brelvox
