/*
 * Compiles the chain template for the six chunk sizes inside one build's namespace and offers the
 * constructors through a table, from which StageChainFactory picks by index.
 */
#include "chain/chain_body_isa.h"
#include "chain/chain_settings_isa.h"
#include "chain/delay_estimate_isa.h"
#include "chain/process_chunk_isa.h"
#include "chain/status_readout_isa.h"
#include "chain/stage_chain_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

template class CStageChain<32>;
template class CStageChain<48>;
template class CStageChain<64>;
template class CStageChain<128>;
template class CStageChain<240>;
template class CStageChain<256>;

namespace {
template <int N>
IStageChain* MakeStageChain(IChainOwner& owner, const ChainRecord& record) {
  return new CStageChain<N>(owner, record);
}
}  // namespace

// The order must follow kChunkSizes: entry 3 has to build the 128-frame chain. constinit requires
// constant initialisation, so the table is ready before any dynamic initialiser runs.
constinit const StageChainBuild kStageChainBuild{{&MakeStageChain<32>, &MakeStageChain<48>, &MakeStageChain<64>,
                                                  &MakeStageChain<128>, &MakeStageChain<240>, &MakeStageChain<256>}};

}  // namespace brelvox::BRELVOX_ISA_NS
