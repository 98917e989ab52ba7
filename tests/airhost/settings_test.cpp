// The settings from the environment and the options, the Livewire rules and
// the help text, in process.
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "hosts/airhost/command_line.h"
#include "hosts/airhost/program.h"
#include "tests/airhost/environment_guard.h"
#include "tests/support/log_capture.h"

namespace airhost {
namespace {

using brelvox::test::LogCapture;
using test::EnvironmentGuard;

// Mutable argument words, as a process receives them.
class Args {
 public:
  // The program name goes in front because argv[0] is not an option; the words given to the
  // constructor start at argv[1].
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), "airhost");
    // Pointers are taken after the insertion, since that moves the strings, and a short string
    // keeps its characters inside the object itself.
    for (std::string& word : words_) pointers_.push_back(word.data());
    // The closing null pointer stands at argv[argc], as C requires for main; argc() counts words_
    // and so leaves it out.
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }
  // Index 0 is the first word given by the test, not the program name, so the constructor's list
  // and this index line up.
  const std::string& word(size_t i) const { return words_[i + 1]; }

 private:
  std::vector<std::string> words_;
  // These point into the strings of words_, so the parser's writes show up in word(). words_ must
  // not change size once they are filled.
  std::vector<char*> pointers_;
};

struct Parsed {
  int status;
  HostOptions options;
  std::string out;
};

// Follows a fixed order: default storage directory, environment, then command line, so that
// options override the environment. If the environment yields a status other than kContinue, that
// status is returned, the words are never parsed and out stays empty.
Parsed Parse(std::vector<std::string> words) {
  Parsed parsed{kContinue, {}, {}};
  parsed.options.storageDirectory = DefaultStorageDirectory();
  parsed.status = ReadEnvironment(parsed.options);
  if (parsed.status != kContinue) return parsed;
  Args args(std::move(words));
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  parsed.status = ParseCommandLine(args.argc(), args.argv(), parsed.options, out);
  // The stream has to be closed before buffer and size are read, because open_memstream brings
  // them up to date on a flush or close. The buffer then belongs to the caller, hence the free
  // below.
  std::fclose(out);
  parsed.out.assign(buffer, size);
  free(buffer);
  return parsed;
}

TEST(AirhostSettings, DefaultsWithoutEnvironmentOrOptions) {
  EnvironmentGuard env({{"PWD", "/srv/here"}});
  Parsed p = Parse({});
  ASSERT_EQ(p.status, kContinue);
  const HostOptions& o = p.options;
  EXPECT_EQ(o.mode, RunMode::kRtp);
  EXPECT_EQ(o.sourcePort, 5000);
  EXPECT_EQ(o.destinationPort, 5004);
  EXPECT_EQ(o.payloadType, 96);
  EXPECT_EQ(o.sampleFormat, BRELVOXA_FORMAT_S16_BE);
  EXPECT_EQ(o.channels, 2);
  EXPECT_EQ(o.jsonPort, 0);  // 5010 is chosen by the entry when no web port is set
  EXPECT_EQ(o.jsonBindAddress, "127.0.0.1");
  EXPECT_EQ(o.httpPort, 0);
  EXPECT_EQ(o.httpsPort, 0);
  EXPECT_EQ(o.duration, -1);
  EXPECT_EQ(o.logLevel, brelvox::kInfo);
  EXPECT_EQ(o.storageDirectory, "/srv/here");
  EXPECT_TRUE(o.environmentLines.empty());
}

// STATE_DIR wins when both variables are present, and the fixed name "state" is the last resort.
// PWD on its own is covered by the defaults test above.
TEST(AirhostSettings, StorageDirectoryFromStateDirThenPwdThenState) {
  {
    EnvironmentGuard env({{"STATE_DIR", "/var/st"}, {"PWD", "/srv/here"}});
    EXPECT_EQ(DefaultStorageDirectory(), "/var/st");
  }
  {
    EnvironmentGuard env;
    EXPECT_EQ(DefaultStorageDirectory(), "state");
  }
}

// The level from PROC_VERB is the starting point that each -v raises: -vv plus two more gives
// kVerb4. Further steps stop at kDebug, and an unknown value leaves kInfo.
TEST(AirhostSettings, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    int32_t level;
  };
  const Case cases[] = {
      {"PROC_VERB -vv and two -v", {{"PROC_VERB", "-vv"}}, {"-v", "-v"}, brelvox::kVerb4},
      {"seven -v", {}, {"-v", "-v", "-v", "-v", "-v", "-v", "-v"}, brelvox::kDebug},
      {"PROC_VERB -vvvvvv stays DEBUG", {{"PROC_VERB", "-vvvvvv"}}, {"--verbose"}, brelvox::kDebug},
      {"PROC_VERB unknown", {{"PROC_VERB", "x"}}, {}, brelvox::kInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvironmentGuard env;
    for (const auto& [name, value] : c.env) setenv(name.c_str(), value.c_str(), 1);
    LogCapture capture;
    Parsed p = Parse(c.args);
    ASSERT_EQ(p.status, kContinue);
    EXPECT_EQ(p.options.logLevel, c.level);
    // The comparison yields a bool that counts as 1 or 0, so this demands exactly one warning in
    // the unknown case and none in the others.
    EXPECT_EQ(capture.Count(brelvox::kWarn, "ENV PROC_VERB unknown x"), std::string(c.name) == "PROC_VERB unknown");
  }
}

TEST(AirhostSettings, PairsSplitAtTheFirstEqualsInOrder) {
  EnvironmentGuard env;
  // Mixes the spellings on purpose: separate word, long form with an equals sign, shortened long
  // name, and value attached to the letter. "a=b=c" becomes key "a" with value "b=c", and "k=" is
  // kept with an empty value.
  Parsed p = Parse({"-a", "a=b=c", "--param=STATE_RO=1", "--par", "k=", "-mtitle=Ünïcode"});
  ASSERT_EQ(p.status, kContinue);
  std::vector<TextPair> expected{{"a", "b=c"}, {"STATE_RO", "1"}, {"k", ""}};
  EXPECT_EQ(p.options.optionPairs, expected);
  ASSERT_EQ(p.options.metadataPairs.size(), 1u);
  EXPECT_EQ(p.options.metadataPairs[0], TextPair("title", "Ünïcode"));
}

// The options must hold the real values while the argument words are overwritten in place, one
// asterisk per character of the value: "hunter2" leaves seven. Keys match in either letter case
// and for -m as well as -a; GAIN stays readable.
TEST(AirhostSettings, SecretValuesAreBlankedInTheArgumentWords) {
  EnvironmentGuard env;
  Args args({"-a", "ADMIN_SECRET=hunter2", "--param=db_Password=pw", "-aGAIN=3", "-msetup_secret=x"});
  HostOptions o;
  // Called directly instead of through Parse, whose Args object is gone on return, because the
  // words are inspected afterwards.
  ASSERT_EQ(ParseCommandLine(args.argc(), args.argv(), o, stdout), kContinue);
  ASSERT_EQ(o.optionPairs.size(), 3u);
  EXPECT_EQ(o.optionPairs[0], TextPair("ADMIN_SECRET", "hunter2"));
  EXPECT_EQ(o.optionPairs[1], TextPair("db_Password", "pw"));
  EXPECT_EQ(o.metadataPairs[0], TextPair("setup_secret", "x"));
  EXPECT_EQ(args.word(1), "ADMIN_SECRET=*******");
  EXPECT_EQ(args.word(2), "--param=db_Password=**");
  EXPECT_EQ(args.word(3), "-aGAIN=3");
  EXPECT_EQ(args.word(4), "-msetup_secret=*");
}

TEST(AirhostSettings, EnvironmentLinesAreCollectedInReadingOrder) {
  EnvironmentGuard env({{"RTP_CHANNELS", "1"},
                        {"RTP_FRAMES", "70000"},
                        {"RTP_SRC_PORT", "6000"},
                        {"RTP_SRC_IP", "1000"},
                        {"RTP_BYTES_PER_WORD", "3"},
                        {"PROC_BIND_IP", "0"}});
  Parsed p = Parse({});
  ASSERT_EQ(p.status, kContinue);
  // The order is that of reading, not that of the list above: source address first, channels last.
  // Channel 1000 is 3 * 256 + 232, giving the ending 3.232, and 70000 frames wrap at 16 bits to
  // 70000 - 65536 = 4464.
  std::vector<std::string> expected{"ENV RTP source 239.192.3.232 (LW channel 1000)", "ENV RTP source port 6000",
                                    "ENV RTP bytes per word 3", "ENV RTP frames 70000 -> 4464",
                                    "ENV RTP channels 1 -> 1"};
  EXPECT_EQ(p.options.environmentLines, expected);
  EXPECT_EQ(p.options.sampleFormat, BRELVOXA_FORMAT_S24_BE);
  EXPECT_EQ(p.options.sourcePort, 6000);
  EXPECT_TRUE(p.options.sourceIsLivewire);
  EXPECT_EQ(p.options.jsonBindAddress, "0.0.0.0");
}

TEST(AirhostSettings, JsonBindAddressFromOptionOrEnvironment) {
  EnvironmentGuard env({{"PROC_BIND_IP", "lo"}});
  Parsed p = Parse({});
  EXPECT_EQ(p.options.jsonBindAddress, "127.0.0.1");
  p = Parse({"-J", "192.168.7.9"});
  ASSERT_EQ(p.status, kContinue);
  EXPECT_EQ(p.options.jsonBindAddress, "192.168.7.9");
  LogCapture capture;
  // A bare number is refused here with status 1, although RTP_SRC_IP accepts the same 1000 as a
  // channel.
  EXPECT_EQ(Parse({"--jsonbind=1000"}).status, 1);
  EXPECT_EQ(capture.Count(brelvox::kError, "Bad parameter -J 1000"), 1);
}

// When a setting is given twice, the later one holds: -F after -b, -T after -r, --dur=7 after -d
// 60, and -w 81 over HTTP_PORT. The word "stray" does not end parsing, as -w behind it still takes
// effect.
TEST(AirhostSettings, NumbersAndLaterOptionsWin) {
  EnvironmentGuard env({{"RTP_PAYLOAD", "353"}, {"HTTP_PORT", " 8080x"}});
  Parsed p = Parse({"-p", "65535", "-P", "1", "-t", "353", "-c", "258", "-b", "4", "-F", "F32_LE", "-r", "-T", "3",
                    "-d", "60", "--dur=7", "-X", "FM", "stray", "-w", "81"});
  ASSERT_EQ(p.status, kContinue);
  EXPECT_EQ(p.options.sourcePort, 65535);
  EXPECT_EQ(p.options.destinationPort, 1);
  // The payload type keeps its low eight bits: 353 - 256 = 97.
  EXPECT_EQ(p.options.payloadType, 353 & 0xFF);
  EXPECT_EQ(p.options.channels, 2);
  EXPECT_EQ(p.options.sampleFormat, BRELVOXA_FORMAT_F32_LE);
  EXPECT_EQ(p.options.mode, RunMode::kTest);
  EXPECT_EQ(p.options.testNumber, 3);
  EXPECT_EQ(p.options.duration, 7);
  EXPECT_TRUE(p.options.auxiliaryRequested);
  EXPECT_EQ(p.options.auxiliaryId, "FM");
  EXPECT_EQ(p.options.httpPort, 81);
}

// Help is printed at the point where -h is met and ends the run with status 0. With -p 7000 in
// front it shows 7000; with -p behind it, the 6000 from the environment.
TEST(AirhostSettings, HelpShowsTheValuesCurrentWhenItIsMet) {
  EnvironmentGuard env({{"RTP_SRC_PORT", "6000"}, {"PROC_VERB", "-v"}});
  Parsed before = Parse({"-p", "7000", "-h"});
  EXPECT_EQ(before.status, 0);
  EXPECT_NE(before.out.find("(default: RTP_SRC_PORT=7000)"), std::string::npos);
  Parsed after = Parse({"-h", "-p", "7000"});
  EXPECT_EQ(after.status, 0);
  EXPECT_NE(after.out.find("(default: RTP_SRC_PORT=6000)"), std::string::npos);
  EXPECT_NE(after.out.find("(default PROC_VERB=-v)"), std::string::npos);
  // -J follows -j.
  size_t jsonPort = after.out.find("  -j, --jsonport=json_port");
  size_t jsonBind = after.out.find("  -J, --jsonbind=ip");
  // Both positions are asserted first, because a search starting at npos finds nothing and npos +
  // 1 wraps to 0, which would make the comparison below meaningless.
  ASSERT_NE(jsonPort, std::string::npos);
  ASSERT_NE(jsonBind, std::string::npos);
  EXPECT_EQ(after.out.find('\n', jsonPort) + 1, jsonBind);
}

// Either Livewire side forces its own port to 5004 and its payload type to 96, but the sample
// format changes only for a Livewire destination. Two payload lines are expected when input and
// output differ, as with 97 and 96; an output payload of 0 gives the single line.
TEST(AirhostLivewire, RulesAndConfigurationLog) {
  struct Case {
    const char* name;
    bool sourceLw, destLw;
    std::vector<std::string> lines;  // expected VERB lines in order
    uint16_t sourcePort, destPort;
    uint8_t payload, outputPayload;
    int32_t format;
  };
  const Case cases[] = {
      {"both Livewire",
       true,
       true,
       {"Livewire input: force port to 5004", "Livewire output: force port to 5004",
        "Livewire: force input payload_type to 96", "Livewire: force output payload_type to 96",
        "Livewire: force sample format to S24_BE", "Using payload 96"},
       5004,
       5004,
       96,
       96,
       BRELVOXA_FORMAT_S24_BE},
      {"source only",
       true,
       false,
       {"Livewire input: force port to 5004", "Livewire: force input payload_type to 96", "Using payload 96"},
       5004,
       5008,
       96,
       0,
       BRELVOXA_FORMAT_S16_LE},
      {"destination only",
       false,
       true,
       {"Livewire output: force port to 5004", "Livewire: force output payload_type to 96",
        "Livewire: force sample format to S24_BE", "Using input payload 97", "Using output payload 96"},
       5000,
       5004,
       97,
       96,
       BRELVOXA_FORMAT_S24_BE},
      {"none", false, false, {"Using payload 97"}, 5000, 5008, 97, 0, BRELVOXA_FORMAT_S16_LE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions o;
    o.sourceIsLivewire = c.sourceLw;
    o.destinationIsLivewire = c.destLw;
    // The starting values all differ from the forced ones, so a rule that is applied or left out
    // shows in the results.
    o.sourcePort = 5000;
    o.destinationPort = 5008;
    o.payloadType = 97;
    o.sampleFormat = BRELVOXA_FORMAT_S16_LE;
    LogCapture capture;
    // The rules must run before the configuration is logged, since the "Using payload" lines
    // report the values after forcing.
    ApplyLivewireRules(o);
    LogRtpConfiguration(o);
    EXPECT_EQ(o.sourcePort, c.sourcePort);
    EXPECT_EQ(o.destinationPort, c.destPort);
    EXPECT_EQ(o.payloadType, c.payload);
    EXPECT_EQ(o.outputPayloadType, c.outputPayload);
    EXPECT_EQ(o.sampleFormat, c.format);
    std::vector<std::string> seen;
    for (const std::string& m : capture.Messages())
      if (m.rfind("Livewire", 0) == 0 || m.rfind("Using payload", 0) == 0 || m.rfind("Using input payload", 0) == 0 ||
          m.rfind("Using output payload", 0) == 0)
        seen.push_back(m);
    // Comparing the whole list checks the order and also that no line with one of these prefixes
    // is surplus; other messages were filtered out.
    EXPECT_EQ(seen, c.lines);
  }
}

// Whether the change succeeds depends on the rights of the process, so either outcome passes as
// long as the log agrees with the returned value.
TEST(AirhostProgram, PriorityChangeReportsItsOutcome) {
  LogCapture capture;
  bool changed = SetHighestThreadPriority();
  EXPECT_EQ(capture.Count(brelvox::kVerb5, changed ? "Priority set to Highest" : "Can not change thread priority"), 1);
}

}  // namespace
}  // namespace airhost

namespace airhost {
namespace {

TEST(AirhostSignals, StopSignalSetsTheFlagOnceAndRestoresTheDefaults) {
  // Signal dispositions belong to the whole process, so they are saved here and put back at the
  // end for the tests that follow.
  struct sigaction savedInt {}, savedTerm {}, savedPipe {};
  sigaction(SIGINT, nullptr, &savedInt);
  sigaction(SIGTERM, nullptr, &savedTerm);
  sigaction(SIGPIPE, nullptr, &savedPipe);

  InstallStopSignals();
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  EXPECT_TRUE(current.sa_flags & SA_RESETHAND);
  // Without SA_RESTART a blocking call can return with EINTR, which gives a waiting loop the
  // chance to look at the flag.
  EXPECT_FALSE(current.sa_flags & SA_RESTART);
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);

  StopFlag.store(false);
  // raise returns after the handler has run in this thread, so the flag can be read at once
  // without waiting.
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(StopFlag.load());
  // SA_RESETHAND resets just the signal that was delivered, here SIGTERM. Finding SIGINT at its
  // default too means the handler restores more than its own signal, so a second stop signal of
  // either kind ends the process.
  for (int signal : {SIGINT, SIGTERM, SIGABRT}) {
    sigaction(signal, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << signal;
  }

  StopFlag.store(false);
  sigaction(SIGINT, &savedInt, nullptr);
  sigaction(SIGTERM, &savedTerm, nullptr);
  sigaction(SIGPIPE, &savedPipe, nullptr);
}

TEST(AirhostSignals, BlockedStopSignalsAreInheritedByNewThreads) {
  // Must come before the thread is created, because a new thread copies its creator's signal mask
  // at that moment.
  BlockStopSignals();
  sigset_t inThread;
  // With a null set pthread_sigmask changes nothing and merely reports the mask; the join makes
  // inThread ready to read.
  std::thread([&] { pthread_sigmask(SIG_BLOCK, nullptr, &inThread); }).join();
  EXPECT_EQ(sigismember(&inThread, SIGINT), 1);
  EXPECT_EQ(sigismember(&inThread, SIGTERM), 1);
  UnblockStopSignals();
  sigset_t here;
  pthread_sigmask(SIG_BLOCK, nullptr, &here);
  EXPECT_EQ(sigismember(&here, SIGINT), 0);
}

}  // namespace
}  // namespace airhost
