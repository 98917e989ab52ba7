// The publication record of a stage whose meters carry statistics histories:
// like MeterSlot, for records that are copied member-wise without allocating
// (CStatisticsHistory is fixed-size) but are not trivially copyable.
#pragma once

#include <cstdint>
#include <type_traits>

namespace brelvox::chain {

template <class Meters>
struct StatisticsMeterSlot {
  static_assert(std::is_copy_assignable_v<Meters>, "the audio thread copies meter records");
  Meters live{};
  Meters published{};
  int32_t countdown = 0;

  // Audio thread, chain lock held (try-lock); reset is the publication
  // period minus one.
  void Publish(int32_t reset) {
    if (countdown > 0) {
      --countdown;
      return;
    }
    published = live;
    countdown = reset;
  }
};

}  // namespace brelvox::chain
