#include "metadata/parser_engine.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "tests/metadata/parser_test_support.h"

namespace brelvox {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;
using test::ParserHarness;

TEST(ParserEngineTest, LineAndCharacterModes) {
  const struct {
    std::string input;
    Strings lines;
  } cases[] = {
      {"a\r\nb", {"<a>", "<b>"}},
      {"a\n", {"<a>", "<>"}},
      {"\r\r", {"<>", "<>", "<>"}},
      {"", {"<>"}},
      {"\n\r", {"<>", "<>", "<>"}},
      {"x\0y"s, {"<x0y>"}},
  };
  for (const auto& c : cases) {
    ParserHarness h;
    ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived(l) LogInfo('<', (l:gsub('%z', '0')), '>') end"));
    EXPECT_EQ(h.parser.framing(), InputFraming::kLines);
    EXPECT_TRUE(h.parser.Feed(c.input, false));
    EXPECT_EQ(h.Logged(kInfo), c.lines) << testing::PrintToString(c.input);
  }
  ParserHarness h;
  ASSERT_TRUE(h.Run("function OnCharacterReceived(c) LogInfo(math.type(c), ' ', c) end"));
  EXPECT_EQ(h.parser.framing(), InputFraming::kChunks);
  EXPECT_TRUE(h.parser.Feed("\xE9" "A", false));
  EXPECT_EQ(h.Logged(kInfo), (Strings{"float 233.0", "float 65.0"}));
}

TEST(ParserEngineTest, NoCallbacks) {
  ParserHarness h;
  ASSERT_TRUE(h.Run("x = 1"));
  EXPECT_TRUE(h.parser.Feed("abc", false));
  EXPECT_TRUE(h.parser.Disconnect());
  EXPECT_TRUE(h.songs.empty());
  EXPECT_EQ(h.parser.state(), MetadataParserState::kReady);
}

TEST(ParserEngineTest, CallbackErrorStopsTheInput) {
  ParserHarness h;
  ASSERT_TRUE(h.Run("UseLineParser()\nfunction OnLineReceived(l)\n LogInfo(l)\n if l == '2' then error('bad') end\nend"));
  EXPECT_FALSE(h.parser.Feed("1\n2\n3\n4\n5", false));
  EXPECT_EQ(h.Logged(kInfo), (Strings{"1", "2"}));
  EXPECT_EQ(h.parser.UnhandledText(), "4: bad");
  EXPECT_EQ(h.parser.LastError(), "4: bad");
  EXPECT_EQ(h.capture.Count(kWarn, "LUA: input not handled: 4: bad"), 1);
  EXPECT_EQ(h.parser.state(), MetadataParserState::kReady);
  EXPECT_TRUE(h.parser.Feed("6", false));
  EXPECT_EQ(h.parser.UnhandledText(), "");
}

TEST(ParserEngineTest, ErrorTexts) {
  const struct {
    const char* raise;
    std::string text;
  } cases[] = {
      {"error({})", "(non-string error object)"},
      // A text of the script's making is cut at 64 KiB.
      {"error(('x'):rep(65539), 0)", std::string(65536, 'x') + " [3 bytes cut]"},
      {"error('no colon', 0)", "no colon"},
      {"error('a: b: c', 0)", " b: c"},
      {"error('plain')", "1: plain"},
      {"error(42)", "42"},
      {"error(1.5)", "1.5"},
      {"local x = nil + 1", "1: attempt to perform arithmetic on a nil value"},
  };
  for (const auto& c : cases) {
    ParserHarness h;
    ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived() "s + c.raise + " end"));
    EXPECT_FALSE(h.parser.Feed("x", false));
    EXPECT_EQ(h.parser.UnhandledText(), c.text) << c.raise;
    // The same text in the main chunk fails the script.
    ParserHarness main;
    EXPECT_FALSE(main.Run(c.raise));
    EXPECT_EQ(main.parser.state(), MetadataParserState::kFailed);
    EXPECT_EQ(main.parser.LastError(), c.text);
    EXPECT_EQ(main.capture.Count(kError, "LUA: "s + c.text), 1) << c.raise;
  }
}

TEST(ParserEngineTest, CompileErrors) {
  ParserHarness h;
  EXPECT_FALSE(h.Run("function ("));
  EXPECT_EQ(h.parser.state(), MetadataParserState::kFailed);
  const Strings errors = h.Logged(kError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "LUA: " + h.parser.LastError());
  EXPECT_EQ(errors[1], "Metadata parser: Lua load script failed: " + h.parser.LastError());
  EXPECT_EQ(h.parser.LastError().substr(0, 2), "1:");
}

TEST(ParserEngineTest, ConnectAndDisconnect) {
  const std::string script =
      "UseXmlParser() function OnConnect(n) LogInfo('connect ', n) end "
      "function OnDisconnect() LogInfo('disconnect') end meta:Add('title', 'T')";
  {
    ParserHarness h;
    ASSERT_TRUE(h.Run(script, "init"));
    EXPECT_EQ(h.parser.framing(), InputFraming::kDocuments);
    EXPECT_TRUE(h.parser.Disconnect());
    EXPECT_TRUE(h.Logged(kInfo).empty());
    EXPECT_EQ(h.songs, Strings{"<metadata><title>T</title><compact_song>T</compact_song></metadata>"});
  }
  ParserHarness h;
  ASSERT_TRUE(h.Run(script, "tcp"));
  EXPECT_TRUE(h.parser.Disconnect());
  EXPECT_EQ(h.Logged(kInfo), (Strings{"connect tcp", "disconnect"}));
  EXPECT_EQ(h.songs.size(), 1u);
  // A script text keeps its state after Disconnect.
  EXPECT_TRUE(h.parser.HasLuaState());
}

TEST(ParserEngineTest, FileScriptLivesForOneConnection) {
  ParserHarness h;
  const auto path = std::filesystem::temp_directory_path() / "brelvox_engine_once.lua";
  std::ofstream(path) << "UseLineParser() count = (count or 0) + 1 function OnLineReceived(l) LogInfo(count) end";
  ASSERT_TRUE(h.parser.SetScriptPath(path));
  ASSERT_TRUE(h.parser.Load("a"));
  EXPECT_TRUE(h.parser.Feed("x", false));
  EXPECT_TRUE(h.parser.Disconnect());
  EXPECT_FALSE(h.parser.HasLuaState());
  EXPECT_FALSE(h.parser.Feed("x", false));
  EXPECT_FALSE(h.parser.Disconnect());
  ASSERT_TRUE(h.parser.Load("b"));
  ASSERT_TRUE(h.parser.Load("c"));  // twice in a row: fresh globals each time
  EXPECT_TRUE(h.parser.Feed("x", false));
  EXPECT_EQ(h.Logged(kInfo), (Strings{"1", "1"}));
  std::filesystem::remove(path);
  EXPECT_FALSE(h.parser.Load("d"));
  EXPECT_EQ(h.parser.state(), MetadataParserState::kFailed);
  EXPECT_EQ(h.capture.Count(kError, "Metadata parser: Lua load script '" + path.string() + "' failed: "), 1);
}

TEST(ParserEngineTest, Sandbox) {
  ParserHarness h;
  ASSERT_TRUE(h.Run(R"(
    for _, name in ipairs({'io', 'debug', 'load', 'loadfile', 'dofile', 'loadstring', 'collectgarbage'}) do
      LogInfo(name, ' ', type(_G[name]))
    end
    for _, name in ipairs({'execute', 'getenv', 'setlocale', 'tmpname', 'remove', 'rename', 'exit'}) do
      LogInfo('os.', name, ' ', type(os[name]))
    end
    LogInfo('coroutine.create ', type(coroutine.create), ' ', type(coroutine.wrap), ' ', type(coroutine.close))
    LogInfo('package.loadlib ', type(package.loadlib), ' ', type(package.loaded), ' ', package.config:sub(1, 1))
    LogInfo(select(2, pcall(require, 'io')))
    LogInfo(type(require('string')), ' ', tostring(rawequal(require('os'), os)))
    LogInfo(tostring(getmetatable(meta[0])), ' ', tostring(getmetatable(XMLNode()[0])))
    LogInfo(string.format('%05.1f', 2.25), ' ', type(os.time()), ' ', os.date('!%Y', 0), ' ', utf8.char(233))
    LogInfo(select(2, pcall(string.dump, print)))
    LogInfo(tostring(RDSMode), ' ', type(warn))
  )"));
  EXPECT_EQ(h.Logged(kInfo), (Strings{
                                 "io nil",
                                 "debug nil",
                                 "load nil",
                                 "loadfile nil",
                                 "dofile nil",
                                 "loadstring nil",
                                 "collectgarbage function",
                                 "os.execute nil",
                                 "os.getenv nil",
                                 "os.setlocale nil",
                                 "os.tmpname nil",
                                 "os.remove nil",
                                 "os.rename nil",
                                 "os.exit nil",
                                 "coroutine.create nil nil function",
                                 "package.loadlib nil nil /",
                                 "module 'io' not found",
                                 "table true",
                                 "false false",
                                 "002.2 number 1970 \xC3\xA9",
                                 "unable to dump given function",
                                 "true function",
                             }));
  // A binary chunk does not load.
  ParserHarness binary;
  EXPECT_FALSE(binary.Run("\x1bLua"s));
  EXPECT_NE(binary.parser.LastError().find("binary"), std::string::npos) << binary.parser.LastError();
}

TEST(ParserEngineTest, WarnLogsAtWarn) {
  ParserHarness h;
  ASSERT_TRUE(h.Run("warn('a', 'b')"));
  EXPECT_EQ(h.Logged(kWarn), Strings{"ab"});
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(ParserEngineTest, RunTimeLimit) {
  const char* const loops[] = {
      "while true do end",
      "while true do pcall(function() while true do end end) end",
      "for i = 1, math.maxinteger do local s = ('x'):rep(10):find('x') end",
  };
  for (const char* loop : loops) {
    ParserHarness h;
    ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived(l) if l == 'loop' then "s + loop +
                      " end LogInfo(l) end"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.parser.Feed("loop", false));
    const int64_t elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 2000) << loop;
    EXPECT_LE(elapsed, 2500) << loop;
    EXPECT_EQ(h.Logged(kWarn), Strings{"LUA: input not handled: 1: script run time limit exceeded (2000 ms)"}) << loop;
    EXPECT_TRUE(h.parser.Feed("next", false));
    EXPECT_EQ(h.Logged(kInfo), Strings{"next"});
  }
  ParserHarness h;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(h.Run("while true do end"));
  EXPECT_GE(ElapsedMs(start), 2000);
  EXPECT_EQ(h.parser.state(), MetadataParserState::kFailed);
  EXPECT_EQ(h.Logged(kError), Strings{"LUA: 1: script run time limit exceeded (2000 ms)"});
}

// One input line to a script that logs in a loop until the time limit: each
// call site writes ten lines a second, then a count of the rest.
TEST(ParserEngineTest, LoggingLoopsAreRateLimited) {
  struct Case {
    const char* call;
    int32_t severity;
    const char* site;
  };
  const Case cases[] = {{"print(l)", kVerb, "LUA print (line 1)"},
                        {"LogError(l)", kError, "LUA LogError (line 1)"},
                        {"LogInfo(l, 1)", kInfo, "LUA LogInfo (line 1)"},
                        {"warn(l)", kWarn, "LUA warn (line 1)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ParserHarness h;
    ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived(l) while true do "s + c.call + " end end"));
    EXPECT_FALSE(h.parser.Feed("flood", false));
    int lines = 0, notices = 0;
    for (const std::string& message : h.Logged(c.severity)) {
      if (message.rfind(c.site + ": "s, 0) == 0) {
        ++notices;
        EXPECT_NE(message.find(" similar lines suppressed"), std::string::npos) << message;
        EXPECT_GT(std::stoll(message.substr(std::strlen(c.site) + 2)), 1000) << message;
      } else {
        ++lines;
      }
    }
    // Two seconds: two or three windows of ten lines, the count at each new one.
    EXPECT_GE(lines, 20);
    EXPECT_LE(lines, 31);  // for warn, the run's time-limit warning is one more
    EXPECT_GE(notices, 1);
    EXPECT_LE(notices, 2);
  }
}

TEST(ParserEngineTest, NoFinalisers) {
  // The collector runs finalisers with hooks off: a looping one would hold the thread.
  ParserHarness h;
  EXPECT_FALSE(h.Run("setmetatable({}, {__gc = function() while true do end end}) collectgarbage()"));
  EXPECT_EQ(h.parser.LastError(), "1: __gc is not available to metadata scripts");
  ASSERT_TRUE(h.Run("local mt = {} local t = setmetatable({}, mt) mt.__gc = function() while true do end end "
                    "t = nil collectgarbage() LogInfo(getmetatable(setmetatable({}, {__index = {}})) ~= nil and 'ok')"));
  EXPECT_EQ(h.Logged(kInfo), Strings{"ok"});
  EXPECT_TRUE(h.parser.Close());
}

TEST(ParserEngineTest, PatternSearchesAreBounded) {
  const struct {
    const char* call;
    const char* warning;
  } cases[] = {
      {"string.find(string.rep('a', 300000), string.rep('a*', 25) .. 'b')", "1: pattern too costly for the metadata parser"},
      {"('a'):rep(300000):match(('.-'):rep(5) .. 'b')", "1: pattern too costly for the metadata parser"},
      {"for w in ('a'):rep(2000000):gmatch('a') do end", "1: pattern too costly for the metadata parser"},
      {"('a'):gsub(('a'):rep(1025), '')", "1: pattern too costly for the metadata parser"},
  };
  for (const auto& c : cases) {
    ParserHarness h;
    ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived(l) if l == 'go' then "s + c.call + " end LogInfo(l) end"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.parser.Feed("go", false));
    EXPECT_LT(ElapsedMs(start), 1000) << c.call;
    EXPECT_EQ(h.parser.UnhandledText(), c.warning) << c.call;
    EXPECT_TRUE(h.parser.Feed("next", false));
  }
  // Cheap searches keep their results, and gsub and gmatch steps still work.
  ParserHarness h;
  ASSERT_TRUE(h.Run(R"(
    LogInfo(string.find(('a'):rep(100000) .. 'b', 'a*b'), ' ', ('key=value'):match('(%w+)=(%w+)'))
    local n = 0 for w in ('a b c'):gmatch('%a') do n = n + 1 end
    LogInfo(n, ' ', (('a b'):gsub('%a', {a = 'x'})), ' ', (('a b'):gsub('%a', function(s) return s:upper() end)))
    LogInfo((('a b'):gsub('(%a)', '<%1>')), ' ', ('x.y'):find('.', 1, true))
    LogInfo(string.find(('a'):rep(70000), '[*-]*a-a*'))
  )"));
  EXPECT_EQ(h.Logged(kInfo), (Strings{"1 keyvalue", "3 x b A B", "<a> <b> 22", "170000"}));
}

TEST(ParserEngineTest, MemoryCap) {
  // Growth of the peak resident size. AddressSanitizer keeps freed blocks
  // resident in its quarantine, so there the bound does not apply.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kBoundKiB = std::numeric_limits<long>::max();
#else
  constexpr long kBoundKiB = 100 * 1024;
#endif
  auto peakKiB = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0L;
  };
  const long before = peakKiB();
  ParserHarness h;
  ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived(l) if l == 'eat' then "
                    "local t = {} for i = 1, 1000 do t[i] = string.rep('x', 1000000) .. i end end LogInfo(l) end"));
  EXPECT_FALSE(h.parser.Feed("eat", false));
  EXPECT_EQ(h.Logged(kWarn), Strings{"LUA: input not handled: not enough memory"});
  EXPECT_TRUE(h.parser.Feed("next", false));
  EXPECT_EQ(h.Logged(kInfo), Strings{"next"});
  EXPECT_LT(peakKiB() - before, kBoundKiB);

  // A JSON document too large for the state.
  const long beforeJson = peakKiB();
  ParserHarness json;
  json.parser.memoryCap = 8 << 20;
  ASSERT_TRUE(json.Run("UseJsonParser() function OnJSONParsed(v) LogInfo(#v) end"));
  std::string document = "[";
  for (int i = 0; i < 12; ++i) document += (i ? ",\"" : "\"") + std::string(1000000, 'x') + "\"";
  document += "]";
  EXPECT_TRUE(json.parser.Feed(document, false));
  EXPECT_EQ(json.Logged(kWarn), Strings{"LUA: input not handled: not enough memory"});
  EXPECT_TRUE(json.parser.Feed("[1,2]", false));
  EXPECT_EQ(json.Logged(kInfo), Strings{"2"});
  EXPECT_LT(peakKiB() - beforeJson, kBoundKiB);
}

int loadsToFail = 0;
int FailingWhileCounted(lua_State* L) {
  if (loadsToFail == 0) return 0;
  --loadsToFail;
  return luaL_error(L, "busy");
}

// A load that fails for a passing reason (memory, an error of the main chunk
// that the next run does not raise) fails its own connection only: the next
// connection's load takes input again, the script unchanged.
TEST(ParserEngineTest, ALoadThatFailedOnceDoesNotEndTheInput) {
  const char* script = "Busy() UseLineParser() function OnLineReceived(l) LogInfo(l) end";
  const struct {
    const char* name;
    size_t firstCap;
    int failures;
    const char* error;
  } cases[] = {
      {"no memory for the state", 64, 0, "Lua create failed"},
      {"the main chunk raises", CMetadataParser::kDefaultMemoryCap, 1, "1: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParserHarness h;
    h.parser.stateExtension = [](lua_State* L) { lua_register(L, "Busy", FailingWhileCounted); };
    loadsToFail = c.failures;
    h.parser.memoryCap = c.firstCap;
    EXPECT_FALSE(h.Run(script, "first"));
    EXPECT_EQ(h.parser.state(), MetadataParserState::kFailed);
    EXPECT_EQ(h.parser.LastError(), c.error);
    h.parser.memoryCap = CMetadataParser::kDefaultMemoryCap;
    EXPECT_TRUE(h.parser.Load("second"));
    EXPECT_EQ(h.parser.state(), MetadataParserState::kReady);
    EXPECT_EQ(h.parser.LastError(), "");
    EXPECT_TRUE(h.parser.Feed("song", false));
    EXPECT_EQ(h.Logged(kInfo), Strings{"song"});
  }
}

int Throwing(lua_State* L) {
  return CMetadataParser::CallGuarded(L, [] { throw std::runtime_error("test failure"); });
}

TEST(ParserEngineTest, ExceptionsOfScriptFunctions) {
  ParserHarness h;
  h.parser.stateExtension = [](lua_State* L) { lua_register(L, "Throw", Throwing); };
  EXPECT_FALSE(h.Run("Throw()"));
  EXPECT_EQ(h.parser.state(), MetadataParserState::kFailed);
  EXPECT_EQ(h.Logged(kError), (Strings{"Lua throw an exception", "LUA: script : Lua throw an exception"}));
  // In a callback the exception reaches the caller, and the engine works on.
  ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived(l) if l == 'x' then Throw() end LogInfo(l) end"));
  EXPECT_THROW(h.parser.Feed("x", false), std::runtime_error);
  EXPECT_TRUE(h.parser.Feed("y", false));
  EXPECT_EQ(h.Logged(kInfo), Strings{"y"});
  // A script that catches the error goes on.
  ASSERT_TRUE(h.Run("UseLineParser() function OnLineReceived(l) LogInfo(tostring(pcall(Throw))) end"));
  EXPECT_TRUE(h.parser.Feed("z", false));
  EXPECT_EQ(h.Logged(kInfo), (Strings{"y", "false"}));
  // A nested document that fails by an exception leaves no input node behind.
  ASSERT_TRUE(h.Run("UseXmlParser() function OnElementStart(n) if n == 'inner' then Throw() end "
                    "if n == 'outer' then LogInfo(tostring(pcall(ParseXML, '<inner/>')), ' ', tostring(XPath('name(.)'))) end end"));
  h.capture.Clear();
  EXPECT_TRUE(h.parser.Feed("<outer/>", false));
  EXPECT_EQ(h.Logged(kInfo), Strings{"false nil"});
}

}  // namespace
}  // namespace brelvox
