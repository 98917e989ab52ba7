// The airhost program as a user runs it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/airhost/program_runner.h"

namespace airhost::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(AirhostProgram, VersionAndHelpExitZero) {
  ProgramResult version = RunProgram({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "TEVORA BRELVOXA Version 2.0.2\n");
  EXPECT_EQ(version.err, "");

  // The port comes from the environment here, and the help has to show it as the default in place
  // of a built-in value.
  ProgramResult help = RunProgram({"-h"}, {"RTP_SRC_PORT=6000"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // With a start position of 0, rfind can match at the very beginning or not at all, so this is a
  // prefix test.
  EXPECT_EQ(help.out.rfind("TEVORA BRELVOXA Version 2.0.2\n", 0), 0u);
  // The usage line names the program by the path it was started with, which the runner passes as
  // argv[0].
  EXPECT_TRUE(Contains(help.out, std::string(AirhostPath()) + " [-v] [-i srcip] [-p srcport]"));
  EXPECT_TRUE(Contains(help.out, "UDP listening port (default: RTP_SRC_PORT=6000)"));
  EXPECT_TRUE(Contains(help.out, "IP to bind for TCP JSON (default: PROC_BIND_IP=127.0.0.1)"));
  EXPECT_TRUE(Contains(help.out, "    + SSL_PRIVATE_PATH     : path to the SSL private certificate\n"));
}

// The help shows the values the program would use, and recipes that name
// tools which exist here.
TEST(AirhostProgram, HelpShowsTheValuesInUse) {
  // The shown texts are looked up as substrings in no particular order, so a case names just the
  // parts of the help that its arguments and environment affect.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"-h"},
       {},
       {"Port for TCP JSON (default: PROC_PORT=5010)\n", "To JSON: nc 127.0.0.1 5010   (one request per line)\n",
        "| nc -N 127.0.0.1 5010\n", "Test mode, for profiling: TESTING_SECONDS=10 seconds of test signal\n"}},
      {{"-j", "6123", "-J", "0.0.0.0", "-h"},
       {"TESTING_SECONDS=3"},
       {"(default: PROC_PORT=6123)", "To JSON: nc 127.0.0.1 6123 ", "TESTING_SECONDS=3 seconds"}},
      {{"-w", "8080", "-h"},
       {},
       {"(default: PROC_PORT=0, none while a web port is set)", "To JSON: give a port with -j"}},
  };
  for (const Case& c : cases) {
    ProgramResult help = RunProgram(c.args, c.env);
    EXPECT_EQ(help.status, 0);
    for (const std::string& text : c.shown) EXPECT_TRUE(Contains(help.out, text)) << text << "\n" << help.out;
    EXPECT_FALSE(Contains(help.out, "rlwrap")) << help.out;
    EXPECT_FALSE(Contains(help.out, "telnet")) << help.out;
    EXPECT_FALSE(Contains(help.out, "[testno]")) << help.out;
  }
  // Every test number with the text its run starts with.
  ProgramResult help = RunProgram({"-h"});
  for (const char* line : {"  -T, --test=testno ", "      1     (1s sine, silence)\n",
                           "      2     (~1s silence, +/- stereo impulse level 2., silence)\n",
                           "      3     (specific test lookahead)\n", "      4     (random)\n",
                           "      other (sine)\n"})
    EXPECT_TRUE(Contains(help.out, line)) << line << "\n" << help.out;
}

TEST(AirhostProgram, ErrorsExitOneWithTheirTextAndNothingOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string text;
  };
  // The message names the short option even when the long one was given: --srcport=65536 is
  // reported as -p 65536. The RTP ports start at 1, whereas -j, -w and -s also take 0. The
  // duration limit is the largest signed 32-bit number; 4294967295 would become -1 if it were cut
  // to 32 bits, so it has to be refused before any narrowing. A bare number such as 1000 is
  // refused for -B and -G, though -i takes it as a Livewire channel, up to a limit that 4000000000
  // exceeds.
  const Case cases[] = {
      {{"-a", "foo"}, {}, " option a needs key=value format\n"},
      {{"-m", "foo"}, {}, " option m needs key=value format\n"},
      {{"-T"}, {}, " option T needs an agument\n"},
      {{"--test"}, {}, " option T needs an agument\n"},
      {{"-x"}, {}, " option x is unknown\n"},
      {{"--nosuch"}, {}, " option --nosuch is unknown\n"},
      {{"--nosuch=3"}, {}, " option --nosuch is unknown\n"},
      {{"-p", "abc"}, {}, "Bad parameter -p abc: a port is a number from 1 to 65535"},
      {{"-p", "0"}, {}, "Bad parameter -p 0: a port is a number from 1 to 65535"},
      {{"--srcport=65536"}, {}, "Bad parameter -p 65536: a port is a number from 1 to 65535"},
      {{"-p", "50x"}, {}, "Bad parameter -p 50x: a port is a number from 1 to 65535"},
      {{"-p", "-5000"}, {}, "Bad parameter -p -5000: a port is a number from 1 to 65535"},
      {{"-P", ""}, {}, "Bad parameter -P : a port is a number from 1 to 65535"},
      {{"-j", "70000"}, {}, "Bad parameter -j 70000: a port is a number from 0 to 65535"},
      {{"-w", "http"}, {}, "Bad parameter -w http: a port is a number from 0 to 65535"},
      {{"-s", "4433x"}, {}, "Bad parameter -s 4433x: a port is a number from 0 to 65535"},
      {{"-r", "-d", "-1"}, {}, "Bad parameter -d -1: a duration is a number of seconds from 0 to 2147483647"},
      {{"-r", "-d", "4294967295"}, {}, "Bad parameter -d 4294967295: a duration is a number of seconds from 0 to 2147483647"},
      {{"-r", "-d", "abc"}, {}, "Bad parameter -d abc: a duration is a number of seconds from 0 to 2147483647"},
      {{"-d", "0"}, {}, "Bad parameter -d 0: file mode is for raw mode (-r) only"},
      {{"-f", "abc"}, {}, "Bad parameter -f abc: a frame count is a number from 0 to 65535"},
      {{"-r", "-f", "-5"}, {}, "Bad parameter -f -5: a frame count is a number from 0 to 65535"},
      {{"--frames=65536"}, {}, "Bad parameter -f 65536: a frame count is a number from 0 to 65535"},
      {{"-F", "S20"}, {}, "Invalid Sample Format S20"},
      {{}, {"RTP_SAMPLE_FORMAT=S20"}, "Invalid Sample Format S20"},
      {{"-i", "nonsense"}, {}, "Bad parameter -i nonsense"},
      {{"-I", "nonsense"}, {}, "Bad parameter -I nonsense"},
      {{"-B", "1000"}, {}, "Bad parameter -B 1000"},
      {{"-G", "1000"}, {}, "Bad parameter -G 1000"},
      {{"-i", "4000000000"}, {}, "Bad parameter -i 4000000000"},
      {{}, {"RTP_BIND_IP=nonsense"}, "ENV RTP bind IP 'nonsense' is invalid"},
      {{}, {"RTP_OUT_BIND_IP=1000"}, "ENV RTP out bind IP '1000' is invalid"},
      {{}, {"RTP_SRC_IP=262144"}, "ENV RTP source '262144' is invalid"},
      {{}, {"RTP_DEST_IP=nonsense"}, "ENV RTP dest 'nonsense' is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Standard input is the null device here, so a case that wrongly got past its error would not
    // wait for input from a terminal.
    ProgramResult r = RunProgram(c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, c.text)) << r.err;
    // No configuration was logged before the error.
    EXPECT_FALSE(Contains(r.err, "TEVORA BRELVOXA Version")) << r.err;
  }
}

TEST(AirhostProgram, ErrorRecordsCarryNoEscapeCodesWhenStandardErrorIsAFile) {
  ProgramResult r = RunProgram({"-i", "nonsense"});
  EXPECT_EQ(r.status, 1);
  // The level stands directly before the message and the newline directly after it, so a colour
  // code on either side would already break this match.
  EXPECT_TRUE(Contains(r.err, "ERROR Bad parameter -i nonsense\n")) << r.err;
  EXPECT_FALSE(Contains(r.err, "\x1b")) << r.err;
}

TEST(AirhostProgram, AuxiliaryOutputInRtpModeIsRefused) {
  ProgramResult r = RunProgram({"-X", "FM"});
  // This refusal ends with 255, unlike the option errors above, which end with 1.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Contains(r.err, "Auxiliary output can only be used with raw or test mode")) << r.err;
}

TEST(AirhostProgram, RtpModeLogsItsConfigurationThenFailsOnABusyPort) {
  // The Livewire port, taken without address reuse: the receiver cannot bind.
  // When another program holds it already, the outcome is the same.
  const int busy = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(busy, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(5004);
  bind(busy, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  const std::filesystem::path storage = FreshDirectory("rtp") / "st";
  std::filesystem::create_directories(storage / "state");
  // The numeric addresses 1000 and 2000 select Livewire on both sides. Ports, payload type and
  // sample format are deliberately given other values than Livewire uses, so that every override
  // has to appear in the log.
  ProgramResult r = RunProgram({"-v", "-i", "1000", "-I", "2000", "-p", "5000", "-P", "6000", "-t", "97", "-F", "S16_LE",
                                "-j", "5093", "-D", storage.string()});
  close(busy);
  EXPECT_EQ(r.status, 255);
  const std::vector<std::string> lines{
      "Livewire input: force port to 5004",     "Livewire output: force port to 5004",
      "Livewire: force input payload_type to 96", "Livewire: force output payload_type to 96",
      "Livewire: force sample format to S24_BE", "Using RTP source ip   239.192.3.232",
      "Using RTP source port 5004",              "Using RTP dest   ip   239.192.7.208",
      "Using RTP dest   port 5004",              "Using sample format S24_BE",
      "Using payload 96",                        "Using sample rate 48000",
      "ERROR: creating RTP receiver: "};
  size_t at = 0;
  for (const std::string& line : lines) {
    // Searching from the previous match checks the order as well as the presence of the lines. A
    // missing line leaves the position where it was, so the lines after it are still checked and
    // one gap does not cause a string of failures.
    size_t found = r.err.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << r.err;
    if (found != std::string::npos) at = found;
  }
  // Input and output were both forced to payload type 96, so the single line "Using payload 96"
  // covers them and no separate input line may appear.
  EXPECT_EQ(r.err.find("Using input payload"), std::string::npos);
}

}  // namespace
}  // namespace airhost::test
