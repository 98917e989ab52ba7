// The JSON command protocol through the host's clients and the JSON port:
// bad requests, refused rows, data answers, preset rows, need-save, the
// answer helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/answer_text.h"
#include "commands/builtin_pictures.h"
#include "commands/undo_engine.h"
#include "core/log.h"
#include "presets/factory_presets.h"
#include "tests/commands/station_fixture.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Ask;
using test::Parsed;
using test::Station;

// Tests compare the whole text, so an answer that gave a cause or echoed part of the request would
// fail them.
constexpr char kBadRequest[] = R"({"ERROR":{"command":"_unknown_","message":"Bad JSON string"}})";
// The members a request can change; meters and the status move by themselves.
constexpr char kSettledGet[] =
    R"({"get":{"processorname":null,"settings":null,"preset":null,"presetinfo":null,"presetlist":null,)"
    R"("presetfilters":null,"undoredo":null}})";

// Owns a fresh directory for one test. Declare it before the Station that uses it: locals are
// destroyed in reverse order, so the station is gone before its files are removed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal. path_ takes a copy, which outlives the array.
    char pattern[] = "/tmp/brelvox_commands_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Turns base64 text into bytes, six bits per character. Any character outside the alphabet, even a
// line break, gives an empty result, which callers catch with a size check before they index.
// Example: "TWFu" has the digits 19, 22, 5 and 46 and gives the bytes 0x4D 0x61 0x6E.
std::vector<uint8_t> DecodeBase64(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Padding ends the data. The two or four bits still pending then carry no byte and are
    // dropped: "TQ==" gives 0x4D and leaves four bits.
    if (c == '=') break;
    int d = digit(c);
    if (d < 0) return {};
    // Old bits are never masked off. They wrap out at the top of the unsigned word or are cut by
    // the uint8_t cast below; at most 12 bits are pending at a time.
    bits = (bits << 6) | uint32_t(d);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(uint8_t(bits >> count));
    }
  }
  return bytes;
}

// PNG stores its numbers high byte first. Each byte is widened before the shift, because a byte of
// 0x80 or more shifted by 24 would not fit a signed int.
uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// Icon files store numbers low byte first. The result is 32 bits wide so that callers can shift a
// second half up by 16 and join the two.
uint32_t Little16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

TEST(AnswerText, QuoteJsonStringEscapesWhatJsonRequires) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // Quotes, backslashes and control characters are escaped, the latter with upper-case hex digits
  // unless they have a short form; the slash, 0x7F and UTF-8 bytes pass unchanged. The last case
  // passes its length so that the string really holds the zero byte, and the expected text shows
  // that quoting ends there.
  const std::vector<Case> cases = {
      {"get", "\"get\""},
      {"", "\"\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\n\r\b\f", R"("\t\n\r\b\f")"},
      {"\x01\x1f", R"("\u0001\u001F")"},
      {"/\x7f\xc3\xa9", "\"/\x7f\xc3\xa9\""},
      {std::string("a\0b", 3), "\"a\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteJsonString(c.text), c.quoted) << c.quoted;
  // Both helpers must quote each text they are given: command, message and every warning. An
  // unescaped quote in one of them would break the answer's JSON.
  EXPECT_EQ(SuccessAnswer("set", {"w \"1\"", "w2"}), R"({"OK":{"command":"set","warnings":["w \"1\"","w2"]}})");
  EXPECT_EQ(FailureAnswer("x\"y", "a\\b"), R"({"ERROR":{"command":"x\"y","message":"a\\b"}})");
}

// Every bad request gets the one answer, the WARN names the cause and no log
// line holds any of the request's text.
TEST(Dispatcher, BadRequestsAnswerAlikeAndLogNoRequestText) {
  test::LogCapture capture(kDebug);
  const uint16_t port = test::FreePort();
  Station station({}, {}, port);
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  const std::string before = Ask(client.get(), kSettledGet);
  const std::string secret = "s3cr3t-Zq9";
  // In order: no text, a root that is no object, an object without a command, text after a
  // complete object, very deep nesting, and an object cut off after a stray comma. The secret sits
  // in the two places where a parser's message might quote the input.
  const std::vector<std::string> lines = {
      "",
      "[]",
      "{}",
      R"({"get":null} {"x":")" + secret + R"("})",
      std::string(10000, '['),
      R"({"_auth":{"secret_clear":")" + secret + R"(",})",
  };
  test::Client tcp(port);
  ASSERT_TRUE(tcp.Connected());
  for (const std::string& line : lines) {
    capture.Clear();
    // 7 is neither of the flag's two values, so reading 0 afterwards proves that the call wrote
    // it.
    int32_t needSave = 7;
    EXPECT_EQ(Ask(client.get(), line, &needSave), kBadRequest) << line.substr(0, 40);
    EXPECT_EQ(needSave, 0);
    // Count before the same line goes over the port, since that second request may log a warning
    // of its own.
    EXPECT_EQ(capture.Count(kWarn, " ProcessJson parse error: "), 1) << line.substr(0, 40);
    ASSERT_TRUE(tcp.Send(line + "\n"));
    EXPECT_EQ(tcp.ReadLines(1), std::vector<std::string>{kBadRequest}) << line.substr(0, 40);
    for (const std::string& message : capture.Messages()) EXPECT_EQ(message.find(secret), std::string::npos);
  }
  capture.Clear();
  const std::string head = R"({"get":")" + secret;
  // The request is one byte over the limit and otherwise well-formed, so only its length can be
  // the cause. The head has 18 bytes and the tail 2, which leaves 524269 for the filler: 18 +
  // 524269 + 2 = 524289.
  std::string huge = head + std::string(524289 - head.size() - 2, 'x') + R"("})";
  ASSERT_EQ(huge.size(), 524289u);
  EXPECT_EQ(Ask(client.get(), huge), kBadRequest);
  EXPECT_EQ(capture.Count(kWarn, " ProcessJson parse error: request longer than 524288 bytes"), 1);
  for (const std::string& message : capture.Messages()) EXPECT_EQ(message.find(secret), std::string::npos);
  // A byte-order mark is skipped.
  EXPECT_EQ(Parsed(Ask(client.get(), "\xEF\xBB\xBF{\"get\":{\"processorname\":null}}")).MemberCount(), 1u);
  EXPECT_EQ(Ask(client.get(), kSettledGet), before);
}

// Refused requests answer their error and leave the state as it was.
TEST(Dispatcher, RefusedRowsChangeNothing) {
  test::LogCapture capture(kWarn);
  Station station;
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  // A null in logged means that the row does not check the log, not that nothing is logged.
  struct Row {
    const char* request;
    const char* answer;
    const char* logged;
  };
  // Command names match exactly, including case and spaces. The two large numbers differ in kind:
  // 1e308 fits a double and is refused by the parameter's range, while 1e400 does not fit and
  // fails as bad JSON. The last row pairs a valid processorname with a refused status, so the
  // comparison after it shows that a set is refused whole.
  const std::vector<Row> rows = {
      {R"({"Get":null})", R"({"ERROR":{"command":"Get","message":"unknown command"}})", nullptr},
      {R"({"get ":null})", R"({"ERROR":{"command":"get ","message":"unknown command"}})", nullptr},
      {R"({"undo":"x"})", R"({"ERROR":{"command":"undo","message":"value must be a number or null"}})",
       "JSON request undo without a number"},
      {R"({"redo":[1]})", R"({"ERROR":{"command":"redo","message":"value must be a number or null"}})",
       "JSON request redo without a number"},
      {R"({"delete":["A",5]})",
       R"({"ERROR":{"command":"delete","message":"needs a string or array of string"}})",
       "Can not delete preset bad format"},
      {R"({"delete":7})", R"({"ERROR":{"command":"delete","message":"needs a string or array of string"}})",
       nullptr},
      {R"({"save":5})", R"({"ERROR":{"command":"save","message":"needs a string"}})", nullptr},
      {R"({"load":null})", R"({"ERROR":{"command":"load","message":"needs a string"}})", nullptr},
      {R"({"rename":{"preset":"A"}})",
       R"({"ERROR":{"command":"rename","message":"missing or invalid 'name' member"}})", nullptr},
      {R"({"import":{"preset":"A"}})", R"({"ERROR":{"command":"import","message":"missing 'content' member"}})",
       nullptr},
      {R"({"export":["A",1]})",
       R"({"ERROR":{"command":"export","message":"export array items must be strings"}})", nullptr},
      {R"({"new":{"name":"X"}})",
       R"({"ERROR":{"command":"new","message":"missing or invalid name or factory"}})",
       "Can not create new preset bad format missing name or factory"},
      {R"({"new":5})", R"({"ERROR":{"command":"new","message":"bad format"}})",
       "Can not create new preset bad format"},
      {R"({"set":5})",
       R"j({"ERROR":{"command":"set","message":"Invalid JSON syntax: waiting for an object but has Number (5)"}})j",
       nullptr},
      {R"({"set":{"preset":{"limiter":{"drive":1e308}}}})",
       R"({"ERROR":{"command":"set","message":"JSON value 1e+308: out of range [-10,10] in preset.limiter.drive"}})",
       nullptr},
      {R"({"set":{"preset":{"limiter":{"drive":1e400}}}})", kBadRequest, nullptr},
      {R"({"set":{"processorname":"X","status":{}}})", R"({"ERROR":{"command":"set","message":""}})", nullptr},
  };
  const std::string before = Ask(client.get(), kSettledGet);
  for (const Row& row : rows) {
    capture.Clear();
    int32_t needSave = 7;
    EXPECT_EQ(Ask(client.get(), row.request, &needSave), row.answer);
    EXPECT_EQ(needSave, 0) << row.request;
    if (row.logged) {
      // The full list is compared, so an extra line at the captured level fails the row as well as
      // a missing one.
      EXPECT_EQ(capture.Messages(), std::vector<std::string>{row.logged}) << row.request;
    }
    // Compared after every row, so that a change is blamed on the request that made it and cannot
    // be undone unnoticed by a later one.
    EXPECT_EQ(Ask(client.get(), kSettledGet), before) << row.request;
  }
  // A failure inside a member names its path.
  const std::string named = Ask(client.get(), R"({"set":{"processorname":"Y","preset":{"agc":{"drive":"x"}}}})");
  // rfind with position 0 is a prefix test. Only the start and the path at the end are fixed; the
  // reason between them is left open.
  EXPECT_EQ(named.rfind(R"({"ERROR":{"command":"set","message":")", 0), 0u) << named;
  EXPECT_NE(named.find(" in preset.agc.drive\"}}"), std::string::npos) << named;
  // processorname stands before the bad member in the request, yet it keeps its old value: nothing
  // is applied until the whole set has been accepted.
  EXPECT_EQ(Ask(client.get(), kSettledGet), before);
}

// A member the state document does not have fails "get", "change" and
// "set" with its path, at every level, and changes nothing; the members a
// "get" answers are all taken back by "set".
TEST(Dispatcher, UnknownMembersAreRefusedWithTheirPath) {
  Station station;
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  // One alternative frequency, so that list elements have a shape.
  ASSERT_EQ(Ask(client.get(), R"({"set":{"settings":{"rds":{"af":[{"value":"98.5","kind":"main"}]}}}})"),
            R"({"OK":{"command":"set"}})");
  struct Row {
    const char* argument;
    const char* path;
  };
  // Rows with a valid member beside the unknown one show that it does not rescue the request. An
  // array element and its indexed form are reported alike: the first element of "af" and the key
  // "af[0]" both give settings.rds.af[0].
  const std::vector<Row> rows = {
      {R"({"nosuch":1})", "nosuch"},
      {R"({"processorname":"X","nosuch":{}})", "nosuch"},
      {R"({"settings":{"gainn":{"in":1}}})", "settings.gainn"},
      {R"({"settings":{"gain":{"inn":3}}})", "settings.gain.inn"},
      {R"({"settings":{"gain":{"in":2,"inn":3}}})", "settings.gain.inn"},
      {R"({"settings":{"rds":{"af":[{"value":"98.0","knd":"main"}]}}})", "settings.rds.af[0].knd"},
      {R"({"settings":{"rds":{"af[0]":{"valeu":"98.0"}}}})", "settings.rds.af[0].valeu"},
      {R"({"preset":{"agcx":{"drive":1}}})", "preset.agcx"},
      {R"({"preset":{"agc":{"drive":1,"drivee":1}}})", "preset.agc.drivee"},
      {R"({"preset":{"agc":{"nosuch[1]":1}}})", "preset.agc.nosuch[1]"},
      // An element index on a member that is no list names nothing the readers read.
      {R"({"preset":{"agcwide[0]":{"drive":3}}})", "preset.agcwide[0]"},
      {R"({"preset":{"agcwide":{"drive[0]":3}}})", "preset.agcwide.drive[0]"},
      {R"({"settings":{"rds":{"ps[1]":"X"}}})", "settings.rds.ps[1]"},
      {R"({"presetinfo":{"tagz":["a"]}})", "presetinfo.tagz"},
      {R"({"presetfilters":{"x":1}})", "presetfilters.x"},
  };
  const std::string before = Ask(client.get(), kSettledGet);
  // The three commands must refuse a row with the same words, so the expected answer is built from
  // the command name and the path alone.
  for (const char* command : {"set", "get", "change"}) {
    for (const Row& row : rows) {
      int32_t needSave = 7;
      const std::string request = std::string(R"({")") + command + R"(":)" + row.argument + "}";
      EXPECT_EQ(Ask(client.get(), request, &needSave), std::string(R"({"ERROR":{"command":")") + command +
                                                           R"(","message":"unknown member in )" + row.path + "\"}}")
          << request;
      EXPECT_EQ(needSave, 0) << request;
    }
    EXPECT_EQ(Ask(client.get(), kSettledGet), before) << command;
  }
  // Asked through "get" only, because a "set" that names status is refused earlier with an empty
  // message, as the refused rows show.
  EXPECT_EQ(Ask(client.get(), R"({"get":{"status":{"preset_chnged":null}}})"),
            R"({"ERROR":{"command":"get","message":"unknown member in status.preset_chnged"}})");
  EXPECT_EQ(Ask(client.get(), R"({"get":{"factorylist[0]":{"nme":null}}})"),
            R"({"ERROR":{"command":"get","message":"unknown member in factorylist[0].nme"}})");
  EXPECT_EQ(Ask(client.get(), R"({"get":{"nosuch":null}})"),
            R"({"ERROR":{"command":"get","message":"unknown member in nosuch"}})");

  // Everything a "get" gives of the writable members is known to "set".
  JsonValue answer = Parsed(Ask(client.get(), R"({"get":{"processorname":null,"settings":null,"preset":null,)"
                                              R"("presetinfo":null,"presetfilters":null}})"));
  // AddMember needs an object to add to, hence the explicit type. It also moves the value out and
  // leaves answer["get"] null, so answer must not be read after the call.
  JsonValue request(rapidjson::kObjectType);
  request.AddMember("set", answer["get"], JsonAlloc());
  EXPECT_EQ(Ask(client.get(), *JsonToText(request)), R"({"OK":{"command":"set"}})");
  // gate is a list, so an index on it is accepted, unlike the index on the single value drive in
  // the rows above.
  EXPECT_EQ(Ask(client.get(), R"({"get":{"preset":{"agc":{"gate[1]":null}}}})").find("ERROR"), std::string::npos);
}

// The readers take one member per field: a request naming a field twice
// (two of its elements, the whole list and an element, or one name twice)
// is refused whole, as it could not be carried out as asked.
TEST(Dispatcher, AFieldNamedTwiceIsRefused) {
  Station station;
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  struct Row {
    const char* argument;
    const char* path;
  };
  // The index does not count when fields are compared, so eq_freq[1] and eq_freq[2] are the same
  // field. The path names the later of the two mentions, whether that is an element or the whole
  // list.
  const std::vector<Row> rows = {
      {R"({"preset":{"parameq":{"eq_freq[1]":700,"eq_freq[2]":800}}})", "preset.parameq.eq_freq[2]"},
      {R"({"preset":{"parameq":{"eq_freq":[100,200,300,400],"eq_freq[1]":700}}})", "preset.parameq.eq_freq[1]"},
      {R"({"preset":{"parameq":{"eq_freq[3]":700,"eq_freq":[100,200,300,400]}}})", "preset.parameq.eq_freq"},
      {R"({"preset":{"agcwide":{"drive":1,"drive":2}}})", "preset.agcwide.drive"},
      {R"({"processorname":"A","processorname":"B"})", "processorname"},
  };
  const std::string before = Ask(client.get(), kSettledGet);
  for (const char* command : {"set", "get"}) {
    for (const Row& row : rows) {
      int32_t needSave = 7;
      const std::string request = std::string(R"({")") + command + R"(":)" + row.argument + "}";
      EXPECT_EQ(Ask(client.get(), request, &needSave), std::string(R"({"ERROR":{"command":")") + command +
                                                           R"(","message":"member named twice in )" + row.path +
                                                           "\"}}")
          << request;
      EXPECT_EQ(needSave, 0) << request;
    }
  }
  EXPECT_EQ(Ask(client.get(), kSettledGet), before);
  // Elements of different fields, and one element alone, go through.
  EXPECT_EQ(Ask(client.get(), R"({"set":{"preset":{"parameq":{"eq_freq[1]":700,"eq_gain[1]":2}}}})"),
            R"({"OK":{"command":"set"}})");
  // The answer keeps the indexed keys just as they were asked for, and the whole numbers that were
  // set come back as 700.0 and 2.0.
  EXPECT_EQ(Ask(client.get(), R"({"get":{"preset":{"parameq":{"eq_freq[1]":null,"eq_gain[1]":null}}}})"),
            R"({"get":{"preset":{"parameq":{"eq_freq[1]":700.0,"eq_gain[1]":2.0}}}})");
}

// A storage member (the files carry it, clients never see it) in a client's
// "set" is ignored, as its readers do, and logged once per path.
TEST(Dispatcher, StorageMembersOfClientsAreIgnoredAndLoggedOnce) {
  test::LogCapture capture(kVerb);
  Station station;
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  const std::string before = Ask(client.get(), kSettledGet);
  constexpr char kSet[] = R"({"set":{"settings":{"monodetect":{"panmax":0.25}}}})";
  // Drops what start-up logged, so the count below covers only the two sets.
  capture.Clear();
  EXPECT_EQ(Ask(client.get(), kSet), R"({"OK":{"command":"set"}})");
  // The same set again: it must succeed like the first but add no second log line.
  EXPECT_EQ(Ask(client.get(), kSet), R"({"OK":{"command":"set"}})");
  EXPECT_EQ(capture.Count(kVerb, "Ignored storage member settings.monodetect.panmax of a client request"), 1);
  EXPECT_EQ(Ask(client.get(), kSettledGet), before);
}

// Gives the raw answer, so callers compare the complete JSON text and a missing member cannot pass
// for false.
std::string PresetChanged(brelvoxa_client* client) {
  return Ask(client, R"({"get":{"status":{"preset_changed":null}}})");
}

// A set is reported to the other clients, not back to the one that made it.
TEST(Dispatcher, SetIsReportedToTheOtherClients) {
  Station station;
  ASSERT_TRUE(station.Ready());
  test::ClientHandle setter = station.NewClient();
  test::ClientHandle other = station.NewClient();
  constexpr char kChange[] = R"({"change":{"preset":{"agcwide":{"drive":null}}}})";
  // Each client's first "change" takes whatever is already pending for it. Without these two calls
  // the later answers could hold more than the one set under test.
  Ask(setter.get(), kChange);
  Ask(other.get(), kChange);
  // Read before the set, since this answer is turned into the request that restores the value.
  const std::string original = Ask(setter.get(), R"({"get":{"preset":{"agcwide":{"drive":null}}}})");
  int32_t needSave = 0;
  EXPECT_EQ(Ask(setter.get(), R"({"set":{"preset":{"agcwide":{"drive":3.5}}}})", &needSave),
            R"({"OK":{"command":"set"}})");
  EXPECT_EQ(needSave, 1);
  EXPECT_EQ(Ask(setter.get(), kChange), R"({"change":null})");
  EXPECT_EQ(Ask(other.get(), kChange), R"({"change":{"preset":{"agcwide":{"drive":3.5}}}})");
  EXPECT_EQ(PresetChanged(setter.get()), R"({"get":{"status":{"preset_changed":true}}})");
  JsonValue back = Parsed(original);
  JsonValue request(rapidjson::kObjectType);
  // The answer to a "get" has the shape that "set" takes, so its inner object is moved over
  // unchanged.
  request.AddMember("set", back["get"], JsonAlloc());
  EXPECT_EQ(Ask(setter.get(), *JsonToText(request)), R"({"OK":{"command":"set"}})");
  // Setting the old value back clears the flag: it tells whether the preset differs, not whether a
  // set took place.
  EXPECT_EQ(PresetChanged(setter.get()), R"({"get":{"status":{"preset_changed":false}}})");
}

// The counted forms of "undo" and their need-save flag, on an injected clock.
TEST(Dispatcher, UndoCountsAndNeedSave) {
  Station station;
  ASSERT_TRUE(station.Ready());
  // Atomic because the engine may read the clock from another thread than this one. The value is
  // never advanced, so no time passes between the requests as far as the engine can tell.
  std::atomic<int64_t> now{1'000'000'000'000};
  station.Instance().Processing().UndoEngine().SetClock([&] { return now.load(); });
  test::ClientHandle client = station.NewClient();
  struct Row {
    const char* request;
    const char* answer;
    int32_t needSave;
  };
  // On an empty history a count of zero or less succeeds without a step and still asks for a save.
  // null and false are no format errors, but they do fail here, and then no save is asked for.
  const std::vector<Row> before = {
      {R"({"undo":0})", R"({"OK":{"command":"undo"}})", 1},
      {R"({"undo":-3})", R"({"OK":{"command":"undo"}})", 1},
      {R"({"undo":null})", R"({"ERROR":{"command":"undo","message":"failed"}})", 0},
      {R"({"redo":false})", R"({"ERROR":{"command":"redo","message":"failed"}})", 0},
  };
  for (const Row& row : before) {
    int32_t needSave = 7;
    EXPECT_EQ(Ask(client.get(), row.request, &needSave), row.answer);
    EXPECT_EQ(needSave, row.needSave) << row.request;
  }
  const std::string drive = R"({"get":{"preset":{"agcwide":{"drive":null}}}})";
  const std::string original = Ask(client.get(), drive);
  EXPECT_EQ(Ask(client.get(), R"({"set":{"preset":{"agcwide":{"drive":3.5}}}})"), R"({"OK":{"command":"set"}})");
  // One step available: {"undo":3} takes it, fails, and still asks for a save.
  int32_t needSave = 0;
  EXPECT_EQ(Ask(client.get(), R"({"undo":3})", &needSave), R"({"ERROR":{"command":"undo","message":"failed"}})");
  EXPECT_EQ(needSave, 1);
  EXPECT_EQ(Ask(client.get(), drive), original);
  // Cleared because the next call is expected to set it to 1; the value left by the undo would
  // hide a call that did not write it.
  needSave = 0;
  // The fraction is cut off, so 1.9 redoes one step. Rounded up to 2 it would run out of steps, as
  // the undo by 3 did, and answer "failed".
  EXPECT_EQ(Ask(client.get(), R"({"redo":1.9})", &needSave), R"({"OK":{"command":"redo"}})");
  EXPECT_EQ(needSave, 1);
  EXPECT_EQ(Ask(client.get(), drive), R"({"get":{"preset":{"agcwide":{"drive":3.5}}}})");
}

// Checks the commands that answer with data instead of OK. The pictures are decoded and their
// headers read, so that a damaged or swapped table shows up and not just a wrong length.
TEST(Dispatcher, DataAnswers) {
  Station station;
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();

  JsonValue list = Parsed(Ask(client.get(), R"({"_factory_list":null})"));
  const JsonValue& entries = list["_factory_list"];
  ASSERT_TRUE(entries.IsArray());
  // Must stop the test on a mismatch, because the loop below uses the same index for the answer
  // and for kFactoryPresets.
  ASSERT_EQ(entries.Size(), kFactoryPresetCount);
  for (rapidjson::SizeType i = 0; i < entries.Size(); ++i)
    EXPECT_EQ(std::string(entries[i]["name"].GetString()), kFactoryPresets[i].info.name);

  // The value 5 is ignored: the command needs only its name. The text is compared whole, so the
  // order of the members counts too.
  EXPECT_EQ(Ask(client.get(), R"({"_info":5})"),
            R"({"_info":{"product":"TEVORA BRELVOXA","version":"2.0.2","title":"BRELVOXA",)"
            R"("preset_extension":"quorvel","use_presets":true,"use_undoredo":true,"_modules_":[""],)"
            R"("_modules_infos_":{}}})");

  JsonValue vars = Parsed(Ask(client.get(), R"({"_vars_xml":null})"));
  // Built with the explicit length, so a zero byte inside the text would not shorten it before the
  // comparison.
  EXPECT_EQ(std::string(vars["_vars_xml"].GetString(), vars["_vars_xml"].GetStringLength()),
            station.Instance().Processing().ProcessDescription());

  JsonValue image = Parsed(Ask(client.get(), R"({"_image":null})"));
  ASSERT_TRUE(image["_image"].IsString());
  EXPECT_EQ(image["_image"].GetStringLength(), 3840u);
  std::vector<uint8_t> png = DecodeBase64(image["_image"].GetString());
  // 33 bytes are the 8-byte signature and the complete IHDR chunk: 4 for the length, 4 for the
  // type, 13 for the data and 4 for the checksum. All the reads below stay within them.
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(BigEndian32(png.data() + 16), 251u);
  EXPECT_EQ(BigEndian32(png.data() + 20), 24u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // RGBA

  JsonValue icon = Parsed(Ask(client.get(), R"({"_ico":null})"));
  ASSERT_TRUE(icon["_ico"].IsString());
  // 164340 characters are 41085 groups of four, or at most 123255 bytes. That fits 102 bytes of
  // directory and six uncompressed 32-bit images, each with a 40-byte header and a mask, 123254
  // bytes in all.
  EXPECT_EQ(icon["_ico"].GetStringLength(), 164340u);
  std::vector<uint8_t> ico = DecodeBase64(icon["_ico"].GetString());
  // A 6-byte file header and six directory entries of 16 bytes, 102 bytes together, must be there
  // before the entries are read.
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  EXPECT_EQ(Little16(ico.data() + 2), 1u);  // icon
  ASSERT_EQ(Little16(ico.data() + 4), 6u);
  const uint32_t sizes[] = {16, 24, 32, 48, 96, 128};
  for (int i = 0; i < 6; ++i) {
    const uint8_t* entry = ico.data() + 6 + 16 * i;
    // Width and height take one byte each in a directory entry, so they are compared directly.
    EXPECT_EQ(entry[0], sizes[i]);
    EXPECT_EQ(entry[1], sizes[i]);
    EXPECT_EQ(Little16(entry + 6), 32u);
    const uint32_t bytes = Little16(entry + 8) | Little16(entry + 10) << 16;
    const uint32_t offset = Little16(entry + 12) | Little16(entry + 14) << 16;
    // The sum is made in 64 bits, since a large offset plus the length could wrap around in 32
    // bits and pass the test.
    ASSERT_LE(uint64_t(offset) + bytes, ico.size());
    const uint8_t* header = ico.data() + offset;
    EXPECT_EQ(Little16(header + 4), sizes[i]);       // width
    EXPECT_EQ(Little16(header + 8), 2 * sizes[i]);   // height of colour and mask
    EXPECT_EQ(Little16(header + 14), 32u);           // bits per pixel
  }

  // The first member's value holds the data; the others are echoed.
  const std::string echoed = Ask(client.get(), R"({"get":{"processorname":null},"get":[1,{"a":"b"}],"z":null})");
  // Only the first "get" is carried out. The second has the same name but comes back untouched, in
  // its original place.
  EXPECT_NE(echoed.find(R"(},"get":[1,{"a":"b"}],"z":null})"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.rfind(R"({"get":{"processorname":)", 0), 0u) << echoed;
}

// The preset rows on a directory storage with its default presets.
TEST(Dispatcher, PresetRows) {
  test::LogCapture capture(kWarn);
  TempDir dir;
  Station station(dir.path());
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  auto onAir = [&] {
    JsonValue info = Parsed(Ask(client.get(), R"({"get":{"presetinfo":{"name":null}}})"));
    // Copied into a string because the characters belong to info, which ends with this call.
    return std::string(info["get"]["presetinfo"]["name"].GetString());
  };
  auto presetCount = [&] {
    JsonValue list = Parsed(Ask(client.get(), R"({"get":{"presetlist":null}})"));
    return list["get"]["presetlist"].Size();
  };
  ASSERT_EQ(presetCount(), 25u);

  int32_t needSave = 0;
  // The object form of "new" also puts the preset on air, which is why it asks for a save; the
  // list form below does not.
  EXPECT_EQ(Ask(client.get(), R"({"new":{"name":"X","factory":"Kalmeric - Rock"}})", &needSave),
            R"({"new":{"name":"X"}})");
  EXPECT_EQ(needSave, 1);
  EXPECT_EQ(onAir(), "X");
  EXPECT_EQ(Ask(client.get(), R"({"new":{"name":"X","factory":"Kalmeric - Rock"}})"), R"j({"new":{"name":"X(1)"}})j");

  capture.Clear();
  // The list stops at the bad item: the 5 is logged and the valid name after it is not made. The
  // answer lists what was made so far. The count is then 25 + 2 from the object form + 1 = 28.
  EXPECT_EQ(Ask(client.get(), R"({"new":["Kalmeric - AC",5,"Kalmeric - CHR 1"]})", &needSave),
            R"j({"new":["AC(1)"]})j");
  EXPECT_EQ(needSave, 0);
  EXPECT_EQ(capture.Count(kError, "Can not create new preset bad factory format"), 1);
  EXPECT_EQ(presetCount(), 28u);
  // A file that cannot be written (a directory in its place) answers why,
  // with the presets a list made before it.
  std::filesystem::create_directory(std::filesystem::path(dir.path()) / "CHR 1(1).pst");
  EXPECT_EQ(Ask(client.get(), R"({"new":["Kalmeric - CHR 1"]})"),
            R"j({"ERROR":{"command":"new","message":"Failed to save preset CHR 1(1) (Is a directory)"}})j");
  // The two presets made before the failure stay on disk, so the count goes from 28 to 30. The
  // next request deletes them again.
  EXPECT_EQ(Ask(client.get(), R"({"new":["Kalmeric - AC","Kalmeric - Rock","Kalmeric - CHR 1"]})"),
            R"j({"ERROR":{"command":"new","message":"Failed to save preset CHR 1(1) (Is a directory); made before it: AC(2), Rock(1)"}})j");
  // The directory goes before the next count, so that its .pst name cannot disturb the list.
  std::filesystem::remove(std::filesystem::path(dir.path()) / "CHR 1(1).pst");
  EXPECT_EQ(presetCount(), 30u);
  EXPECT_EQ(Ask(client.get(), R"j({"delete":["AC(2)","Rock(1)"]})j"), R"({"OK":{"command":"delete"}})");

  capture.Clear();
  const std::string failedLoad = Ask(client.get(), R"({"load":"nope"})", &needSave);
  EXPECT_EQ(failedLoad.rfind(R"({"ERROR":{"command":"load","message":)", 0), 0u) << failedLoad;
  EXPECT_EQ(needSave, 0);
  EXPECT_EQ(capture.Count(kError, "Can not load preset nope:"), 1);

  // Deleting the preset on air (the last "new" object) is refused with a
  // warning, not an error.
  const std::string deleted = Ask(client.get(), R"j({"delete":"X(1)"})j", &needSave);
  EXPECT_EQ(deleted, R"j({"OK":{"command":"delete","warnings":["Preset:X(1) OnAir"]}})j");
  EXPECT_EQ(needSave, 0);
  // X went off air when X(1) was made, so it can be deleted. The refused delete above removed
  // nothing, so 28 becomes 27.
  EXPECT_EQ(Ask(client.get(), R"({"delete":["X"]})", &needSave), R"({"OK":{"command":"delete"}})");
  EXPECT_EQ(presetCount(), 27u);

  EXPECT_EQ(Ask(client.get(), R"j({"rename":{"preset":"AC(1)","name":"A"}})j", &needSave),
            R"({"OK":{"command":"rename"}})");
  EXPECT_EQ(needSave, 1);
  needSave = 0;
  const std::string exported = Ask(client.get(), R"({"export":"A"})", &needSave);
  EXPECT_EQ(needSave, 0);
  JsonValue exportDocument = Parsed(exported);
  ASSERT_TRUE(exportDocument.HasMember("export")) << exported.substr(0, 200);
  JsonValue import(rapidjson::kObjectType);
  JsonValue body(rapidjson::kObjectType);
  body.AddMember("preset", "A", JsonAlloc());
  // Checked first because rapidjson's operator[] must not be used for a member that is absent.
  ASSERT_TRUE(exportDocument["export"]["presets"].HasMember("A")) << exported.substr(0, 200);
  body.AddMember("content", exportDocument["export"]["presets"]["A"], JsonAlloc());
  import.AddMember("import", body, JsonAlloc());
  // The name A is still taken, so the import adds a second preset, A(1), instead of replacing the
  // first. It does not touch what is on air and asks for no save.
  EXPECT_EQ(Ask(client.get(), *JsonToText(import), &needSave), R"({"OK":{"command":"import"}})");
  EXPECT_EQ(needSave, 0);
  const std::string names = Ask(client.get(), R"({"get":{"presetlist":null}})");
  EXPECT_NE(names.find(R"j("name":"A(1)")j"), std::string::npos);

  EXPECT_EQ(Ask(client.get(), R"({"load":"A"})", &needSave), R"({"OK":{"command":"load"}})");
  EXPECT_EQ(needSave, 1);
  EXPECT_EQ(onAir(), "A");
  needSave = 0;
  EXPECT_EQ(Ask(client.get(), R"({"factoryload":"Kalmeric - Rock"})", &needSave),
            R"({"OK":{"command":"factoryload"}})");
  EXPECT_EQ(needSave, 1);
  // Reset before each call that should raise the flag; otherwise the 1 from the call before would
  // pass for this one.
  needSave = 0;
  EXPECT_EQ(Ask(client.get(), R"({"save":"A"})", &needSave), R"({"OK":{"command":"save"}})");
  EXPECT_EQ(needSave, 1);
  EXPECT_EQ(brelvoxa_SaveState(station.Handle()), 0);
}

}  // namespace
}  // namespace brelvox
