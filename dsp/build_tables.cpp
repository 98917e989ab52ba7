/*
 * Sets up one build's tables in order, skipping the high-band step when RdsBitShapeTable yields
 * false.
 */
#include "dsp/build_tables.h"

#include "dsp/highband.h"
#include "dsp/rds_bit_shape.h"

namespace brelvox {

bool StaticInitializeBuildTables(IsaBuild build) {
  if (!RdsBitShapeTable(build)) return false;
  return BuildHighBandFilterTables(build);
}

}  // namespace brelvox
