// The source side of a chain's metadata module on a running update loop: the
// settings application, the input dispatcher's framing, flush and size cap,
// the script directory, publication of script documents and the metadata
// status read-out.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/services_handle.h"
#include "tests/rds/module_fixture.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

namespace fs = std::filesystem;

constexpr char kXmlScript[] =
    R"x(UseXmlParser() function OnXMLParsed() meta:Set("artist", XPath("string(artist)")) )x"
    R"x(meta:Set("title", XPath("string(title)")) end)x";
constexpr char kLineScript[] =
    R"x(UseLineParser() function OnLineReceived(line) local a, t = string.match(line, "^(.-)|(.*)$") )x"
    R"x(if a then meta:Set("artist", a) meta:Set("title", t) SendMetaNow() end end)x";
constexpr char kAnnBlue[] = "<song><artist>Ann</artist><title>Blue</title></song>";

std::string SourceJson(const std::string& script, const char* extra = "") {
  std::string escaped;
  for (char c : script) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return std::string(R"x({"rds":{"on":true},"metadata":{"on":true,"metamode":"File","path":"")x") + extra +
         R"x(,"script":")x" + escaped + "\"}}";
}

class Sources : public test::ModuleFixture {
 public:
  Sources() : loop(handle) { EXPECT_TRUE(loop.Started()); }
  ~Sources() {
    loop.OnLoop([&] { module.reset(); });
  }

  void OnLoop(const std::function<void()>& fn) { loop.OnLoop(fn); }
  void Connect() { SetContext(); }
  // Connected, with a File source parsing with script.
  void Start(const char* script) {
    Connect();
    Apply(SourceJson(script));
  }
  void SetContext() {
    OnLoop([&] { module->SetContext(handle.GetServicesShared()); });
  }
  void Apply(const std::string& json) {
    OnLoop([&] { Set(json); });
  }
  // Hands the event over and waits until the script runner has answered.
  void Event(SourceEvent event, std::string_view data = {}) {
    OnLoop([&] { module->OnSourceEvent(event, data, {}); });
    Settle();
  }
  // Read-outs of the script host, taken on the loop that updates them.
  template <class F>
  auto OnLoopValue(F read) {
    decltype(read()) value{};
    OnLoop([&] { value = read(); });
    return value;
  }
  bool FlushPending() { return OnLoopValue([&] { return module->FlushPending(); }); }
  uint32_t Buffered() { return OnLoopValue([&] { return module->scriptHost.status().buffered; }); }
  int Starts() { return OnLoopValue([&] { return module->scriptHost.Starts(); }); }
  // A script ended at its run-time limit takes a little over 2 s.
  void Settle() {
    EXPECT_TRUE(test::WaitFor(
        [&] {
          bool busy = true;
          OnLoop([&] { busy = module->scriptHost.Busy(); });
          return !busy;
        },
        10000));
  }
  void Feed(const std::vector<std::string>& chunks) {
    Event(SourceConnected, "test");
    for (const std::string& chunk : chunks) Event(SourceData, chunk);
  }
  // settings.metadata after a status read-out.
  MetadataStatus Status() {
    MetadataStatus copy;
    OnLoop([&] {
      std::lock_guard lock(chain_lock);
      module->ReadStatus();
      copy = status.settings.metadata;
    });
    return copy;
  }
  std::string Published() { return owner.store.Find("xml_metadata", false).value_or(""); }
  // Applies published documents the way the instance's listener does.
  void Rebuild() {
    OnLoop([&] {
      if (!owner.store.ListNames().empty()) module->RdsDuration(owner.store);
    });
  }

  services::CServicesHandle handle;
  test::LoopThread loop;
};

std::string AnnBlueText() {
  return "<metadata><artist>Ann</artist><title>Blue</title><compact_song>Ann - Blue</compact_song></metadata>";
}

TEST(MetadataSources, DocumentsAreFedWhenTheyEndCutAnywhere) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {"one read", {kAnnBlue}},
      {"cut inside a name", {"<song><artist>Ann</artist><ti", "tle>Blue</title></song>"}},
      {"cut after an inner '>'", {"<song><artist>Ann</artist>", "<title>Blue</title></song>"}},
      {"trailing line ends and NUL", {"<song><artist>Ann</artist>", std::string("<title>Blue</title></song>\r\n") + std::string(2, '\0')}},
      // A terminating NUL makes the length even and zero bytes appear: still
      // not UTF-16.
      {"NUL-terminated, even length", {kAnnBlue + std::string("\n\0", 2)}},
      {"NUL-terminated, a multiple of 4", {"<song><artist>Ann</artist>", std::string("<title>Blue</title></song>\n\0\n\0", 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources f;
    f.Connect();
    f.Apply(SourceJson(kXmlScript));
    f.Event(SourceConnected, "test");
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(f.Published(), "") << "nothing before the last piece";
      f.Event(SourceData, c.chunks[i]);
    }
    EXPECT_EQ(f.Published(), AnnBlueText());
    EXPECT_FALSE(f.FlushPending());
    EXPECT_EQ(f.Buffered(), 0u);
  }
}

// Beyond 64 KiB a buffer is tried again only when it has doubled: a large
// document completed in a continuous stream is still parsed, at the latest by
// the flush, and one that doubles the buffer at once.
TEST(MetadataSources, LargeDocumentsInPiecesAreStillParsed) {
  const std::string filler = "<n>" + std::string(4090, 'x') + "</n>";
  std::string head = "<song><artist>Ann</artist>";
  for (int i = 0; i < 24; ++i) head += filler;  // about 98 KiB, many closers
  const std::string tail = "<title>Blue</title></song>";
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> chunks;
    bool atOnce;
  };
  std::vector<std::string> pieces;
  for (size_t at = 0; at < head.size(); at += 4096) pieces.push_back(head.substr(at, 4096));
  pieces.push_back(tail);
  // A line of 8 MiB in 4 KiB pieces costs linear time, not quadratic.
  std::vector<std::string> linePieces(2048, std::string(4096, 'x'));
  linePieces.insert(linePieces.end(), {"\n", "Ann|Blue\n"});
  const Case cases[] = {
      {"in 4 KiB pieces: parsed by the flush", kXmlScript, pieces, false},
      {"the last piece doubles the buffer: parsed at once", kXmlScript,
       {head.substr(0, 70000), head.substr(70000) + tail}, true},
      {"a long line in pieces, then a song", kLineScript, linePieces, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources f;
    f.Start(c.script);
    // Generous: the long line took 31 s where each piece searched the whole buffer, 3 s since.
    const auto start = std::chrono::steady_clock::now();
    f.Feed(c.chunks);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    if (c.atOnce) {
      EXPECT_NE(f.Published(), "");
    } else {
      EXPECT_TRUE(test::WaitFor([&] { return !f.Published().empty(); }));
    }
    EXPECT_NE(f.Published().find("<title>Blue</title>"), std::string::npos) << f.Published().substr(0, 200);
    // The runner's status follows its song.
    EXPECT_TRUE(test::WaitFor([&] { return f.Buffered() == 0u; })) << f.Buffered();
  }
}

// The first child of this process named name, or -1.
pid_t ChildNamed(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != getpid()) continue;
    const size_t open = text.find('(');
    if (text.compare(open + 1, std::min(name.size(), size_t{15}), name, 0, std::min(name.size(), size_t{15})) == 0)
      return static_cast<pid_t>(std::stoi(id));
  }
  return -1;
}

// The script runner starts with no signal blocked (whatever the starting
// thread blocks) and an ignored one still ignored (SIGHUP under nohup), in a
// process group of its own, with no credential in its environment and its
// standard output on /dev/null.
TEST(MetadataSources, TheRunnerTakesNoBlockedSignalsNoCredentialsAndNoOutput) {
  ASSERT_EQ(setenv("BRELVOX_TEST_SECRET", "hidden", 1), 0);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  const auto hangup = signal(SIGHUP, SIG_IGN);
  {
    Sources f;  // its loop thread blocks them too
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    f.Start(kLineScript);
    f.Feed({"Ann|Blue\n"});
    const pid_t runner = ChildNamed("brelvox-script-runner");
    ASSERT_GT(runner, 0);
    const std::string proc = "/proc/" + std::to_string(runner);
    std::ifstream status(proc + "/status");
    std::string line, mask, ignored;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) == 0) mask = line.substr(line.find_first_not_of(" \t", 7));
      if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(line.find_first_not_of(" \t", 7));
    }
    EXPECT_EQ(mask, "0000000000000000");
    ASSERT_FALSE(ignored.empty());
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 1u, 1u) << ignored;  // SIGHUP
    EXPECT_EQ(getpgid(runner), runner);
    std::ifstream environ(proc + "/environ");
    const std::string environment((std::istreambuf_iterator<char>(environ)), {});
    EXPECT_EQ(environment.find("BRELVOX_TEST_SECRET"), std::string::npos);
    EXPECT_NE(environment.find("PATH="), std::string::npos);  // the rest is kept
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/1"), "/dev/null");
  }
  signal(SIGHUP, hangup);
  unsetenv("BRELVOX_TEST_SECRET");
}

TEST(MetadataSources, IncompleteDataIsFedOnceFinalAfter200ms) {
  Sources f;
  f.Connect();
  f.Apply(SourceJson(kXmlScript));
  f.Feed({kAnnBlue});
  f.Rebuild();
  ASSERT_EQ(f.Published(), AnnBlueText());
  test::LogCapture capture(kWarn);
  f.Event(SourceData, "<song><artist>X");
  EXPECT_TRUE(f.FlushPending());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(capture.Count(kError, "XML parsing failed"), 0) << "not before 200 ms";
  EXPECT_TRUE(test::WaitFor([&] { return capture.Count(kError, "XML parsing failed") == 1; }));
  // The status follows the runner's report, which may land after its log line.
  EXPECT_TRUE(test::WaitFor([&] { return f.Status().error; }));
  MetadataStatus status = f.Status();
  EXPECT_TRUE(status.error);
  EXPECT_EQ(status.script_error.rfind("Last data not handled: XML parsing failed: ", 0), 0u)
      << status.script_error;
  EXPECT_EQ(status.error_string, status.script_error);
  EXPECT_FALSE(status.has_title) << "an error hides the title";
  EXPECT_EQ(f.Published(), AnnBlueText()) << "the last good document stays";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(capture.Count(kError, "XML parsing failed"), 1) << "fed once";

  f.Event(SourceData, "<song><artist>Cy</artist><title>Red</title></song>");
  f.Rebuild();
  status = f.Status();
  EXPECT_FALSE(status.error);
  EXPECT_EQ(status.script_error, "");
  EXPECT_EQ(status.title, "Red");
  EXPECT_EQ(status.artist, "Cy");
}

// Publishes every line, an unmatched or empty one as "?" - "[line]".
constexpr char kEveryLineScript[] =
    R"x(UseLineParser() function OnLineReceived(line) local a, t = string.match(line, "^(.-)|(.*)$") )x"
    R"x(if not a then a, t = "?", "[" .. line .. "]" end meta:Set("artist", a) meta:Set("title", t) SendMetaNow() end)x";

TEST(MetadataSources, LinesCutByTheNetworkAreWholeLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    SourceEvent end;  // what delivers the tail
  };
  const Case cases[] = {
      {"line end in the second read", {"Ann|Bl", "ue\n"}, SourceData},
      {"CR LF split over reads", {"Ann|Blue\r", "\n"}, SourceData},
      {"CR LF split, a line after it", {"Old|Song\r", "\nAnn|Blue\n"}, SourceData},
      {"tail at the close", {"Old|Song\nAnn|", "Blue"}, SourceClosed},
      {"tail at the flush", {"Ann|Bl", "ue"}, SourceConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources f;
    f.Start(kEveryLineScript);
    f.Feed(c.chunks);
    if (c.end == SourceClosed) f.Event(SourceClosed);
    if (c.end == SourceConnected) {
      EXPECT_TRUE(test::WaitFor([&] { return !f.Published().empty(); }));
    }
    EXPECT_EQ(f.Published(), AnnBlueText());
  }
}

TEST(MetadataSources, StreamWithoutACompleteDocumentIsDroppedAt16MiB) {
  Sources f;
  f.Connect();
  f.Apply(SourceJson(kXmlScript));
  test::LogCapture capture(kWarn);
  const std::string piece(1 << 20, 'a');
  const char* warning = "Metadata: no complete document in 17825792 bytes, dropped";
  for (int connection = 0; connection < 2; ++connection) {
    f.Event(SourceConnected, "test");
    for (int i = 0; i < 34; ++i) f.Event(SourceData, piece);
    EXPECT_EQ(capture.Count(kWarn, warning), connection + 1) << "once per connection";
    EXPECT_LE(size_t{f.Buffered()}, size_t{16} << 20);
  }
  const MetadataStatus status = f.Status();
  EXPECT_TRUE(status.error);
  EXPECT_EQ(status.script_error, std::string("Last data not handled: ") + warning);
}

TEST(MetadataSources, SwitchingOffAndOnAgain) {
  Sources f;
  f.Connect();
  f.Apply(SourceJson(kXmlScript));
  f.Feed({kAnnBlue});
  ASSERT_EQ(f.Published(), AnnBlueText());
  MetadataStatus status = f.Status();
  EXPECT_EQ(status.status, kMetadataRunning);
  EXPECT_EQ(status.source_error, "");

  f.Apply(R"x({"metadata":{"on":false}})x");
  status = f.Status();
  EXPECT_EQ(status.status, kMetadataOff);
  EXPECT_EQ(status.script_error, "");
  EXPECT_FALSE(status.error);
  EXPECT_EQ(f.Published(), "") << "the script's document is withdrawn";
  EXPECT_EQ(f.module->Document(), nullptr);

  f.Apply(R"x({"metadata":{"on":true}})x");
  EXPECT_EQ(f.status.settings.metadata.script_error, "not configured");
  EXPECT_EQ(f.status.settings.metadata.status, kMetadataError);
  f.Feed({kAnnBlue});
  status = f.Status();
  EXPECT_EQ(status.status, kMetadataRunning);
  EXPECT_EQ(status.source_error, "");
  EXPECT_FALSE(status.error);
}

TEST(MetadataSources, SettingsAppliedBeforeTheLoopStartAtSetContext) {
  Sources f;
  f.Apply(SourceJson(kXmlScript));
  EXPECT_TRUE(f.module->restartPending);
  EXPECT_EQ(f.status.settings.metadata.source_error, "") << "nothing starts without services";
  f.owner.refresh_requested = false;
  f.SetContext();
  EXPECT_TRUE(f.owner.refresh_requested) << "SetContext asks for the application that starts them";
  f.OnLoop([&] { f.ApplyChanged(); });
  EXPECT_FALSE(f.module->restartPending);
  const std::string started = f.status.settings.metadata.source_error;
  EXPECT_NE(started, "");
  EXPECT_NE(started, "not configured") << "the source's own start ran";

  f.OnLoop([&] { f.module->Refresh(); });
  EXPECT_TRUE(f.module->restartPending);
  f.status.settings.metadata.source_error.clear();
  f.SetContext();
  f.OnLoop([&] { f.ApplyChanged(); });
  EXPECT_EQ(f.status.settings.metadata.source_error, started) << "started again after the refresh";
}

TEST(MetadataSources, StoppingTheSourcesSilencesItsLateCallbacks) {
  Sources f;
  f.Connect();
  f.Apply(SourceJson(kLineScript));
  f.Feed({"Ann|Bl"});
  ASSERT_TRUE(f.FlushPending());
  std::weak_ptr<const void> token = f.module->SourceToken();
  int late = 0;
  auto callback = GuardedBy(token, [&] { ++late; });
  f.OnLoop([&] { f.module->StopSources(); });
  callback();
  EXPECT_EQ(late, 0);
  EXPECT_FALSE(f.FlushPending());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(f.Published(), "") << "the flush was dropped with the sources";
}

TEST(MetadataSources, ScriptDocumentsPublishOnceAndWithdraw) {
  Sources f;
  std::vector<std::string> seen;
  f.OnLoop([&] {
    for (const char* text : {"<metadata><a>1</a></metadata>", "<metadata><a>1</a></metadata>", "", "",
                             "<metadata><a>2</a></metadata>"}) {
      f.module->PublishScriptDocument(text);
      seen.push_back(std::to_string(f.owner.store.ListNames().size()) + ":" + f.Published());
      f.owner.store.Find("xml_metadata", true);
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1:<metadata><a>1</a></metadata>", "0:<metadata><a>1</a></metadata>",
                                            "1:", "0:", "1:<metadata><a>2</a></metadata>"}));
}

TEST(MetadataSources, ScriptDirectoryFromTheOptions) {
  const fs::path examples = BRELVOX_TEST_SCRIPT_DIR;
  {
    Sources f;
    f.owner.options.Set("Metadata_provided_path", examples.string());
    f.Connect();
    MetadataStatus status = f.Status();
    EXPECT_TRUE(status.has_known_scripts);
    EXPECT_EQ(status.known_scripts, (std::vector<std::string>{"lines-artist-title", "xml-artist-title"}));
    f.Apply(R"x({"metadata":{"set_known_scripts":"lines-artist-title"}})x");
    EXPECT_EQ(f.live.metadata.set_known_scripts, "");
    EXPECT_NE(f.live.metadata.script.find("UseLineParser()"), std::string::npos);
    f.Apply(R"x({"metadata":{"set_known_scripts":"none"}})x");
    EXPECT_EQ(f.live.metadata.set_known_scripts, "");
    EXPECT_NE(f.live.metadata.script.find("UseLineParser()"), std::string::npos) << "an unknown name changes nothing";
  }
  {
    // A path that can not be listed: the loop goes on without scripts.
    const fs::path file = fs::temp_directory_path() / "brelvox-not-a-directory";
    std::ofstream(file) << "x";
    Sources f;
    f.owner.options.Set("Metadata_provided_path", file.string());
    test::LogCapture capture(kWarn);
    bool result = false;
    f.OnLoop([&] { result = f.module->SetContext(f.handle.GetServicesShared()); });
    EXPECT_TRUE(result);
    EXPECT_EQ(capture.Count(kWarn, "Can not parse metadata script directory " + file.string()), 1);
    EXPECT_FALSE(f.Status().has_known_scripts);
    fs::remove(file);
  }
}

TEST(MetadataSources, StatusTable) {
  struct Case {
    const char* name;
    const char* settings;
    std::function<void(Sources&)> act;
    int32_t status;
    bool show, show_path, show_port, show_poll, show_user, error;
    std::string error_string;  // "*": the script's error text
  };
  auto fed = [](Sources& f) { f.Feed({kAnnBlue}); };
  const Case cases[] = {
      {"TCP server", R"x("metamode":"TCP Server")x", fed, kMetadataRunning, true, false, true, false, false, false, ""},
      {"URL", R"x("metamode":"URL")x", fed, kMetadataRunning, true, true, false, true, true, false, ""},
      {"file, watch mode", R"x("metamode":"File")x", fed, kMetadataRunning, true, true, false, false, true, false, ""},
      {"a source error wins", R"x("metamode":"URL")x",
       [](Sources& f) {
         f.Feed({"<song><artist>X"});
         f.Event(SourceClosed);
         f.OnLoop([&] { f.module->SetSourceError("HTTP error 404"); });
       },
       kMetadataError, true, true, false, true, true, true, "HTTP error 404"},
      {"a failed script", R"x("metamode":"URL","script":"error(\"at load\")")x",
       [](Sources& f) { f.Event(SourceConnected, "test"); }, kMetadataError, true, true, false, true, true, true, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources f;
    f.Connect();
    f.Apply(SourceJson(kXmlScript));
    f.Apply(std::string(R"x({"metadata":{)x") + c.settings + "}}");
    c.act(f);
    f.Rebuild();
    const MetadataStatus s = f.Status();
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.show, c.show);
    EXPECT_TRUE(s.show_title);
    EXPECT_EQ(s.show_path, c.show_path);
    EXPECT_EQ(s.show_port, c.show_port);
    EXPECT_EQ(s.show_poll, c.show_poll);
    EXPECT_EQ(s.show_user, c.show_user);
    EXPECT_EQ(s.error, c.error);
    if (c.error_string == "*") {
      EXPECT_NE(s.script_error, "");
      EXPECT_EQ(s.error_string, s.script_error);
    } else {
      EXPECT_EQ(s.error_string, c.error_string);
    }
    EXPECT_EQ(s.has_title, !c.error);
    EXPECT_EQ(s.title, c.error ? "" : "Blue");
  }
}

// Without a script runner nothing is parsed, and the status says so.
TEST(MetadataSources, ARunnerThatCannotStartIsAScriptError) {
  Sources f;
  f.Connect();
  f.OnLoop([&] { f.module->scriptHost.SetServices(f.module->servicesContext.get(), "/nonexistent/runner"); });
  f.Apply(SourceJson(kXmlScript));
  f.Feed({kAnnBlue});
  const MetadataStatus status = f.Status();
  EXPECT_EQ(f.Published(), "");
  EXPECT_EQ(status.status, kMetadataError);
  EXPECT_TRUE(status.error);
  EXPECT_EQ(status.script_error, "can not start brelvox-script-runner");
  EXPECT_EQ(status.error_string, status.script_error);
}

TEST(MetadataSources, NoUiShowsTheHostTitleAsAutomatic) {
  Sources f;
  f.owner.options.Set("Metadata_no_ui", "1");
  f.Connect();
  f.Apply(SourceJson(kXmlScript));
  EXPECT_EQ(f.module->Source(), nullptr);
  f.owner.store.Set("title", "Host song");
  f.Rebuild();
  const MetadataStatus s = f.Status();
  EXPECT_FALSE(s.show);
  EXPECT_EQ(s.status, kMetadataAutomatic);
  EXPECT_TRUE(s.show_title);
  EXPECT_TRUE(s.has_title);
  EXPECT_EQ(s.title, "Host song");
  EXPECT_FALSE(s.error);
}

// A script caught in one long library call is ended at its run-time limit:
// in an input, that input is not handled and a new runner handles the next
// input of the connection; in the connection's set-up the script fails, and
// the next connection starts it again.
TEST(MetadataSources, AScriptEndedAtItsLimitGoesOnWithTheNextInput) {
  const std::string hang = R"x(string.find(("a"):rep(28), ("a?"):rep(28)..("a"):rep(28).."b"))x";
  const std::string limit = "script run time limit exceeded (2000 ms)";
  {
    Sources f;
    f.Start((std::string(kLineScript) + " local line = OnLineReceived "
             "function OnLineReceived(l) if l == 'hang' then " + hang + " end line(l) end").c_str());
    f.Event(SourceConnected, "test");
    // Input beyond the queue waiting for the busy runner is dropped. The
    // socket to the runner takes up to its send buffer (2 MiB) of the first
    // input, so the two together exceed the queue by far more than that.
    test::LogCapture capture(kWarn);
    const std::string big(12 << 20, 'x');
    f.OnLoop([&] {
      for (const std::string& data : {std::string("hang\n"), big, big})
        f.module->OnSourceEvent(SourceData, data, {});
    });
    f.Settle();
    EXPECT_EQ(capture.Count(kWarn, "Metadata: script busy in "), 1);
    EXPECT_EQ(f.Status().script_error, "Last data not handled: " + limit);
    f.Event(SourceData, "Ann|Blue\n");
    EXPECT_EQ(f.Published(), AnnBlueText());
    EXPECT_EQ(f.Status().script_error, "");
    EXPECT_EQ(f.Starts(), 2);
  }
  {
    Sources f;
    f.Start((std::string(kLineScript) + " function OnConnect(name) if name == 'hang' then " + hang + " end end").c_str());
    f.Event(SourceConnected, "hang");
    MetadataStatus status = f.Status();
    EXPECT_EQ(status.status, kMetadataError);
    EXPECT_EQ(status.script_error, limit);
    f.Event(SourceData, "Ann|Blue\n");
    EXPECT_EQ(f.Published(), "") << "no runner until the next connection";
    // The next connection with its data in one turn, as a file read hands
    // them over: the data waits for the new runner's set-up.
    f.OnLoop([&] {
      f.module->OnSourceEvent(SourceConnected, "test", {});
      f.module->OnSourceEvent(SourceData, "Ann|Blue\n", {});
    });
    f.Settle();
    EXPECT_EQ(f.Published(), AnnBlueText());
    EXPECT_EQ(f.Starts(), 2);
  }
}

}  // namespace
}  // namespace brelvox
