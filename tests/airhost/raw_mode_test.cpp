// Raw mode: the whole-buffer reads and writes on pipes, and the mode itself
// on a real instance between pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "hosts/airhost/instance_holder.h"
#include "hosts/airhost/raw_io.h"
#include "hosts/airhost/raw_mode.h"
#include "tests/support/log_capture.h"

namespace airhost {
namespace {

using namespace std::chrono_literals;
using brelvox::test::LogCapture;

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
  int read, write;
};

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A signal that interrupts a blocked call (no SA_RESTART), as SIGINT does in
// the program; SIGPIPE is ignored as there.
void OnSignal(int) {}
class Signals : public testing::Environment {
 public:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGUSR1, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
  }
};
const auto* const kSignals = testing::AddGlobalTestEnvironment(new Signals);

std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  return bytes;
}

// Everything the descriptor delivers until its end.
std::vector<uint8_t> ReadAll(int fd) {
  std::vector<uint8_t> all;
  uint8_t buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got > 0) all.insert(all.end(), buffer, buffer + got);
    else if (errno != EINTR) break;
  }
  return all;
}

TEST(RawIo, ReadFullCollectsPiecesUntilTheChunkIsIn) {
  const std::vector<uint8_t> sent = Bytes(512);
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking);
    Pipe pipe;
    if (nonBlocking) SetNonBlocking(pipe.read);
    std::thread writer([&] {
      for (uint8_t byte : sent) {
        ASSERT_EQ(write(pipe.write, &byte, 1), 1);
        if (byte % 64 == 0) std::this_thread::sleep_for(1ms);
      }
    });
    std::vector<uint8_t> got(512);
    std::atomic<bool> stop{false};
    EXPECT_EQ(ReadFull(pipe.read, got.data(), got.size(), stop), ReadResult::kFull);
    writer.join();
    EXPECT_EQ(got, sent);
  }
}

TEST(RawIo, ReadFullEndsAtTheEndOfInput) {
  Pipe pipe;
  ASSERT_EQ(write(pipe.write, "abc", 3), 3);
  pipe.CloseWrite();
  std::vector<uint8_t> got(512);
  std::atomic<bool> stop{false};
  EXPECT_EQ(ReadFull(pipe.read, got.data(), got.size(), stop), ReadResult::kEnded);
}

TEST(RawIo, AStopWhileWaitingEndsTheRead) {
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking);
    Pipe pipe;
    if (nonBlocking) SetNonBlocking(pipe.read);
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::vector<uint8_t> got(512);
    std::thread reader([&] {
      EXPECT_EQ(ReadFull(pipe.read, got.data(), got.size(), stop), ReadResult::kStopped);
      done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done);
    const auto start = std::chrono::steady_clock::now();
    stop = true;
    pthread_kill(reader.native_handle(), SIGUSR1);
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  }
}

TEST(RawIo, AReadErrorIsLoggedAndEnds) {
  LogCapture capture;
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  std::vector<uint8_t> got(512);
  std::atomic<bool> stop{false};
  EXPECT_EQ(ReadFull(directory, got.data(), got.size(), stop), ReadResult::kFailed);
  close(directory);
  LogCapture::FlushRing();
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Failed to read audio input: Is a directory"});
}

// A non-blocking output that fills up is waited for; every byte arrives in order.
TEST(RawIo, WriteAllWaitsForASlowReader) {
  Pipe pipe;
  SetNonBlocking(pipe.write);
  fcntl(pipe.write, F_SETPIPE_SZ, 4096);
  const std::vector<uint8_t> sent = Bytes(256 * 1024);
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t buffer[1000];
    for (ssize_t n; (n = read(pipe.read, buffer, sizeof buffer)) > 0;) {
      got.insert(got.end(), buffer, buffer + n);
      std::this_thread::sleep_for(50us);
    }
  });
  std::atomic<bool> stop{false};
  EXPECT_TRUE(WriteAll(pipe.write, sent.data(), sent.size(), stop));
  pipe.CloseWrite();
  reader.join();
  EXPECT_EQ(got, sent);
}

TEST(RawIo, AClosedReaderFailsTheWriteOnce) {
  LogCapture capture;
  Pipe pipe;
  pipe.CloseRead();
  const std::vector<uint8_t> sent = Bytes(512);
  std::atomic<bool> stop{false};
  EXPECT_FALSE(WriteAll(pipe.write, sent.data(), sent.size(), stop));
  LogCapture::FlushRing();
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Failed to write audio output: Broken pipe"});
}

// The stop signal lands while a blocking write of more than the pipe holds
// has put part of its bytes out: the write ends there instead of waiting
// for a reader that may never read again.
TEST(RawIo, AStopThatInterruptsAWritePartWayEndsIt) {
  Pipe pipe;
  fcntl(pipe.write, F_SETPIPE_SZ, 4096);
  const int capacity = fcntl(pipe.write, F_GETPIPE_SZ);
  const std::vector<uint8_t> sent = Bytes(size_t(capacity) * 3);
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  bool written = true;
  std::thread writer([&] {
    written = WriteAll(pipe.write, sent.data(), sent.size(), stop);
    done = true;
  });
  // A full pipe: the write has put out its first part and waits for room.
  int queued = 0;
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while ((ioctl(pipe.read, FIONREAD, &queued) != 0 || queued < capacity) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(queued, capacity);
  stop = true;
  pthread_kill(writer.native_handle(), SIGUSR1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  const bool ended = done;
  // A write that went on waiting ends once the rest is read.
  std::vector<uint8_t> rest(sent.size());
  for (size_t got = 0; !ended && got < rest.size();) {
    const ssize_t n = read(pipe.read, rest.data() + got, rest.size() - got);
    if (n > 0) got += size_t(n);
  }
  writer.join();
  EXPECT_TRUE(ended) << "the write went on waiting after the stop";
  EXPECT_FALSE(written);
}

// Interleaved stereo float: a tone and a slow ramp, distinct in every frame.
std::vector<float> Programme(size_t frames, float hz = 1000.0f) {
  std::vector<float> samples(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const float t = float(i) / 48000.0f;
    samples[2 * i] = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * hz * t);
    samples[2 * i + 1] = 0.4f * std::sin(2.0f * std::numbers::pi_v<float> * hz * t + 1.0f) + float(i % 97) * 1e-4f;
  }
  return samples;
}

struct RawRun {
  int32_t status;
  std::vector<uint8_t> output;
};

// The mode between pipes: input fed from a thread, output collected by one;
// a duration sets file mode, as the program does.
RawRun RunRaw(const HostSettings& settings, const std::vector<uint8_t>& input, bool auxiliary = false) {
  AuxiliaryResult result;
  HostSettings own = settings;
  own.auxiliary = &result;
  RawStreamMode mode(MakeInstanceCallback(own));
  EXPECT_TRUE(mode.HasInstance());
  mode.SetFileMode(settings.duration >= 0);
  Pipe in, out;
  EXPECT_EQ(mode.SetDescriptors(in.read, auxiliary ? -1 : out.write, auxiliary ? out.write : -1), 0);
  if (auxiliary) mode.SetAuxiliaryBuffer(result.buffer, result.samplesPerChunk);
  std::thread feeder([&] {
    for (size_t at = 0; at < input.size();) {
      const ssize_t put = write(in.write, input.data() + at, std::min<size_t>(input.size() - at, 7000));
      if (put <= 0) break;
      at += size_t(put);
    }
    in.CloseWrite();
  });
  RawRun run;
  std::thread collector([&] { run.output = ReadAll(out.read); });
  std::atomic<bool> stop{false};
  run.status = mode.Run(&stop);
  out.CloseWrite();
  feeder.join();
  collector.join();
  return run;
}

std::vector<uint8_t> AsBytes(const std::vector<float>& samples) {
  std::vector<uint8_t> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

TEST(RawStreamMode, WholeChunksInAndOut) {
  const struct {
    const char* name;
    uint16_t framesPerPacket;
    size_t in, out;
  } cases[] = {
      {"empty", 0, 0, 0},
      {"1,000,000 bytes", 0, 1000000, 999936},
      {"a partial chunk only", 0, 511, 0},
      {"-f 128", 128, 5000, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostSettings settings;
    settings.duration = 0;
    settings.framesPerOutputPacket = c.framesPerPacket;
    const RawRun run = RunRaw(settings, Bytes(c.in));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.size(), c.out);
  }
}

// The bytes of the main output and of -X MPX equal ProcessAudio chunk by
// chunk on a fresh instance of the same chunk size and FILE_MODE, with its
// update loop running: in file mode (several chunks per call) and in live
// mode.
TEST(RawStreamMode, OutputEqualsInProcessProcessing) {
  const std::vector<float> programme = Programme(48000 + 100);
  for (int32_t duration : {0, -1})
    for (uint16_t framesPerPacket : {uint16_t(0), uint16_t(32), uint16_t(256)})
      for (bool mpx : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "duration " << duration << ", frames " << framesPerPacket << ", MPX "
                                          << mpx);
        HostSettings settings;
        settings.duration = duration;
        settings.framesPerOutputPacket = framesPerPacket;
        settings.auxiliaryRequested = mpx;
        settings.auxiliaryId = "MPX";
        // As on airhost's main thread, which never builds an instance: no
        // flush-to-zero until the mode switches it on.
        _mm_setcsr(_mm_getcsr() & ~0x8040u);
        const RawRun run = RunRaw(settings, AsBytes(programme), mpx);
        ASSERT_EQ(run.status, 0);

        AuxiliaryResult auxiliary;
        settings.auxiliary = &auxiliary;
        std::shared_ptr<InstanceHolder> reference = CreateInstance(settings, 0);
        ASSERT_TRUE(reference);
        const size_t frames = size_t(brelvoxa_GetProcessChunkFrames(reference->instance));
        float* in = brelvoxa_GetBufferIn(reference->instance);
        float* out = brelvoxa_GetBufferOut(reference->instance);
        std::vector<float> expected;
        for (size_t at = 0; (at + frames) * 2 <= programme.size(); at += frames) {
          std::memcpy(in, programme.data() + 2 * at, 2 * frames * sizeof(float));
          brelvoxa_ProcessAudio(reference->instance, in, out);
          if (mpx)
            expected.insert(expected.end(), auxiliary.buffer, auxiliary.buffer + auxiliary.samplesPerChunk);
          else
            expected.insert(expected.end(), out, out + 2 * frames);
        }
        ASSERT_EQ(run.output.size(), expected.size() * sizeof(float));
        EXPECT_EQ(run.output, AsBytes(expected));
      }
}

// Power of one frequency in a signal (Goertzel).
double PowerAt(const std::vector<float>& signal, double hz, double rate) {
  const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
  double s1 = 0.0, s2 = 0.0;
  for (float x : signal) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// -X FM: the auxiliary output's samples instead of the programme, 256 of
// them (128 frames at 96 kHz) per 64-frame chunk, with a 1 kHz tone at 1 kHz.
TEST(RawStreamMode, AuxiliaryOutputOnTheOutput) {
  HostSettings settings;
  settings.duration = 0;
  settings.auxiliaryRequested = true;
  settings.auxiliaryId = "FM";
  const size_t chunks = 750;  // 1 s
  const RawRun run = RunRaw(settings, AsBytes(Programme(chunks * 64)), true);
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.output.size(), chunks * 256 * sizeof(float));
  std::vector<float> left(chunks * 128);
  for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], run.output.data() + 8 * i, sizeof(float));
  // The last half second, past the chain's start.
  const std::vector<float> tail(left.begin() + long(left.size() / 2), left.end());
  const double tone = PowerAt(tail, 1000.0, 96000.0);
  for (double other : {250.0, 500.0, 2000.0, 3000.0, 5000.0}) EXPECT_GT(tone, 100.0 * PowerAt(tail, other, 96000.0)) << other;
}

// A reader that goes away after 4096 bytes: the run ends at once with one
// message and a failure status, though input remains.
TEST(RawStreamMode, AClosedOutputEndsTheRun) {
  LogCapture capture(brelvox::kError);
  HostSettings settings;
  settings.duration = 0;
  RawStreamMode mode(MakeInstanceCallback(settings));
  ASSERT_TRUE(mode.HasInstance());
  Pipe in, out;
  mode.SetDescriptors(in.read, out.write, -1);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    const std::vector<uint8_t> block = Bytes(8192);
    while (feeding && write(in.write, block.data(), block.size()) > 0) {
    }
  });
  std::thread head([&] {
    std::vector<uint8_t> got(4096);
    size_t at = 0;
    while (at < got.size()) {
      const ssize_t n = read(out.read, got.data() + at, got.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    out.CloseRead();
  });
  std::atomic<bool> stop{false};
  EXPECT_EQ(mode.Run(&stop), -1);
  feeding = false;
  in.CloseRead();
  feeder.join();
  head.join();
  LogCapture::FlushRing();
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Failed to write audio output: Broken pipe"});
}

TEST(RawStreamMode, AStopWhileWaitingForInputEndsWithZero) {
  HostSettings settings;
  RawStreamMode mode(MakeInstanceCallback(settings));
  ASSERT_TRUE(mode.HasInstance());
  Pipe in, out;
  mode.SetDescriptors(in.read, out.write, -1);
  ASSERT_EQ(write(in.write, Bytes(100).data(), 100), 100);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> status{1};
  std::thread runner([&] { status = mode.Run(&stop); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status, 1);
  const auto start = std::chrono::steady_clock::now();
  stop = true;
  pthread_kill(runner.native_handle(), SIGUSR1);
  runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(status, 0);
}

TEST(RawStreamMode, WithoutAnInstance) {
  LogCapture capture(brelvox::kError);
  RawStreamMode mode([](int32_t) { return std::shared_ptr<InstanceHolder>(); });
  EXPECT_FALSE(mode.HasInstance());
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Failed to create instance"});
  std::atomic<bool> stop{false};
  EXPECT_EQ(mode.Run(&stop), -1);
}

}  // namespace
}  // namespace airhost
