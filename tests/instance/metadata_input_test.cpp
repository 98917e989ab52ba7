// Metadata input end to end on a real instance: a source's song text goes
// through the parser script into the chain's document, the dynamic RadioText
// and RT+ on air, and the metadata status; bad input keeps the last good
// RadioText on air.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "tests/instance/metadata_input_fixture.h"
#include "tests/support/file_writers.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::JsonString;
using test::MetadataInstance;
using test::WaitFor;

// The parser calls OnXMLParsed once the document is read, and the XPath expressions are relative
// to its root element, here song.
constexpr char kXmlExample[] =
    R"x(UseXmlParser() function OnXMLParsed() meta:Set("artist", XPath("string(artist)")) )x"
    R"x(meta:Set("title", XPath("string(title)")) end)x";
constexpr char kAnnBlue[] = "<song><artist>Ann</artist><title>Blue</title></song>";
// RT+ content types as the decoder reports them in its tags.
constexpr int kTitle = 1, kArtist = 4;

// Path and script pass through JsonString because both may hold quotes or backslashes that would
// break the surrounding JSON. The RDS part is sent along each time, so that the static text
// "Radio" and the dynamic template are in place.
std::string FileSettings(const fs::path& path, const std::string& script, bool on = true) {
  return std::string(R"x({"rds":)x") + test::kMustShowRds + R"x(,"metadata":{"on":)x" + (on ? "true" : "false") +
         R"x(,"metamode":"File","polltime":0.1,"path":)x" + JsonString(path.string()) +
         R"x(,"script":)x" + JsonString(script) + "}}";
}

// Plays groups until the status member reads the text.
bool WaitStatus(MetadataInstance& m, const char* member, const std::string& text, int timeoutMs = 10000) {
  // Each attempt plays one chunk and eight groups before it reads the status, so the audio side
  // keeps moving while the test waits.
  return WaitFor(
      [&] {
        m.Play(8);
        return m.MetadataText(member) == text;
      },
      timeoutMs);
}

// Ann/Blue on air from the file; the A/B flag of "Radio" before it.
void AnnBlueOnAir(MetadataInstance& m, const fs::path& file, const std::string& script, int& radioAb) {
  // The file does not exist yet when the source starts, so the static "Radio" goes on air first
  // and its A/B flag can be noted. The flag is returned through a reference because the ASSERT
  // macros need a function that returns void.
  m.SetSettings(FileSettings(file, script));
  ASSERT_TRUE(m.WaitRadioText("Radio"));
  radioAb = m.decoder.rtAb;
  test::WriteByRename(file, kAnnBlue);
  ASSERT_TRUE(WaitStatus(m, "title", "Blue")) << m.MetadataText("error_string");
  ASSERT_TRUE(m.WaitRadioText("Now: Ann - Blue"));
}

TEST(MetadataInput, FileXmlReachesRadioTextRtPlusAndStatus) {
  MetadataInstance m;
  ASSERT_TRUE(m.Ready());
  const fs::path file = m.directory.Root() / "now.xml";
  int radioAb = -1;
  AnnBlueOnAir(m, file, kXmlExample, radioAb);
  EXPECT_EQ(m.MetadataText("status"), "Running");
  EXPECT_EQ(m.MetadataText("artist"), "Ann");
  EXPECT_EQ(m.MetadataText("error"), "false");
  // The status shows the text with its closing carriage return, while the decoder gives it
  // without.
  EXPECT_TRUE(WaitFor([&] {
    m.Play(8);
    return m.RtVu() == "Now: Ann - Blue\r";
  })) << m.RtVu();
  EXPECT_EQ(m.decoder.rtAb, 1 - radioAb) << "a new RadioText flips the A/B flag";
  // The count is cleared so that the wait ends on a tag group received after the new text was
  // complete.
  m.decoder.rtPlusGroups = 0;
  ASSERT_TRUE(WaitFor([&] {
    m.Play();
    return m.decoder.rtPlusGroups > 0;
  }));
  // Start positions count from 0 and the length marker is the length less one. In "Now: Ann -
  // Blue" the artist starts at 5 with marker 2, and the title starts at 11 with marker 3.
  EXPECT_EQ(m.Tags(), (std::set<std::vector<int>>{{kArtist, 5, 2}, {kTitle, 11, 3}}));

  // Ten rewrites in place within 300 ms: one reading.
  test::LogCapture capture(kVerb);
  // The changed script restarts the source, and its OnConnect prints one line for each reading,
  // which makes the readings countable in the log.
  m.SetSettings(FileSettings(file, std::string(kXmlExample) + " function OnConnect() print('reading now') end"));
  ASSERT_TRUE(WaitFor([&] { return capture.Count(kVerb, "reading now") == 1; })) << "the restart reads once";
  for (int i = 0; i < 10; ++i) {
    // Each rewrite appends one more space than the last, so the file changes in size while the
    // song stays the same.
    test::RewriteInPlace(file, std::string(kAnnBlue) + std::string(static_cast<size_t>(i), ' '));
    std::this_thread::sleep_for(20ms);
  }
  // Ten polling intervals pass here, so that any surplus reading would show up in the count.
  std::this_thread::sleep_for(1000ms);
  // One reading from the restart and one for the whole burst.
  EXPECT_EQ(capture.Count(kVerb, "reading now"), 2);

  fs::remove(file);
  EXPECT_TRUE(WaitStatus(m, "status", "Error"));
  EXPECT_EQ(m.MetadataText("source_error"), "File not present");
  test::WriteByRename(file, kAnnBlue);
  EXPECT_TRUE(WaitStatus(m, "status", "Running"));

  // Only the switch is sent. With the source off, its song leaves the air and the static text
  // returns.
  m.SetSettings(R"x({"metadata":{"on":false}})x");
  EXPECT_EQ(m.MetadataText("status"), "Off");
  EXPECT_TRUE(m.WaitRadioText("Radio"));
}

// The fixed seed gives the same bytes in each run, so a failure can be repeated.
std::string RandomBytes(size_t n) {
  std::mt19937 random(7);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(MetadataInput, BadInputKeepsTheLastGoodRadioText) {
  struct Case {
    const char* name;
    std::string script;
    std::string content;
    std::string error;  // the start of error_string
    const char* logged;  // in an ERROR or WARN record
  };
  // Doubles as the marker for the JSON case: the loop compares scripts with it to choose the
  // matching form of the good input.
  const std::string json_script =
      R"x(UseJsonParser() function OnJSONParsed(v) meta:Set("artist", v.artist) meta:Set("title", v.title) end)x";
  // The script error case accepts the artist Ann and raises an error for others, so one script
  // handles the good file and fails on the bad one. The last case is well-formed XML and fails by
  // size alone: 20 MiB are 20971520 bytes, above the limit of 16777216.
  const Case cases[] = {
      {"unclosed XML", kXmlExample, "<song><artist>X", "Last data not handled: XML parsing failed: ",
       "XML parsing failed"},
      {"unclosed JSON", json_script, R"x({"artist":"X")x", "Last data not handled: JSON parsing failed: ",
       "JSON parsing failed"},
      {"script error", R"x(UseXmlParser() function OnXMLParsed() if XPath("string(artist)") ~= "Ann" then )x"
                       R"x(error("boom") end meta:Set("artist", "Ann") meta:Set("title", XPath("string(title)")) end)x",
       "<song><artist>X</artist></song>", "Last data not handled: 1: boom", "boom"},
      {"random bytes", kXmlExample, RandomBytes(65536), "Last data not handled: ", "Metadata parser: "},
      {"20 MiB file", kXmlExample, std::string(20u << 20, ' ') + "<a/>", "Metadata file larger than 16777216 bytes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh instance for each case, so that no error or RadioText carries over from the one
    // before.
    MetadataInstance m;
    ASSERT_TRUE(m.Ready());
    const fs::path file = m.directory.Root() / "now.xml";
    int radioAb = -1;
    const std::string good = c.script == json_script ? R"x({"artist":"Ann","title":"Blue"})x" : kAnnBlue;
    m.SetSettings(FileSettings(file, c.script));
    ASSERT_TRUE(m.WaitRadioText("Radio"));
    radioAb = m.decoder.rtAb;
    test::WriteByRename(file, good);
    ASSERT_TRUE(WaitStatus(m, "title", "Blue")) << m.MetadataText("error_string");
    ASSERT_TRUE(m.WaitRadioText("Now: Ann - Blue"));
    // The raw text and the flag are kept, since sending the same text again with a flipped flag
    // would also count as a change on air.
    const std::string rt = m.decoder.rt;
    const int ab = m.decoder.rtAb;

    // Capturing starts after the good input, so a matching record can come only from the bad one.
    test::LogCapture capture(kWarn);
    test::WriteByRename(file, c.content);
    // The source sets its error at once; the status derives error_string and
    // has_title on its next refresh.
    ASSERT_TRUE(WaitFor(
        [&] {
          m.Play(8);
          return m.MetadataText("error_string").rfind(c.error, 0) == 0;
        },
        10000))
        << m.MetadataText("error_string");
    EXPECT_EQ(m.MetadataText("error"), "true");
    EXPECT_EQ(m.MetadataText("has_title"), "false");
    // An empty string means that the case expects no particular log record.
    if (*c.logged != 0) {
      EXPECT_GE(capture.Count(kWarn, c.logged) + capture.Count(kError, c.logged), 1);
    }
    // 128 groups are played after the error is known, which gives a wrong text or flag time to
    // reach the decoder.
    m.Play(128);
    EXPECT_EQ(m.decoder.rt, rt);
    EXPECT_EQ(m.decoder.rtAb, ab);
    // The flag did flip between "Radio" and the good song, so the equality above compares with a
    // text that really was new.
    EXPECT_NE(ab, radioAb);

    // The source must recover by itself: a good file clears the error without new settings.
    test::WriteByRename(file, c.script == json_script ? R"x({"artist":"Ann","title":"Red"})x"
                                                      : "<song><artist>Ann</artist><title>Red</title></song>");
    EXPECT_TRUE(WaitStatus(m, "title", "Red"));
    EXPECT_EQ(m.MetadataText("error"), "false");
  }
}

TEST(MetadataInput, AnEndlessScriptHitsTheTimeLimitAndTheLoopAnswers) {
  MetadataInstance m;
  ASSERT_TRUE(m.Ready());
  const fs::path file = m.directory.Root() / "now.txt";
  // The file is there before the source starts, so its first reading already runs into the endless
  // loop.
  test::WriteByRename(file, "Ann|Blue\n");
  test::LogCapture capture(kWarn);
  m.SetSettings(FileSettings(file, "UseLineParser() function OnLineReceived() while true do end end"));
  // Gives the script time to start, so that the query below meets a loop that is busy with it.
  std::this_thread::sleep_for(200ms);
  const auto begin = std::chrono::steady_clock::now();
  // The query runs on another thread, which lets this one limit the wait for the answer to 5
  // seconds.
  std::future<std::string> answer = std::async(std::launch::async, [&] { return m.MetadataText("status"); });
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(WaitFor([&] { return capture.Count(kWarn, "LUA: input not handled:") >= 1; }, 5000));
  EXPECT_TRUE(WaitStatus(m, "error", "true"));
}

}  // namespace
}  // namespace brelvox

namespace brelvox {
namespace {

// The shortest match before the first bar is the artist and the rest of the line is the title. A
// line without a bar sets nothing.
constexpr char kLinesExample[] =
    R"x(UseLineParser() function OnLineReceived(line) local artist, title = string.match(line, "^(.-)|(.*)$") )x"
    R"x(if artist then meta:Set("artist", artist) meta:Set("title", title) SendMetaNow() end end)x";

std::string TcpSettings(uint16_t port, const char* script = kLinesExample) {
  return std::string(R"x({"rds":)x") + test::kMustShowRds + R"x(,"metadata":{"on":true,"metamode":"TCP Server","port":)x" +
         std::to_string(port) + R"x(,"script":)x" + JsonString(script) + "}}";
}

TEST(MetadataInput, TcpLinesActLikeTheFile) {
  MetadataInstance m;
  ASSERT_TRUE(m.Ready());
  const uint16_t port = test::FreePort();
  m.SetSettings(TcpSettings(port));
  ASSERT_TRUE(m.WaitRadioText("Radio"));
  // The command below connects only once, so the listener must be up before it starts.
  ASSERT_TRUE(WaitStatus(m, "status", "Running")) << m.MetadataText("error_string");
  const int radioAb = m.decoder.rtAb;
  // With -q1 nc quits one second after its input ends, so this call can last about that long.
  const std::string command = "printf 'Ann|Blue\\n' | nc -q1 127.0.0.1 " + std::to_string(port);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(WaitStatus(m, "title", "Blue", 1000));
  // The time runs from before the command, so it covers the run of nc as well as the wait for the
  // title.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms);
  EXPECT_EQ(m.MetadataText("artist"), "Ann");
  EXPECT_TRUE(m.WaitRadioText("Now: Ann - Blue"));
  EXPECT_EQ(m.decoder.rtAb, 1 - radioAb);

  // A line cut by the network is one line.
  test::Client client(port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send("Cy|Bl"));
  // The pause lets the first piece arrive alone. If it were taken as a line, the title would
  // become "Bl" and not "Black".
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(client.Send("ack\n"));
  EXPECT_TRUE(WaitStatus(m, "title", "Black"));
  EXPECT_TRUE(m.WaitRadioText("Now: Cy - Black"));
}

TEST(MetadataInput, AStoredTcpSourceListensAfterARestart) {
  test::TempDirectory storage;
  const uint16_t port = test::FreePort();
  {
    test::Station station(storage.Root());
    ASSERT_TRUE(station.Ready());
    test::ClientHandle client = station.NewClient();
    ASSERT_EQ(test::Ask(client.get(), R"x({"set":{"settings":)x" + TcpSettings(port) + "}}"),
              R"x({"OK":{"command":"set"}})x");
    // The state is saved while the station still runs, and the second station gets its settings
    // from nowhere else.
    ASSERT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  }
  test::Station station(storage.Root());
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  auto title = [&] {
    JsonValue answer = test::Parsed(test::Ask(client.get(), R"x({"get":{"vu":{"settings":{"metadata":null}}}})x"));
    const JsonValue& metadata = answer["get"]["vu"]["settings"]["metadata"];
    return std::string(metadata["title"].GetString());
  };
  // Declared outside the wait so that the connection that succeeded stays open for sending. Each
  // failed attempt is replaced by a new client.
  std::unique_ptr<test::Client> feeder;
  ASSERT_TRUE(WaitFor([&] {
    feeder = std::make_unique<test::Client>(port);
    return feeder->Connected();
  })) << "the stored source listens";
  ASSERT_TRUE(feeder->Send("Ann|Blue\n"));
  EXPECT_TRUE(WaitFor([&] { return title() == "Blue"; }));
}

}  // namespace
}  // namespace brelvox
