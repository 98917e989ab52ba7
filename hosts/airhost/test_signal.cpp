#include "hosts/airhost/test_signal.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace airhost {

namespace {
constexpr float kRate = 48000.0f;
constexpr float kOmega = 6283.1855f;  // 2π × 1000, single precision
}  // namespace

TestSignalGenerator::TestSignalGenerator(int32_t testNumber, uint32_t frames)
    : testNumber_(testNumber), frames_(frames), step_(float(frames) / kRate) {
  lookaheadPattern.fill(-1.0f);
  lookaheadPattern[71] = 1.11f;
  lookaheadPattern[72] = -1.11f;
  lookaheadPattern[73] = 1.0f;
}

const char* TestSignalGenerator::Description(int32_t testNumber) {
  switch (testNumber) {
    case 1:
      return " seconds audio (1s sine, silence)...";
    case 2:
      return " seconds audio (~1s silence, +/- stereo impulse level 2., silence)...";
    case 3:
      return " seconds audio (specific test lookahead)...";
    case 4:
      return " seconds audio (random)...";
    default:
      return " seconds audio (sine)...";
  }
}

void TestSignalGenerator::FillSine(float* chunk, float start) const {
  // The sample times run from start to the chunk's last frame in even steps.
  const uint32_t last = frames_ - 1;
  const float end = start + float(last) / kRate;
  const float step = last ? (end - start) / float(last) : 0.0f;
  for (uint32_t i = 0; i < frames_; ++i) {
    const float t = i == last ? end : start + float(i) * step;
    const float value = std::sin(kOmega * t);
    chunk[2 * i] = value;
    chunk[2 * i + 1] = value;
  }
}

void TestSignalGenerator::Fill(float* chunk) {
  const float start = clock_;
  clock_ = clock_ + step_;
  const size_t samples = size_t{frames_} * 2;
  switch (testNumber_) {
    case 1:
      if (clock_ < 1.0f) {
        FillSine(chunk, start);
      } else {
        for (size_t i = 0; i < samples; ++i) chunk[i] = 0.0f;
      }
      break;
    case 2:
      for (size_t i = 0; i < samples; ++i) chunk[i] = 0.0f;
      if (frame_ <= kImpulseFrame && kImpulseFrame < frame_ + frames_) {
        const size_t at = size_t(kImpulseFrame - frame_);
        chunk[2 * at] = 2.0f;
        chunk[2 * at + 1] = -2.0f;
      }
      break;
    case 3:
      for (uint32_t i = 0; i < frames_; ++i) {
        const float value = lookaheadPattern[(patternPhase_ + i) % kPatternLength];
        chunk[2 * i] = value;
        chunk[2 * i + 1] = value;
      }
      patternPhase_ = (patternPhase_ + frames_) % kPatternLength;
      break;
    case 4:
      for (size_t i = 0; i < samples; ++i) {
        const uint32_t r1 = random_.Next();
        const uint32_t r2 = random_.Next();
        const uint32_t m = ((r2 * 32768u) + r1) & 0x7FFFFFu;
        chunk[i] = -1.0f + float(m) / 4194304.0f;
      }
      break;
    default:
      FillSine(chunk, start);
      break;
  }
  frame_ += frames_;
}

bool TestSignalGenerator::Reached(float duration) const {
  const double frames = double(duration) * kRate;
  const double filled = double(frame_);
  if (filled >= frames + frames_) return true;
  return !(duration > clock_) && filled >= frames;
}

int32_t TestingSeconds() {
  const char* text = std::getenv("TESTING_SECONDS");
  if (!text || !*text) return 10;
  const long value = std::strtol(text, nullptr, 10);
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
}

}  // namespace airhost
