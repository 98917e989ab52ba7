// The script side of the metadata parser engine: state set-up and sandbox,
// the functions registered for scripts, and the calls into the script.
//
// liblua is C: its errors unwind by longjmp. Code that can raise a Lua error
// therefore holds no object with a destructor; C++ work runs in TryCpp, whose
// caught exception is kept in the engine and raised as the exception marker
// once the C++ scope has ended.
#pragma once

#include <lua.hpp>

#include <utility>

#include "metadata/parser_engine.h"

namespace brelvox {

int64_t MonotonicNanos();

// The compact song text of an element: "artist - title", or the one given.
std::string SongTextBuilder(pugi::xml_node element);

struct CMetadataParser::Script {
  static CMetadataParser* Engine(lua_State* L) { return *static_cast<CMetadataParser**>(lua_getextraspace(L)); }

  static bool PastDeadline(lua_State* L) {
    CMetadataParser* engine = Engine(L);
    return engine && MonotonicNanos() > engine->deadline_;
  }

  // Sandbox and state (script_sandbox.cpp).
  static void* Allocate(void* userData, void* block, size_t oldSize, size_t newSize);
  static int Panic(lua_State* L);
  static void RunLimitHook(lua_State* L, lua_Debug* ar);
  static void ArmHook(lua_State* L, int count);
  static int SetUpState(lua_State* L);
  static void OpenLibraries(lua_State* L);
  static void RegisterFunctions(lua_State* L);

  // Calls into the script (parser_engine.cpp).
  static int CallGlobal(lua_State* L);

  // The light userdata raised for a caught C++ exception.
  static void PushExceptionMarker(lua_State* L);
  static bool IsExceptionMarker(lua_State* L, int index);
  [[noreturn]] static void RaiseException(lua_State* L);
  // Runs work; on a C++ exception keeps it in the engine and returns false.
  template <class Work>
  static bool TryCpp(lua_State* L, Work&& work) noexcept {
    try {
      std::forward<Work>(work)();
      return true;
    } catch (...) {
      Engine(L)->pendingException_ = std::current_exception();
      return false;
    }
  }

  // Script functions (script_functions.cpp).
  static int LogInfo(lua_State* L);
  static int LogWarning(lua_State* L);
  static int LogError(lua_State* L);
  static int SendMetaDataSong(lua_State* L);
  static int UseCharParser(lua_State* L);
  static int UseLineParser(lua_State* L);
  static int UseXmlParser(lua_State* L);
  static int UseJsonParser(lua_State* L);
  static int ParseXML(lua_State* L);
  static int ParseJSON(lua_State* L);
  static int Print(lua_State* L);
  static int Warn(lua_State* L);
  static int XPath(lua_State* L);
  static int SetAlbumArtURL(lua_State* L);
  static int ToAscii(lua_State* L);
  static int SendMetaNow(lua_State* L);
  static int DoNotSendMeta(lua_State* L);
  static int NewXMLNode(lua_State* L);
  static int CallXMLNodeMethod(lua_State* L);
  static int CollectXMLNode(lua_State* L);
  // Pushes a new node object for a new record (bound to the element when
  // bound is true).
  static void PushXMLNode(lua_State* L, pugi::xml_node element, bool bound);
  // Counts bytes of values the calling function hands over; raises an error
  // naming the function, before anything changed, beyond either bound.
  static void ChargeValue(lua_State* L, const char* function, size_t bytes);
  // The output functions whose lines are rate-limited per script line.
  enum OutputFunction : int32_t { kPrintOutput, kLogInfoOutput, kLogWarningOutput, kLogErrorOutput, kWarnOutput };
  // The limiter of the calling script line for the function; site receives
  // its name for the suppression notice ("LUA print (line 3)").
  static log::LogRateLimiter& OutputLimiter(lua_State* L, OutputFunction function, char (&site)[48]);
  // Asks the calling line's limiter whether a line at the severity goes out
  // (writing the suppression notice first when one is due).
  static bool AdmitOutput(lua_State* L, OutputFunction function, int32_t severity);
  static int Log(lua_State* L, int32_t severity, OutputFunction function);
  static int SetMode(lua_State* L, ParserMode mode);
  static int Parse(lua_State* L, bool json);
  static int PushScratch(lua_State* L);
  static int XMLNodeAdd(lua_State* L, XMLNode& record, bool replace);
  static int XMLNodeAddAttribute(lua_State* L, XMLNode& record);
  static int XMLNodeGetName(lua_State* L, XMLNode& record);
};

}  // namespace brelvox
