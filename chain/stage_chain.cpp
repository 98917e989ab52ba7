/*
 * Creates the chain for a chunk size and a processing build. CreateStages supplies the selected
 * build; StageChainFactory turns the frame count into a table index, enters the build and calls
 * that build's constructor.
 */
#include "chain/stage_chain.h"

#include <stdexcept>

#include "core/cpu_cap.h"
#include "core/log.h"
#include "dsp/blocks.h"

namespace brelvox {

const char* ChainVectorizeText(IsaBuild build) {
  switch (build) {
    case IsaBuild::kSse2: return "SSE, SSE2";
    case IsaBuild::kSse42: return "SSE, SSE2, SSE3, SSSE3, SSE4.1, SSE4.2";
    case IsaBuild::kAvx:
    case IsaBuild::kAvx2Fma: return "AVX SSE, SSE2, SSE3, SSSE3, SSE4.1, SSE4.2";
    case IsaBuild::kAvx512: return "AVX512, FMA, AVX2, AVX, SSE, SSE2, SSE3, SSSE3, SSE4.1, SSE4.2";
  }
  // Reached only by a value outside the cases above.
  return "";
}

std::unique_ptr<IStageChain> StageChainFactory(IsaBuild build, int frames, IChainOwner& owner,
                                               const ChainRecord& record) {
  const int index = ChunkSizeIndex(frames);
  // Checked before EnterBuild, so an unsupported count such as 100 neither enters a build nor logs
  // anything, and a negative index never reaches the table.
  if (index < 0) throw std::invalid_argument("CreateStages with unsupported IO Frame Count");
  EnterBuild(build);
  BVX_LOG(kVerb5) << "Vectorize using :" << ChainVectorizeText(build);
  BVX_LOG(kVerb5) << "Active optimizations :" << CpuLevelName(CpuLevel());
  const StageChainBuild& table = BRELVOX_ISA_TABLE(kStageChainBuild, build);
  return std::unique_ptr<IStageChain>(table.make[index](owner, record));
}

std::unique_ptr<IStageChain> CreateStages(int frames, IChainOwner& owner, const ChainRecord& record) {
  return StageChainFactory(SelectedBuild(), frames, owner, record);
}

}  // namespace brelvox
