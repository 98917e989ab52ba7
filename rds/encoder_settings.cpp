/*
 * Turns the switches of a settings record into its group sequence and fallback lists. Both are
 * replaced together, and a switch changed afterwards does not affect them until this runs again.
 */
#include "rds/encoder_settings.h"

namespace brelvox {

void RebuildRdsGroupSequence(RdsEncoderSettings& record) {
  RdsGroupSequence built = RdsBuildGroupSequence({.ecc_on = record.ecc_on,
                                                  .lps_on = record.lps_on,
                                                  .rtplus_on = record.rtplus_on,
                                                  .ert_on = record.ert_on,
                                                  .oda_list_empty = record.oda_list.empty()});
  record.sequence = std::move(built.sequence);
  record.fallbacks = std::move(built.fallbacks);
}

}  // namespace brelvox
