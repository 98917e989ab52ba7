// The auxiliary output table: the instance's own outputs, activation by
// name and the chain's bindings.
#include "instance/processing.h"

#include <cstring>
#include <new>
#include <string_view>

#include "core/aligned.h"
#include "core/log.h"
#include "plugins/plugin.h"

namespace brelvox {

// Gives the entry a zeroed buffer for one chunk at its own rate: 256 frames at 96000 against 48000
// become 512 frames, or 1024 floats for two channels. The old buffer goes first, so a zero rate, a
// ratio that yields no whole frame count or an oversized request leaves the entry with none.
float* MakeAuxiliaryOutputRatio(AuxiliaryOutput& output, uint32_t frames, uint32_t rate) {
  ReleaseAlignedBuffer(output);
  if (output.sampleRate == 0) return nullptr;
  const uint64_t scaled = uint64_t{frames} * output.sampleRate;
  if (rate == 0 || scaled % rate != 0) {
    BVX_LOG(kError) << "Bad auxiliary output sample rate ratio " << output.sampleRate << "/" << rate;
    return nullptr;
  }
  const uint64_t floats = scaled / rate * output.channels;
  // The byte size must fit in 32 bits.
  if (floats > (uint64_t{1} << 29) - 1) throw std::bad_alloc();
  output.buffer = static_cast<float*>(AlignedAlloc64(floats * sizeof(float)));
  std::memset(output.buffer, 0, floats * sizeof(float));
  output.bufferFloats = static_cast<uint32_t>(floats);
  return output.buffer;
}

// Clearing the pointer and the size together lets a later call start from an entry without a
// buffer.
void ReleaseAlignedBuffer(AuxiliaryOutput& output) {
  AlignedFree64(output.buffer);
  output.buffer = nullptr;
  output.bufferFloats = 0;
}

std::vector<AuxiliaryOutput> CCloudProcessing::GetAuxiliaryOutputs() {
  std::vector<AuxiliaryOutput> outputs;
  outputs.emplace_back("FM", "FM with Preemph", 96000, 2);
  outputs.emplace_back("DMPX", "D-Multiplexed with Preemph", 96000, 2);
  outputs.emplace_back("MPX", "MPX stereo-encoder", 192000, 1);
  return outputs;
}

// Each entry is placed in the table before its buffer is made, so the buffer belongs to the stored
// entry and not to the temporary list.
void CCloudProcessing::BuildAuxiliaryOutputTable(uint32_t frames, uint32_t rate) {
  std::vector<AuxiliaryOutput> own = GetAuxiliaryOutputs();
  auxOutputs_.reserve(own.size());
  for (const AuxiliaryOutput& output : own) {
    auxOutputs_.emplace_back(output);
    MakeAuxiliaryOutputRatio(auxOutputs_.back(), frames, rate);
  }
}

// Collects the offers first, so that the final table size is known before an entry is added; the
// pairs also keep the plugins alive meanwhile.
void CCloudProcessing::AddPluginAuxiliaryOutputs() {
  std::vector<std::pair<std::shared_ptr<CPlugin>, PluginAuxOutput>> offered;
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins())
    for (PluginAuxOutput& output : plugin->GetAuxOutputs()) offered.emplace_back(plugin, std::move(output));
  // Reserved first: a copied entry would not keep its buffer.
  auxOutputs_.reserve(auxOutputs_.size() + offered.size());
  for (auto& [plugin, output] : offered) {
    auxOutputs_.emplace_back(std::move(output.id), std::move(output.description), output.sampleRate,
                             output.channels);
    // The buffer is the one the plugin offered, not one made by MakeAuxiliaryOutputRatio.
    auxOutputs_.back().buffer = output.buffer;
    auxOutputs_.back().owner = plugin;
  }
}

namespace {

// The first entry of that name (same length, same bytes); null when none.
AuxiliaryOutput* FindOutput(std::vector<AuxiliaryOutput>& outputs, std::string_view name) {
  for (AuxiliaryOutput& output : outputs)
    if (output.name == name) return &output;
  return nullptr;
}

}  // namespace

bool CCloudProcessing::IsAuxiliaryOutputActive(const std::string& name) {
  AuxiliaryOutput* output = FindOutput(auxOutputs_, name);
  if (!output) return false;
  // While the owner lives, it answers for its output; without an owner, or once it is gone, the
  // entry's own flag decides.
  if (std::shared_ptr<IAuxiliaryOutputOwner> owner = output->owner.lock()) return owner->IsAuxiliaryOutputActive(name);
  return output->active.load(std::memory_order_relaxed) != 0;
}

// Returns false for an unknown name. Switching off is allowed without a buffer, and an output with
// a living owner gets that owner's result, leaving the flag here untouched.
bool CCloudProcessing::ActivateAuxiliaryOutput(const std::string& name, bool on) {
  AuxiliaryOutput* output = FindOutput(auxOutputs_, name);
  if (!output) return false;
  // An output without a buffer is never written: it cannot be switched on.
  if (on && output->buffer == nullptr) return false;
  if (std::shared_ptr<IAuxiliaryOutputOwner> owner = output->owner.lock()) return owner->ActivateAuxiliaryOutput(name, on);
  output->active.store(on ? 1 : 0, std::memory_order_relaxed);
  return true;
}

// Null means unknown, inactive or without a buffer. Activity is read only at this call, so a later
// switch does not change a pointer already handed out.
float* CCloudProcessing::AttachAuxOutput(const char* name) {
  if (!IsAuxiliaryOutputActive(name)) return nullptr;
  const AuxiliaryOutput* output = FindOutput(auxOutputs_, name);
  return output ? output->buffer : nullptr;
}

// These three names must match the ones in GetAuxiliaryOutputs exactly, since the lookup compares
// bytes.
float* CCloudProcessing::AttachAuxOutputFm() { return AttachAuxOutput("FM"); }
float* CCloudProcessing::AttachAuxOutputMpx() { return AttachAuxOutput("MPX"); }
float* CCloudProcessing::AttachAuxOutputDmpx() { return AttachAuxOutput("DMPX"); }

}  // namespace brelvox
