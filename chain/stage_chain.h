// The stage chain: the complete processing of one processing instance for
// one chunk size N (32, 48, 64, 128, 240 or 256 frames at 48 kHz). The
// instance holds its current chain behind an atomic pointer and reaches it
// only through IStageChain. The concrete chain (chain/stage_chain_isa.h) is a
// class template over N, compiled once per processing build.
//
// How a stage plugs in
// --------------------
// - Settings record: a trivially copyable struct in chain/settings/ (or the
//   block's own record in dsp/). The chain holds it in a StageSlot
//   (chain/stage_slot.h): `pending` is written by the settings side under the
//   chain lock, `active` is what the process member reads.
// - Settings member: a baseline function `void ApplyXxxSettings(const
//   StageSettingsLink& link, XxxSettings& pending)` (chain/settings/); the
//   settings table `CStageChain<N>::ApplySettings` (chain/chain_settings_isa.h)
//   calls it at the stage's step and then `slot.Publish(direct)`. Shared
//   coefficient sets go through a SharedRecordKeeper beside the slot.
// - Process member: a per-build function or struct in chain/stages/ that
//   takes (out, state, in, active settings, report/meters); the body
//   `CStageChain<N>::RunFront` / `RunBack` (chain/chain_body_isa.h) calls it
//   at its step. A record that a front stage writes for a back stage is kept
//   per chunk in `BodyCut` (several chunks run their fronts before their
//   backs).
//   The take-over at body step 0 must call `slot.TakeOver()`.
// - Meters: a trivially copyable live record that the process member writes
//   every block, held in a MeterSlot; body step 42 publishes it every P-th
//   block (P = 384 / N) under the try-lock, and the status read-out reads only
//   `published`.
// - Records one stage writes for a later one in the same block are members
//   of the chain (types in chain/chain_records.h): monoReport_ (mono
//   detection), loudnessWeights_ (the loudness cross-fade), loudnessGain_
//   (loudness control), mpxPowerSchedule_ (MPX power control), mpxPowerInput_
//   (the final limiter's power feed).
// Every stage that is not built yet has a marked empty slot in the member
// list (chain/stage_chain_isa.h), the take-over and publication lists and the
// body (chain/chain_body_isa.h), and the settings table and constructor
// (chain/chain_settings_isa.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "chain/owner.h"
#include "core/cpu.h"
#include "core/delay_fraction.h"
#include "core/isa.h"

namespace brelvox {

class MetadataModule;
struct ChainMeterCopy;

class IStageChain {
 public:
  virtual ~IStageChain() = default;
  // N interleaved stereo frames in and out; in may be out; no alignment needed.
  virtual void Process(const float* in, float* out) = 0;
  // After each chunk of ProcessChunks: the chunk's index.
  using ChunkDone = void (*)(void* context, int chunk);
  // chunks chunks of N (frames) interleaved stereo frames, one after the
  // other, with the output bytes of as many Process calls; done (if not
  // null) is called after each chunk while the auxiliary outputs hold that
  // chunk. A chain may run several chunks through one stage before the next
  // stage. in may be out.
  virtual void ProcessChunks(const float* in, float* out, int frames, int chunks, ChunkDone done, void* context) {
    const size_t floats = 2 * size_t(frames);
    for (int i = 0; i < chunks; ++i) {
      Process(in + i * floats, out + i * floats);
      if (done) done(context, i);
    }
  }
  // Two channel pointers (left, right) of N floats each.
  virtual void ProcessPlanar(const float* const in[2], float* const out[2]) = 0;
  // The hook that follows ProcessPlanar: does nothing.
  virtual void ProcessHook(void* /*argument*/) {}
  // A shared object of the instance; a chain may ignore it.
  virtual void AcceptSharedObject(std::shared_ptr<void> /*object*/) {}
  // The metadata context for the chain's metadata module; true without one.
  virtual bool SetMetadataContext(std::shared_ptr<void> /*context*/) { return true; }
  virtual void RefreshMetadataContext() {}
  // The complete settings pass: at instance creation and whenever the whole
  // live record is replaced, also while audio runs (the next block whose
  // try-lock succeeds takes it over); a chain without one runs the changed
  // pass.
  virtual void ApplyAllSettings() { ApplyChangedSettings(); }
  // The changed pass, after every change of the live record.
  virtual void ApplyChangedSettings() = 0;
  virtual void SetMetadataDocument(const char* /*document*/) {}
  // The chain's metadata module; null for a chain without one.
  virtual MetadataModule* Metadata() { return nullptr; }
  // Copies the stages' published meter records (what the status read-out
  // reads; chain/chain_meters.h) under the chain lock; false for a chain
  // without them. Update side only.
  virtual bool CopyPublishedMeters(ChainMeterCopy& /*copy*/) { return false; }
  // False while the chain has faded out to the dry signal with the operate switch off.
  virtual bool IsReady() = 0;
  // The processing delay from the input to the output id: "FM", "MPX",
  // "DMPX", any other text the main output. Update side; takes the chain lock.
  // A chain without an estimate answers 0/1.
  virtual DelayFraction GetEstimatedDelay(std::string_view /*id*/) { return DelayFraction{}; }
  // Every stage's published meters into the status tree; the delay lines'
  // housekeeping. Update side, under the parameter lock; takes the chain lock.
  // A chain without a read-out writes nothing.
  virtual void ReadStatus() {}
};

// The chain of the build for frames frames per chunk. Logs "Vectorize using :"
// with the build's instruction sets and "Active optimizations :" with the
// CPU level's name at VERB5. Throws std::invalid_argument("CreateStages with
// unsupported IO Frame Count") for any other frame count, and whatever
// allocation or a member's construction throws.
std::unique_ptr<IStageChain> StageChainFactory(IsaBuild build, int frames, IChainOwner& owner,
                                               const ChainRecord& record);
// The same with the build the CPU level selects.
std::unique_ptr<IStageChain> CreateStages(int frames, IChainOwner& owner, const ChainRecord& record);

// The text each build logs after "Vectorize using :".
const char* ChainVectorizeText(IsaBuild build);

// One build's constructors, one per chunk size in the order of kChunkSizes.
struct StageChainBuild {
  IStageChain* (*make[6])(IChainOwner& owner, const ChainRecord& record);
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::StageChainBuild, kStageChainBuild)
