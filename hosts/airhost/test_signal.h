// The built-in test signals: chunks of interleaved stereo float at 48 kHz
// on a single-precision clock.
#pragma once

#include <array>
#include <cstdint>

namespace airhost {

// 15-bit linear congruential generator (0..32767), state 1 at start.
class Random15 {
 public:
  uint32_t Next() {
    state_ = state_ * 214013u + 2531011u;
    return (state_ >> 16) & 0x7FFFu;
  }

 private:
  uint32_t state_ = 1;
};

class TestSignalGenerator {
 public:
  static constexpr uint32_t kPatternLength = 113;
  static constexpr uint32_t kImpulseFrame = 48000;

  // frames: the chunk size, at most 256.
  TestSignalGenerator(int32_t testNumber, uint32_t frames);

  // Fills one chunk of 2 × frames samples and advances the clock.
  void Fill(float* chunk);
  // The time of the next chunk's first frame, in seconds.
  float Clock() const { return clock_; }
  // Whether a run of duration seconds is over after the chunks filled so far:
  // once the clock reaches it, held to within one chunk of the frames filled.
  // The clock's rounded steps make it run fast or slow (by 4 % after an
  // hour), and stop it at 2^15 s.
  bool Reached(float duration) const;
  // The start message's text for the test number.
  static const char* Description(int32_t testNumber);

 private:
  void FillSine(float* chunk, float start) const;

  int32_t testNumber_;
  uint32_t frames_;
  float step_;
  float clock_ = 0.0f;
  uint64_t frame_ = 0;
  // The lookahead test's repeating pattern; the stream reads it from
  // patternPhase_ on, so it need not be rotated in place.
  std::array<float, kPatternLength> lookaheadPattern;
  uint32_t patternPhase_ = 0;
  Random15 random_;
};

// The leading decimal integer of TESTING_SECONDS (blanks and a sign allowed,
// 0 without digits), or 10 when it is unset or empty.
int32_t TestingSeconds();

}  // namespace airhost
