#include "metadata/parser_engine.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include "core/log.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "metadata/parser_script.h"
#include "metadata/text_decoding.h"

namespace brelvox {
namespace {

constexpr char kInitialDocument[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><metadata></metadata>";
constexpr unsigned kDocumentParseOptions = pugi::parse_default | pugi::parse_declaration;

// Gives the script one run window for the scope of an engine operation.
class RunWindow {
 public:
  explicit RunWindow(int64_t& deadline, lua_State* L) : deadline_(deadline) {
    deadline_ = MonotonicNanos() + int64_t{CMetadataParser::kRunLimitMs} * 1000000;
    if (L) CMetadataParser::Script::ArmHook(L, CMetadataParser::kHookInstructions);
  }
  ~RunWindow() { deadline_ = CMetadataParser::kNoDeadline; }
  RunWindow(const RunWindow&) = delete;
  RunWindow& operator=(const RunWindow&) = delete;

 private:
  int64_t& deadline_;
};

// A script is read only from a regular file (a FIFO would hold the thread).
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
  OpenedFile opened;
  return ReadRegularFile(path.c_str(), FileLinks::kFollow, UINT32_MAX, bytes, opened) == ReadFileOutcome::kRead;
}

int PushText(lua_State* L, const void* data) {
  const auto* text = static_cast<const std::string_view*>(data);
  lua_pushlstring(L, text->data(), text->size());
  return 1;
}

int PushByte(lua_State* L, const void* data) {
  lua_pushnumber(L, static_cast<lua_Number>(*static_cast<const unsigned char*>(data)));
  return 1;
}

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Marks the records bound to the visited elements stale.
class StaleMarker : public pugi::xml_tree_walker {
 public:
  using Registry = std::unordered_multimap<pugi::xml_node_struct*, XMLNode*>;
  explicit StaleMarker(Registry& records) : records_(records) {}
  void Mark(pugi::xml_node node) {
    auto [first, last] = records_.equal_range(node.internal_object());
    for (auto it = first; it != last; ++it) it->second->stale = true;
    records_.erase(first, last);
  }
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_element) Mark(node);
    return !records_.empty();
  }

 private:
  Registry& records_;
};

}  // namespace

int64_t MonotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CMetadataParser::CMetadataParser() = default;

CMetadataParser::~CMetadataParser() {
  std::lock_guard<std::mutex> guard(lock_);
  CloseState();
}

void CMetadataParser::SetCallbacks(SongCallback song, AlbumArtCallback albumArt, ScriptPrintFunction print,
                                   void* printUserData1, void* printUserData2) {
  songCallback_ = std::move(song);
  albumArtCallback_ = std::move(albumArt);
  printFunction_ = print;
  printUserData1_ = printUserData1;
  printUserData2_ = printUserData2;
}

bool CMetadataParser::SetScriptText(std::string text) {
  std::lock_guard<std::mutex> guard(lock_);
  framing_ = InputFraming::kNone;
  scriptPath_.clear();
  scriptText_ = std::move(text);
  unhandledText_.clear();
  state_ = MetadataParserState::kReady;
  return true;
}

void CMetadataParser::ClearScript() {
  std::lock_guard<std::mutex> guard(lock_);
  state_ = MetadataParserState::kNone;
  unhandledText_.clear();
  scriptPath_.clear();
  framing_ = InputFraming::kNone;
}

std::string CMetadataParser::LastError() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastError_;
}

std::string CMetadataParser::UnhandledText() {
  std::lock_guard<std::mutex> guard(lock_);
  return unhandledText_;
}

void CMetadataParser::SetUnhandledText(std::string text) {
  std::lock_guard<std::mutex> guard(lock_);
  unhandledText_ = std::move(text);
}

bool CMetadataParser::HasLuaState() {
  std::lock_guard<std::mutex> guard(lock_);
  return luaState_ != nullptr;
}

bool CMetadataParser::CreateState() {
  CloseState();
  lua_State* L = lua_newstate(Script::Allocate, this);
  if (!L) return false;
  *static_cast<CMetadataParser**>(lua_getextraspace(L)) = this;
  lua_atpanic(L, Script::Panic);
  luaState_ = L;
  Script::ArmHook(L, kHookInstructions);
  lua_pushcfunction(L, Script::SetUpState);
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    pendingException_ = nullptr;
    CloseState();
    return false;
  }
  return true;
}

void CMetadataParser::CloseState() {
  if (!luaState_) return;
  lua_close(luaState_);
  luaState_ = nullptr;
  liveRecords_.clear();
  xmlNode_ = pugi::xml_node();
}

bool CMetadataParser::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  CloseState();
  return true;
}

std::string BoundedScriptText(std::string_view text) {
  constexpr size_t kMax = CMetadataParser::kMaxValueBytes;
  if (text.size() <= kMax) return std::string(text);
  std::string cut = Utf8Truncate(text, kMax);
  // Text that is no UTF-8 there is cut at the bound itself.
  if (cut.size() + 3 < kMax) cut.assign(text.substr(0, kMax));
  cut += " [" + std::to_string(text.size() - cut.size()) + " bytes cut]";
  return cut;
}

std::string CMetadataParser::PopErrorText() {
  lua_State* L = luaState_;
  std::string text;
  switch (lua_type(L, -1)) {
    case LUA_TSTRING: {
      size_t length = 0;
      const char* data = lua_tolstring(L, -1, &length);
      text.assign(data, length);
      break;
    }
    case LUA_TNUMBER: {
      // Formatted here: converting in place could raise outside protection.
      if (lua_isinteger(L, -1)) {
        text = std::to_string(lua_tointeger(L, -1));
      } else {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, LUA_NUMBER_FMT, static_cast<double>(lua_tonumber(L, -1)));
        text = buffer;
        if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
      }
      break;
    }
    default:
      text = "(non-string error object)";
      break;
  }
  lua_pop(L, 1);
  const size_t colon = text.find(':');
  if (colon != std::string::npos) text.erase(0, colon + 1);
  // A script may quote its raw input: the text goes into the status.
  return BoundedScriptText(EnsureUtf8(text));
}

bool CMetadataParser::CheckFatal(int status) {
  if (status == LUA_OK) return false;
  lastError_ = PopErrorText();
  BVX_LOG(kError) << "LUA: " << lastError_;
  state_ = MetadataParserState::kFailed;
  return true;
}

bool CMetadataParser::CheckInput(int status) {
  if (status == LUA_OK || status < 0) return false;
  if (Script::IsExceptionMarker(luaState_, -1) && pendingException_) {
    lua_pop(luaState_, 1);
    std::rethrow_exception(std::exchange(pendingException_, nullptr));
  }
  lastError_ = PopErrorText();
  unhandledText_ = lastError_;
  BVX_LOG(kWarn) << "LUA: input not handled: " << lastError_;
  return true;
}

void CMetadataParser::StoreParseFailure(const std::string& message) {
  BVX_LOG(kError) << "Metadata parser: " << message;
  lastError_ = message;
  unhandledText_ = message;
}

namespace {
struct GlobalCall {
  const char* name;
  int (*push)(lua_State*, const void*);
  const void* data;
  bool missing;
};
}  // namespace

int CMetadataParser::Script::CallGlobal(lua_State* L) {
  auto* call = static_cast<GlobalCall*>(lua_touserdata(L, 1));
  if (lua_getglobal(L, call->name) != LUA_TFUNCTION) {
    call->missing = true;
    return 0;
  }
  const int arguments = call->push ? call->push(L, call->data) : 0;
  if (arguments < 0) return 0;
  lua_call(L, arguments, 0);
  return 0;
}

int CMetadataParser::CallScript(const char* name, ArgumentPusher push, const void* data) {
  lua_State* L = luaState_;
  if (!lua_checkstack(L, 4)) {
    BVX_LOG(kError) << "Metadata parser: Lua stack exhausted";
    return -1;
  }
  GlobalCall call{name, push, data, false};
  lua_pushcfunction(L, Script::CallGlobal);
  lua_pushlightuserdata(L, &call);
  const int status = lua_pcall(L, 1, 0, 0);
  if (status == LUA_OK && call.missing) return -1;
  return status;
}

bool CMetadataParser::Load(std::string_view connectionName) {
  std::lock_guard<std::mutex> guard(lock_);
  RunWindow window(deadline_, luaState_);
  handedBytes_ = 0;
  ResetDocument();
  songSent_ = false;
  parserMode_ = ParserMode::kCharacter;
  lastError_.clear();
  if (!CreateState()) {
    BVX_LOG(kError) << "Metadata parser: Lua create failed";
    lastError_ = "Lua create failed";
    state_ = MetadataParserState::kFailed;
    return false;
  }
  lua_State* L = luaState_;
  if (!scriptPath_.empty()) {
    std::string bytes;
    bool failed = !ReadWholeFile(scriptPath_, bytes);
    if (!failed) {
      const std::string text = DecodeTextToUtf8(bytes);
      const std::string chunkName = "=" + scriptPath_.stem().string();
      failed = CheckFatal(luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), "t"));
    }
    if (failed) {
      BVX_LOG(kError) << "Metadata parser: Lua load script '" << scriptPath_.string() << "' failed: " << lastError_;
      state_ = MetadataParserState::kFailed;
      return false;
    }
  } else if (CheckFatal(luaL_loadbufferx(L, scriptText_.data(), scriptText_.size(), "=script", "t"))) {
    BVX_LOG(kError) << "Metadata parser: Lua load script failed: " << lastError_;
    state_ = MetadataParserState::kFailed;
    return false;
  }
  const int status = lua_pcall(L, 0, 0, 0);
  if (status != LUA_OK && Script::IsExceptionMarker(L, -1) && pendingException_) {
    lua_pop(L, 1);
    pendingException_ = nullptr;
    BVX_LOG(kError) << "Lua throw an exception";
    lastError_ = "script " + scriptPath_.string() + ": Lua throw an exception";
    BVX_LOG(kError) << "LUA: " << lastError_;
    state_ = MetadataParserState::kFailed;
    notConnected_ = true;
    return false;
  }
  if (CheckFatal(status)) {
    notConnected_ = true;
    return false;
  }
  // The script loaded: a failure of an earlier load ends with it.
  if (state_ == MetadataParserState::kFailed) state_ = MetadataParserState::kReady;
  switch (parserMode_) {
    case ParserMode::kLine: framing_ = InputFraming::kLines; break;
    case ParserMode::kXml:
    case ParserMode::kJson: framing_ = InputFraming::kDocuments; break;
    default: framing_ = InputFraming::kChunks; break;
  }
  if (connectionName == "init") {
    notConnected_ = true;
    return true;
  }
  const int connected = CallScript("OnConnect", PushText, &connectionName);
  if (CheckInput(connected)) return false;
  notConnected_ = false;
  return true;
}

bool CMetadataParser::Feed(std::string_view input, bool moreMayCome) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!luaState_) return false;
  RunWindow window(deadline_, luaState_);
  handedBytes_ = 0;
  unhandledText_.clear();
  auto documentText = [&] { return input.substr(0, input.find('\0')); };
  switch (parserMode_) {
    case ParserMode::kXml: return FeedXml(documentText(), moreMayCome);
    case ParserMode::kJson: return FeedJson(documentText(), moreMayCome);
    case ParserMode::kLine: return FeedLines(input);
    default: return FeedCharacters(input);
  }
}

bool CMetadataParser::FeedCharacters(std::string_view input) {
  for (char c : input) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const int status = CallScript("OnCharacterReceived", PushByte, &byte);
    if (status < 0) return true;
    if (CheckInput(status)) return false;
  }
  return true;
}

bool CMetadataParser::FeedLines(std::string_view input) {
  size_t start = 0;
  for (size_t i = 0;; ++i) {
    const bool end = i == input.size();
    if (!end && input[i] != '\r' && input[i] != '\n') continue;
    const std::string_view line = input.substr(start, i - start);
    const int status = CallScript("OnLineReceived", PushText, &line);
    if (status < 0) return true;
    if (CheckInput(status)) return false;
    if (end) return true;
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
    start = i + 1;
  }
}

bool CMetadataParser::Disconnect() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!luaState_) return false;
  RunWindow window(deadline_, luaState_);
  handedBytes_ = 0;
  if (!notConnected_) {
    if (CheckInput(CallScript("OnDisconnect"))) {
      if (!scriptPath_.empty()) CloseState();
      return false;
    }
  }
  if (!scriptPath_.empty()) CloseState();
  if (!songSent_ && FirstMetadataElement(*this)) BuildSongText();
  return true;
}

void CMetadataParser::BuildSongText() {
  pugi::xml_node metadata = Metadata();
  RepairMetadataText(metadata);
  auto complete = [](pugi::xml_node element) {
    if (!element || element.child("compact_song")) return;
    const std::string song = SongTextBuilder(element);
    if (!song.empty()) element.append_child("compact_song").text().set(song.c_str());
  };
  complete(metadata);
  complete(metadata.child("next_song"));
  if (songCallback_) songCallback_(*this, MetadataXmlToText(*this));
  unhandledText_.clear();
  ResetDocument();
  songSent_ = true;
}

void CMetadataParser::SetSongFields(std::string_view compactSong, std::string_view url) {
  pugi::xml_node metadata = Metadata();
  for (auto [name, text] : {std::pair{"compact_song", compactSong}, std::pair{"url", url}}) {
    pugi::xml_node element = metadata.child(name);
    if (text.empty()) {
      if (element) {
        MarkSubtreeStale(element);
        metadata.remove_child(element);
      }
      continue;
    }
    if (!element) element = metadata.append_child(name);
    element.text().set(std::string(text).c_str());
  }
  BuildSongText();
}

void CMetadataParser::ResetDocument() {
  pugi::xml_node metadata = Metadata();
  if (!metadata) {
    MarkSubtreeStale(document_);
    document_.load_string(kInitialDocument, kDocumentParseOptions);
  } else {
    RemoveChildren(metadata);
  }
  songSent_ = false;
}

void CMetadataParser::RemoveChildren(pugi::xml_node element) {
  for (pugi::xml_node child : element.children()) MarkSubtreeStale(child);
  element.remove_children();
}

void CMetadataParser::MarkSubtreeStale(pugi::xml_node node) {
  if (liveRecords_.empty()) return;
  StaleMarker marker(liveRecords_);
  if (node.type() == pugi::node_element) marker.Mark(node);
  if (!liveRecords_.empty()) node.traverse(marker);
}

bool FirstMetadataElement(const CMetadataParser& parser) {
  for (pugi::xml_node child : parser.Metadata().children())
    if (child.type() == pugi::node_element) return true;
  return false;
}

std::string MetadataXmlToText(const CMetadataParser& parser) {
  if (!parser.document_.first_child()) return {};
  StringWriter writer;
  parser.Metadata().print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(writer.text);
}

}  // namespace brelvox
