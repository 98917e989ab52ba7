// Per-frame loops in runs between the events of a frame counter, so that the
// frame loop itself tests nothing and keeps its state in registers.
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <cstdint>

namespace brelvox::BRELVOX_ISA_NS {

// Frames [0, frames) in runs that end where counter, counted up by one per
// frame, reaches period: run(first, end) for each run; when a run's last
// frame completes a period, counter becomes 0 and atPeriod(last) follows. A
// counter already at or above period completes one on the next frame.
template <class Run, class AtPeriod>
inline void RunsToPeriod(int frames, int32_t& counter, int32_t period, Run&& run, AtPeriod&& atPeriod) {
  for (int i = 0; i < frames;) {
    const int32_t left = period - counter;
    const int end = left < 1 ? i + 1 : (left < frames - i ? i + left : frames);
    run(i, end);
    counter += end - i;
    i = end;
    if (counter < period) continue;
    counter = 0;
    atPeriod(end - 1);
  }
}

}  // namespace brelvox::BRELVOX_ISA_NS
