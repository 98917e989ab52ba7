// The metadata parser engine: runs a Lua 5.4 parser script over raw metadata
// input (characters, lines, XML or JSON documents), lets it build a metadata
// document and hands that document to its owner as one line of XML.
//
// What a script gets (one fresh state per Load):
//   - the base library without dofile, loadfile and load; print logs at VERB,
//     warn at WARN (print, warn and the Log functions at most ten lines a
//     second per script line, then a count of the lines suppressed);
//     setmetatable refuses a metatable with __gc (the collector would run it
//     outside the time limit); string, table, math and utf8; os.clock, os.date,
//     os.difftime and os.time; coroutine.close; package.config; require,
//     which hands back only these tables;
//   - the script functions LogInfo, LogWarning, LogError, SendMetaDataSong,
//     Use{Char,Line,Xml,Json}Parser, ParseXML, ParseJSON, XPath, SetAlbumArtURL,
//     ToAscii, SendMetaNow, DoNotSendMeta and XMLNode, and the globals meta and
//     RDSMode.
// Limits: 64 MiB of memory per state; a text value handed to a node or to
// SendMetaDataSong at most 64 KiB, and 1 MiB of them per operation; 2000 ms per Load, Feed or Disconnect,
// checked every 100,000 instructions and before every pattern search. Library
// C code is not interrupted: string.find, match, gmatch and gsub refuse a
// subject above 1 MiB, a pattern above 1 KiB, and more than 4 unanchored '-'
// or '*' items over a subject above 64 KiB; gsub with a replacement string
// runs its matches without a check in between, and ParseXML and XPath run to
// their end. Only text chunks load.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log_rate_limiter.h"

struct lua_State;

namespace brelvox {

enum class MetadataParserState : int32_t { kNone = 0, kReady = 1, kFailed = 3, kNotFound = 4 };
enum class ParserMode : int32_t { kCharacter = 0, kLine = 1, kXml = 2, kJson = 3 };
// How the dispatcher cuts input for Feed.
enum class InputFraming : int32_t { kNone = 0, kChunks = 1, kLines = 2, kDocuments = 3 };

using ScriptPrintFunction = void (*)(const char* text, void* userData1, void* userData2);

class CMetadataParser;

// The record behind a script's node object: an element of the engine's
// document, or none (unbound). A record whose element left the document is
// stale for good and never touches the document again.
struct XMLNode {
  pugi::xml_node node;
  bool bound = false;
  bool warned = false;
  bool stale = false;
  // True while the element is in the document; the first use of a stale
  // record logs a warning with the calling script line.
  bool IsUsable(lua_State* L);
};

// A text of a script's making (a log record, a printed text, an error) as
// logged and reported: at most CMetadataParser::kMaxValueBytes, cut at a
// character, with the count of bytes cut; one text could otherwise be as
// large as the script's heap.
std::string BoundedScriptText(std::string_view text);

class CMetadataParser {
 public:
  using SongCallback = std::function<void(CMetadataParser&, const std::string&)>;
  using AlbumArtCallback = std::function<void(CMetadataParser&, const std::filesystem::path&)>;

  static constexpr int32_t kRunLimitMs = 2000;
  static constexpr int kHookInstructions = 100000;
  static constexpr size_t kDefaultMemoryCap = size_t{64} << 20;
  static constexpr int kXmlMaxDepth = 64;
  static constexpr int kJsonMaxDepth = 64;
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
  // Bounds on what a script hands over: one text value, and all values of
  // one engine operation together.
  static constexpr size_t kMaxValueBytes = size_t{64} << 10;
  static constexpr size_t kMaxValueBytesPerRun = size_t{1} << 20;

  CMetadataParser();
  virtual ~CMetadataParser();
  CMetadataParser(const CMetadataParser&) = delete;
  CMetadataParser& operator=(const CMetadataParser&) = delete;

  void SetCallbacks(SongCallback song, AlbumArtCallback albumArt, ScriptPrintFunction print, void* printUserData1,
                    void* printUserData2);
  void SetRdsMode(bool on) { rdsMode_ = on; }
  // Lines per second that each script output site may write (10); for tests
  // that watch a script through its log.
  void SetScriptOutputLimit(uint32_t linesPerSecond) {
    for (ScriptLogSite& site : scriptLogSites_) site = ScriptLogSite{-1, 0, log::LogRateLimiter(linesPerSecond)};
  }

  // Choosing the script.
  bool SetScriptText(std::string text);
  void ClearScript();
  bool SetScriptPath(const std::filesystem::path& path);
  bool SelectScript(std::string_view name);
  // Scans the directory for ".lua" files; true when the list of names changed.
  bool DiscoverScripts(const std::filesystem::path& directory);

  // Engine operations; each holds the lock and gives the script 2000 ms.
  bool Load(std::string_view connectionName);
  bool Feed(std::string_view input, bool moreMayCome);
  bool Disconnect();
  bool Close();

  // Document operations. They take no lock: they run inside an engine
  // operation, or on the dispatcher's thread between two of them.
  void BuildSongText();
  void SetSongFields(std::string_view compactSong, std::string_view url);
  void MarkSongSent() { songSent_ = true; }
  void MarkSongUnsent() { songSent_ = false; }
  // Input the dispatcher dropped unfed, shown as the last data not handled.
  void SetUnhandledText(std::string text);
  void ResetDocument();
  bool FeedXml(std::string_view text, bool moreMayCome);
  bool FeedJson(std::string_view text, bool moreMayCome);

  // Read-outs.
  MetadataParserState state() const { return state_.load(); }
  std::mutex& lock() { return lock_; }
  InputFraming framing() const { return framing_; }  // under lock()
  ParserMode parserMode() const { return parserMode_; }
  bool songSent() const { return songSent_; }
  std::string LastError();
  std::string UnhandledText();
  std::vector<std::string> ScriptNames() const;
  bool HasLuaState();

  // Bytes a script state may hold; tests lower it.
  size_t memoryCap = kDefaultMemoryCap;
  // Called with the fresh state after the script functions are registered,
  // before the script loads; lets tests add globals. Must not raise.
  void (*stateExtension)(lua_State* L) = nullptr;
  // Body of a function registered by stateExtension: runs work, and a C++
  // exception it throws becomes a marked script error, as in every script
  // function. Returns no results.
  static int CallGuarded(lua_State* L, void (*work)());

  // The script side (state set-up, script functions, calls into the script);
  // defined in parser_script.h, for the engine's own sources.
  struct Script;

 private:
  friend bool FirstMetadataElement(const CMetadataParser& parser);
  friend std::string MetadataXmlToText(const CMetadataParser& parser);
  friend std::string LoadMetadataScriptText(CMetadataParser& parser, std::string_view name);

  // Chooses the script file; under lock.
  bool UseScriptFile(const std::filesystem::path& path);
  bool CreateState();
  void CloseState();
  bool CheckFatal(int status);
  bool CheckInput(int status);
  std::string PopErrorText();
  void StoreParseFailure(const std::string& message);
  // Calls the global of that name in protected mode with the arguments the
  // pusher leaves (its result count; negative: call nothing). Returns the Lua
  // status, or -1 when the global is not a function.
  using ArgumentPusher = int (*)(lua_State* L, const void* data);
  int CallScript(const char* name, ArgumentPusher push = nullptr, const void* data = nullptr);
  bool FeedCharacters(std::string_view input);
  bool FeedLines(std::string_view input);
  bool DeliverXmlRoot(pugi::xml_node root);
  bool WalkXmlNode(pugi::xml_node node, int level);
  void PrepareDocument();
  void RemoveChildren(pugi::xml_node element);
  void MarkSubtreeStale(pugi::xml_node node);
  pugi::xml_node Metadata() const { return document_.child("metadata"); }

  std::filesystem::path scriptDirectory_;
  mutable std::shared_mutex scriptNamesLock_;
  std::vector<std::string> scriptNames_;
  std::atomic<MetadataParserState> state_{MetadataParserState::kNone};
  std::filesystem::path scriptPath_;
  std::string scriptText_;
  ParserMode parserMode_ = ParserMode::kXml;
  std::string lastError_;
  std::string unhandledText_;
  SongCallback songCallback_;
  AlbumArtCallback albumArtCallback_;
  ScriptPrintFunction printFunction_ = nullptr;
  void* printUserData1_ = nullptr;
  void* printUserData2_ = nullptr;
  // Script output, per call site (script function and script line): ten
  // lines a second each, the rest counted, so a logging loop cannot flood the
  // log. Sites beyond the table share its last limiter.
  struct ScriptLogSite {
    int32_t function = -1;  // -1: free
    int32_t line = 0;
    log::LogRateLimiter limiter;
  };
  std::array<ScriptLogSite, 32> scriptLogSites_;
  std::mutex lock_;
  lua_State* luaState_ = nullptr;
  int64_t deadline_ = kNoDeadline;  // monotonic clock, ns
  bool notConnected_ = true;
  bool songSent_ = false;
  bool rdsMode_ = false;
  pugi::xml_document document_;
  InputFraming framing_ = InputFraming::kNone;

  // The input node the XML walk is at, for XPath; empty outside the walk.
  pugi::xml_node xmlNode_;
  // Bound node records by element, so that a removal can mark them stale.
  std::unordered_multimap<pugi::xml_node_struct*, XMLNode*> liveRecords_;
  size_t memoryUsed_ = 0;
  // Value bytes handed over in the current engine operation.
  size_t handedBytes_ = 0;
  // A C++ exception caught in a script function, raised on as a marked error.
  std::exception_ptr pendingException_;
  // Result text of a script function, kept outside its frame until pushed.
  std::string scratch_;
};

// True when the document's metadata element has an element child.
bool FirstMetadataElement(const CMetadataParser& parser);
// The metadata element as one line of UTF-8 XML without a declaration; empty
// when the document has no child node.
std::string MetadataXmlToText(const CMetadataParser& parser);
// The text of a discovered script, decoded to UTF-8 (EnsureUtf8 of the
// decoding when it is not); empty when the name is not listed or its file
// cannot be read.
std::string LoadMetadataScriptText(CMetadataParser& parser, std::string_view name);
// Makes every text and attribute value below the element valid UTF-8
// (EnsureUtf8 of each value that is not).
void RepairMetadataText(pugi::xml_node element);

}  // namespace brelvox
