/*
 * Zeroes the analysis records first, because the tables and window built next lie inside them.
 */
#include "chain/analysis_tap.h"

#include <cstring>

namespace brelvox {

void AnalysisRecordsStart(AnalysisRecords& records) {
  std::memset(static_cast<void*>(&records), 0, sizeof records);
  InitSpectrumAnalyzerState(records.mpxSpectrum);
  FillMpxSpectrumWindow(records.mpxWindow);
}

}  // namespace brelvox
