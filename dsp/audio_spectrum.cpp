/*
 * Converts the bands of a spectrum record to decibels, using factor 20 for the held and peak
 * values and 10 for mean squares.
 */
#include "dsp/audio_spectrum.h"

#include <cmath>

namespace brelvox {

namespace {

void ToDb(const float* values, std::vector<double>& out, double floor, double factor) {
  out.resize(kSpectrumBands);
  for (int j = 0; j < kSpectrumBands; ++j) {
    const double v = values[j];
    // The floor must be above zero to keep the result finite; a NaN value also fails the
    // comparison and becomes the floor.
    out[static_cast<size_t>(j)] = factor * std::log10(v > floor ? v : floor);
  }
}

}  // namespace

void CurvePointsToDb(const SpectrumRecord& record, std::vector<double>& hold, std::vector<double>& pk, double floor) {
  ToDb(record.held, hold, floor, 20.0);
  ToDb(record.peak, pk, floor, 20.0);
}

void CurvePointsToDbB(const SpectrumRecord& record, std::vector<double>& vu, double floor) {
  ToDb(record.meanSquare, vu, floor, 10.0);
}

}  // namespace brelvox
