// The airhost program in raw and test mode, as a user runs it: signals, the
// JSON port, secrets, tracing, the console and the help's raw example.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/airhost/program_runner.h"
#include "tests/support/free_port.h"

namespace airhost::test {
namespace {

using namespace std::chrono_literals;

// Runs the real program as a child process and judges it by exit status, output, log text and the
// files it leaves. Tests that need it alive feed it a SilentInput, wait for a start-up line on
// standard error, act, and end it with SIGINT; others feed a short FloatInput and look at the
// finished result. Tests work in their own ScopedDirectory and add different offsets to
// FreePort(), so that they do not meet on one JSON port.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A storage directory with its state/ folder, as airhost needs it.
std::filesystem::path Storage(const std::filesystem::path& dir) {
  // Has to happen before the launch, as the program refuses to start without its storage
  // directory.
  std::filesystem::create_directories(dir / "st" / "state");
  return dir / "st";
}

// A FIFO that this process holds open for writing, so a child reading it
// waits for audio that never comes.
class SilentInput {
 public:
  // Tests declare the input before the ProgramRun, so it is destroyed after it and the child does
  // not see an early end of file.
  explicit SilentInput(const std::filesystem::path& dir) : path_(dir / "input.fifo") {
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // On Linux, opening a FIFO with O_RDWR returns at once, where O_WRONLY would block until a
    // reader came. The open write side also keeps the reader from getting end of file.
    fd_ = open(path_.c_str(), O_RDWR);
    EXPECT_GE(fd_, 0);
  }
  ~SilentInput() {
    if (fd_ >= 0) close(fd_);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Interleaved stereo float samples in a file: a 1 kHz sine at -6 dBFS.
std::filesystem::path FloatInput(const std::filesystem::path& dir, double seconds) {
  // The name is fixed, so a second call in the same directory overwrites the first input.
  std::filesystem::path path = dir / "in.f32";
  std::ofstream out(path, std::ios::binary);
  // 0.5 s gives 24000 frames, each of two 4-byte floats: 192000 bytes.
  const int frames = static_cast<int>(seconds * 48000);
  for (int i = 0; i < frames; ++i) {
    float sample = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0));
    out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
  }
  // The stream closes on return, so the file is complete before a program opens it.
  return path;
}

using brelvox::test::FreePort;

TEST(AirhostProgramModes, SigintWhileWaitingEndsAtOnceWithStatusZero) {
  ScopedDirectory dir("sigint");
  SilentInput input(dir);
  ProgramRun run({"-vvvvv", "-r", "-D", Storage(dir).string(), "-j", std::to_string(FreePort())}, {},
                 input.Path());
  ASSERT_TRUE(run.WaitForErr("Supported metadata:", 20s)) << run.Err();
  // The listing is logged before the program settles into waiting for audio; the pause lets it get
  // there, so the signal meets a blocked read.
  std::this_thread::sleep_for(200ms);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(run.Pid(), SIGINT), 0);
  ASSERT_TRUE(run.Wait(5s));
  // Wait allows 5 s so that a slow exit is reported here as too slow rather than as a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ProgramResult r = run.Result();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "MAIN stopping")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Audio ended status 0")) << r.err;
  // Compares the first position of each line: the stop is logged before the audio ends.
  EXPECT_LT(r.err.find("MAIN stopping"), r.err.find("Audio ended status 0"));
}

TEST(AirhostProgramModes, SecondProgramOnTheSameJsonPortFails) {
  ScopedDirectory dir("port");
  SilentInput input(dir);
  const std::string port = std::to_string(FreePort() + 1);
  ProgramRun first({"-r", "-vv", "-D", Storage(dir).string(), "-j", port}, {}, input.Path());
  // The listing follows a successful creation, and creation fails if the port cannot be opened, so
  // from here on the first program holds the port.
  ASSERT_TRUE(first.WaitForErr("Supported metadata:", 20s)) << first.Err();

  // A separate storage directory leaves the port as the only thing the two programs share, so
  // nothing else can explain the failure.
  ScopedDirectory dir2("port2");
  ProgramResult second = RunProgram({"-r", "-D", Storage(dir2).string(), "-j", port});
  EXPECT_EQ(second.status, 255) << second.err;
  size_t listen = second.err.find("Failed to listen JSON on port " + port);
  size_t aborting = second.err.find("Error creating the process, aborting");
  ASSERT_NE(listen, std::string::npos) << second.err;
  ASSERT_NE(aborting, std::string::npos) << second.err;
  EXPECT_LT(listen, aborting);
  // Standard output carries the raw audio, so a failed start must leave it empty.
  EXPECT_EQ(second.out, "");
  kill(first.Pid(), SIGINT);
  EXPECT_TRUE(first.Wait(5s));
}

TEST(AirhostProgramModes, SecretsStayOutOfTheLogAndTheCommandLine) {
  ScopedDirectory dir("secret");
  SilentInput input(dir);
  ProgramRun run({"-vvvvvvv", "-r", "-D", Storage(dir).string(), "-j", std::to_string(FreePort() + 2), "-a",
                  "ADMIN_SECRET=hunter2", "--param=Setup_Password=hunter2", "-a", "GAIN_NOTE=visible", "-a",
                  "MY_TOKEN=t", "-a", "PASSWD=p"},
                 {}, input.Path());
  ASSERT_TRUE(run.WaitForErr("Supported metadata:", 20s)) << run.Err();
  // Read while the child is alive, since its /proc entry goes away with it, and after start-up,
  // since the program itself has to wipe the values. NUL bytes separate the arguments, and find
  // searches past them.
  std::string cmdline = ReadFile("/proc/" + std::to_string(run.Pid()) + "/cmdline");
  EXPECT_FALSE(Contains(cmdline, "hunter2")) << cmdline;
  // Only the value is removed; the name stays visible.
  EXPECT_TRUE(Contains(cmdline, "ADMIN_SECRET=")) << cmdline;
  // The values are single letters that would match almost any text, so they are searched together
  // with their names.
  for (const char* word : {"MY_TOKEN=t", "PASSWD=p"}) EXPECT_FALSE(Contains(cmdline, word)) << cmdline;
  kill(run.Pid(), SIGINT);
  ASSERT_TRUE(run.Wait(5s));
  ProgramResult r = run.Result();
  EXPECT_TRUE(Contains(r.err, "Adding parameter ADMIN_SECRET=****")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Adding parameter Setup_Password=****")) << r.err;
  // A harmless parameter must be logged in full, which shows that masking depends on the name.
  EXPECT_TRUE(Contains(r.err, "Adding parameter GAIN_NOTE=visible")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Adding parameter MY_TOKEN=****")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Adding parameter PASSWD=****")) << r.err;
  EXPECT_FALSE(Contains(r.err, "hunter2"));
  for (const char* word : {"MY_TOKEN=t", "PASSWD=p"}) EXPECT_FALSE(Contains(r.err, word)) << r.err;
}

TEST(AirhostProgramModes, TraceFileLoopFramesTheLibraryEvents) {
  ScopedDirectory dir("trace");
  std::filesystem::path trace = dir / "trace.txt";
  ProgramResult r = RunProgram({"-r", "-d", "0", "-D", Storage(dir).string(), "-j", std::to_string(FreePort() + 3)},
                               {"AIRHOST_TRACE_FILE=" + trace.string()}, FloatInput(dir, 0.5));
  EXPECT_EQ(r.status, 0) << r.err;
  // Every input frame comes out again: 0.5 s x 48000 = 24000 frames of 8 bytes.
  EXPECT_EQ(r.out.size(), 24000u * 8u);
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(trace));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Start, stop and at least one event between them; front() and back() below need a list that is
  // not empty.
  ASSERT_GE(lines.size(), 3u);
  std::smatch loop;
  ASSERT_TRUE(std::regex_match(lines.front(), loop, std::regex("Loop start level=5 keyword=0x0 activity=([0-9a-f]{32}) .*")))
      << lines.front();
  const std::string id = loop[1];
  EXPECT_NE(id, std::string(32, '0'));
  // rfind with position 0 matches only at the start of the line, so this is a prefix test against
  // the id taken from the first line.
  EXPECT_EQ(lines.back().rfind("Loop stop level=5 keyword=0x0 activity=" + id, 0), 0u) << lines.back();
  int related = 0;
  // Written as i + 1 < size() to leave out the last line without an unsigned subtraction.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_FALSE(Contains(lines[i], "Loop ")) << lines[i];
    // Adds 1 for each line tied to the loop's id. Lines without it are allowed, as long as one has
    // it.
    related += Contains(lines[i], "related=" + id);
  }
  EXPECT_GT(related, 0) << ReadFile(trace);
}

TEST(AirhostProgramModes, WithoutTraceFileNothingIsWritten) {
  ScopedDirectory dir("notrace");
  ProgramResult r = RunProgram({"-r", "-d", "0", "-D", Storage(dir).string(), "-j", std::to_string(FreePort() + 4)},
                               {}, FloatInput(dir, 0.1));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "trace.txt"));
}

// Standard error on a file: plain lines, and the audio path's records (here
// the raw mode's write failure, logged through the ring) reach it.
TEST(AirhostProgramModes, RedirectedStandardErrorHasNoEscapeCodesAndRingRecords) {
  ScopedDirectory dir("head");
  // 5 s are 1920000 bytes, far more than a pipe holds, while head leaves after 4096 bytes (512
  // frames). The program is therefore still writing when its reader is gone, and the write fails.
  std::filesystem::path input = FloatInput(dir, 5);
  std::string command = "'" + std::string(AirhostPath()) + "' -vvv -r -d 0 -D '" + Storage(dir).string() + "' -j " +
                        std::to_string(FreePort() + 5) + " < '" + input.string() + "' 2> '" + (dir / "err").string() +
                        "' | head -c 4096 > /dev/null";
  // Checks only that a shell could be started: the status of a pipeline is that of its last
  // command, head, and says nothing about airhost.
  ASSERT_NE(std::system(("bash -c \"" + command + "\"").c_str()), -1);
  std::string err = ReadFile(dir / "err");
  EXPECT_TRUE(Contains(err, "ERROR Failed to write audio output: ")) << err;
  EXPECT_TRUE(Contains(err, "INFO  TEVORA BRELVOXA Version 2.0.2\n")) << err;
  EXPECT_FALSE(Contains(err, "\x1b")) << err;
}

TEST(AirhostProgramModes, VerboseListsMetadataAndAuxiliaryOutputs) {
  ScopedDirectory dir("verb2");
  ProgramResult r = RunProgram({"-vv", "-r", "-d", "0", "-D", Storage(dir).string(), "-j",
                                std::to_string(FreePort() + 6)},
                               {}, FloatInput(dir, 0.1));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "Supported metadata:")) << r.err;
  EXPECT_TRUE(Contains(r.err, "The title of the current song: title")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Supported auxiliary outputs:")) << r.err;
  for (const char* prefix : {" + FM[FM with Preemph] 2-ch @96000Hz ptr=0x", " + DMPX[", " + MPX["})
    EXPECT_TRUE(Contains(r.err, prefix)) << prefix << "\n" << r.err;
  // The help lists the same outputs as the instance offers.
  const std::string help = RunProgram({"-h"}).out;
  std::smatch list;
  // Captures the text between the opening parenthesis and the first semicolon below the --auxout
  // line.
  ASSERT_TRUE(std::regex_search(help, list, std::regex("--auxout=id[^\\n]*\\n +\\(([^;]*);"))) << help;
  std::vector<std::string> listed, offered;
  const std::string shown = list[1];
  const std::regex helpItem("(\\w+) (\\d+) Hz (\\d+)-ch");
  for (std::sregex_iterator it(shown.begin(), shown.end(), helpItem), end; it != end; ++it)
    listed.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
  // The log gives channels before rate and the help gives rate before channels, so groups 2 and 3
  // are swapped below; both lists then hold entries such as "FM 96000 2".
  const std::regex logItem(" \\+ (\\w+)\\[[^\\]]*\\] (\\d+)-ch @(\\d+)Hz");
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), logItem), end; it != end; ++it)
    offered.push_back((*it)[1].str() + " " + (*it)[3].str() + " " + (*it)[2].str());
  EXPECT_EQ(listed, offered) << help;
  // Two empty lists would be equal as well, so the count shows that both patterns matched.
  EXPECT_EQ(listed.size(), 3u);
}

TEST(AirhostProgramModes, UnknownAuxiliaryOutputListsTheOutputs) {
  ScopedDirectory dir("auxout");
  ProgramResult r = RunProgram({"-r", "-d", "0", "-D", Storage(dir).string(), "-j", std::to_string(FreePort() + 7),
                                "-X", "mpx"},
                               {}, FloatInput(dir, 0.1));
  // Names are compared exactly, so "mpx" is unknown. The program refuses to run, whereas
  // CreateInstance alone goes on without a buffer.
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Contains(r.err, "Auxiliary output ID 'mpx' does not exist (outputs: FM 96000 Hz 2-ch, DMPX 96000 Hz "
                              "2-ch, MPX 192000 Hz 1-ch)"))
      << r.err;
}

TEST(AirhostProgramModes, MissingStorageDirectoryNamesTheOption) {
  ScopedDirectory dir("nostore");
  // The path that Storage() would return, but deliberately not created.
  const std::filesystem::path missing = dir / "st";
  ProgramResult r = RunProgram({"-r", "-d", "0", "-D", missing.string(), "-j", std::to_string(FreePort() + 8)}, {},
                               FloatInput(dir, 0.1));
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_TRUE(Contains(r.err, "State directory " + missing.string() + " does not exists, can not start")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Storage directory " + missing.string() +
                                  " does not exist: create it, or give another with -D (--store) or STATE_DIR"))
      << r.err;
}

// The help's JSON requests, sent as its recipe sends them, change and read
// the field they name.
TEST(AirhostProgramModes, HelpJsonExamplesWork) {
  ScopedDirectory dir("jsonhelp");
  SilentInput input(dir);
  const std::string port = std::to_string(FreePort() + 10);
  // The help prints the port from PROC_PORT, so the recipe found below already addresses the
  // program started on that port.
  const std::string help = RunProgram({"-h"}, {"PROC_PORT=" + port}).out;
  std::smatch set, get;
  ASSERT_TRUE(std::regex_search(help, set, std::regex("\\n +(\\{\"set\":[^ ]*) +set the gain to -30 dB\\n"))) << help;
  ASSERT_TRUE(std::regex_search(help, get, std::regex("or one request: (echo [^\\n]*\\| nc -N 127\\.0\\.0\\.1 " + port +
                                                      ")\\n")))
      << help;
  ProgramRun run({"-r", "-D", Storage(dir).string(), "-j", port}, {}, input.Path());
  // The version line can appear before the JSON port answers, which is why the first request below
  // is repeated.
  ASSERT_TRUE(run.WaitForErr("TEVORA BRELVOXA Version", 20s)) << run.Err();
  // Bounded: a recipe that hangs fails instead of holding the test.
  auto shell = [](const std::string& command) {
    std::string answer;
    // The command is placed inside bash -c "...", so its own double quotes need a backslash to
    // reach bash.
    const std::string quoted = std::regex_replace(command, std::regex("\""), "\\\"");
    FILE* pipe = popen(("timeout 10 bash -c \"" + quoted + "\"").c_str(), "r");
    if (!pipe) return answer;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) answer.append(buffer, n);
    pclose(pipe);
    return answer;
  };
  std::string before;
  // Up to 100 tries with 100 ms before each, so at least 10 s for the port to open and the gain to
  // show up; an empty answer just leads to the next try.
  for (int i = 0; i < 100 && !Contains(before, "\"gain\""); ++i) {
    std::this_thread::sleep_for(100ms);
    before = shell(get[1].str());
  }
  EXPECT_TRUE(Contains(before, "\"gain\":{\"in\":")) << before;
  // The gain must not be -30 yet, or the check after the change would prove nothing.
  EXPECT_FALSE(Contains(before, "\"in\":-30")) << before;
  // Single quotes keep the double quotes of the JSON intact in the inner shell; nc -N closes the
  // sending side after the request, which marks its end.
  const std::string answer = shell("echo '" + set[1].str() + "' | nc -N 127.0.0.1 " + port);
  EXPECT_TRUE(Contains(answer, "\"OK\"")) << answer;
  // Asks again over a new connection, so the value comes from the running program and not from the
  // reply to the change.
  const std::string after = shell(get[1].str());
  EXPECT_TRUE(Contains(after, "\"in\":-30")) << after;
  kill(run.Pid(), SIGINT);
  EXPECT_TRUE(run.Wait(5s));
}

// In a fresh directory: the example makes its storage directory itself.
TEST(AirhostProgramModes, HelpRawExampleRuns) {
  ScopedDirectory dir("example");
  ProgramResult help = RunProgram({"-h"});
  std::smatch line;
  // The pattern takes the complete command line from the help, from mkdir to out.wav, so the test
  // runs exactly what a user would copy.
  ASSERT_TRUE(std::regex_search(help.out, line,
                                std::regex("\\n +(mkdir -p st && ffmpeg [^\\n]*\\| [^\\n]*-r -d 0[^\\n]*out\\.wav)\\n")))
      << help.out;
  // PROC_PORT keeps the example's JSON port apart from other programs' 5010.
  std::string command = "cd '" + dir.string() + "' && export PROC_PORT=" + std::to_string(FreePort() + 9) +
                        " && sox -q -n -r 48000 -c 2 -b 16 in.wav synth 2 sine 1000 gain -6 && { " + line[1].str() +
                        "; } < /dev/null 2> err.txt && soxi -s out.wav";
  // The steps are joined by &&, so soxi runs only if the earlier ones succeeded. The example's
  // standard error goes to err.txt, which keeps the pipe for the number soxi prints.
  FILE* pipe = popen(("bash -c \"" + std::regex_replace(command, std::regex("\""), "\\\"") + "\"").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[128] = {};
  // fgets keeps the newline, hence "96000\n" below, and returns null when nothing was printed,
  // which becomes an empty string.
  std::string samples = fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  EXPECT_EQ(pclose(pipe), 0) << ReadFile(dir / "err.txt");
  // soxi -s counts samples per channel: 2 s x 48000 = 96000, so no audio was lost or added on the
  // way.
  EXPECT_EQ(samples, "96000\n") << ReadFile(dir / "err.txt");
}

}  // namespace
}  // namespace airhost::test
