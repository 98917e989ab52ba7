// Meter ballistics and the user delay stage of the chain body, on blocks of
// 2N interleaved stereo frames at 96 kHz (B = 48000 / N blocks per second).
#pragma once

#include "core/isa.h"
#include "dsp/blocks.h"
#include "dsp/delay_line.h"

namespace brelvox {

// Per channel (L, R): the falling peak and the held peak (linear), the hold
// time left in seconds, and the smoothed mean square (only the quad meter
// keeps it). All zero at the start.
struct CPeakMeterState {
  float peak[2];
  float held[2];
  float hold[2];
  float meanSquare[2];
};

// Written after each block; meanSquare only by the quad meter.
struct CPeakMeterReading {
  float peak[2];
  float held[2];
  float meanSquare[2];
};

struct MeterKernels {
  // The peak falls 20 dB/s; a new peak above the held value holds it for 2 s,
  // after which it falls 40 dB/s.
  void (*meterBallisticsPeak)(const float* block, CPeakMeterState* state, CPeakMeterReading* reading);
  // The same plus the mean square, smoothed to settle within 1 % in 1 s.
  void (*meterBallisticsPeakQuad)(const float* block, CPeakMeterState* state, CPeakMeterReading* reading);
  // Writes the block into the line's ring and returns the delayed block in out.
  float* (*delayStageProcess)(float* out, DelayLine<2>& line, const float* in);
};
using MeterKernelSet = MeterKernels[kChunkSizeCount];

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::MeterKernelSet, kMeterKernels)
