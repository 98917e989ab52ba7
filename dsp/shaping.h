// Shaping gains from two user settings, computed when settings are applied.
#pragma once

#include <cstdint>

namespace brelvox {

struct DriveBalanceCoeffs {
  uint8_t enabled;
  float curveGain;  // e: 0 .. 1.5 x 32768 / 32767, from the amount
  float balance;    // g: -1 .. 1, from the percentage
  int32_t reserved;  // not written here
  float gains[4];   // -m, g m, m, -g m
};

// Stores enable; when it is true also the curve gain from amount (0 .. 20
// along a logarithmic curve), the balance from percentage (0 .. 100) and the
// four gains. A NaN setting propagates into the values it drives.
DriveBalanceCoeffs* ComputeDriveBalanceCoeffs(DriveBalanceCoeffs* record, bool enable, double amount,
                                              double percentage);

}  // namespace brelvox
