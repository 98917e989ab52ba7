// What a stage chain reads and writes of its owner, the processing instance:
// the parameter lock, the availability bytes and the copies of the preset
// mode and stereo link, the input gate flag and its per-frame mask, the MPX
// analysis and decoded-MPX bytes, the file mode, the auxiliary output
// bindings, the plugin taps and the readiness query, and what the chain's
// metadata module needs (IMetadataOwner: options, the settings-refresh
// request, the metadata store). The processing instance implements it; tests
// use a fixture of their own.
//
// The settings side writes the bytes under the parameter lock; the audio
// thread reads them without a lock, so every one is an atomic of its own
// (relaxed order: each is a single value, none guards another).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/delay_fraction.h"
#include "metadata/metadata_owner.h"

namespace brelvox {

struct ProcessorSettings;
struct ParamTree;
struct StatusTree;
struct HistoryState;

// Which blocks the preset mode offers (written by the mode step of every
// settings pass, read by the settings members and the chain body).
struct StageAvailability {
  std::atomic<uint8_t> toneFx{0};
  std::atomic<uint8_t> bandLook{0};
  std::atomic<uint8_t> bandLimiter{0};
  std::atomic<uint8_t> bandExpander{0};
  std::atomic<uint8_t> bassClipper{0};
  std::atomic<uint8_t> wideAgc{0};
  std::atomic<uint8_t> driveOptimiser{0};
  std::atomic<uint8_t> bandSection{0};  // some band block is in use
  std::atomic<uint8_t> encoderPresent{0};
  std::atomic<uint8_t> decodedMpxInUse{0};
};

// One bit per 96 kHz frame of the current block (2N frames, at most 512),
// frame 0 in bit 0 of word 0. Written and read on the audio thread only.
struct GateMask {
  static constexpr int kBits = 512;
  uint64_t words[kBits / 64];
  uint8_t present;

  bool Bit(int frame) const { return (words[frame >> 6] >> (frame & 63)) & 1u; }
  // Bits first .. frames - 1 take value, a word at a time.
  void Fill(int first, int frames, bool value) {
    for (int i = first; i < frames;) {
      const int end = frames < (i | 63) + 1 ? frames : (i | 63) + 1;
      const uint64_t bits = (~uint64_t{0} >> (64 - (end - i))) << (i & 63);
      words[i >> 6] = value ? (words[i >> 6] | bits) : (words[i >> 6] & ~bits);
      i = end;
    }
  }
};

// A set reads a request into the live record and puts the record back when
// the request fails: the operate switch there may meanwhile hold a value
// that never takes effect. While a set holds its values open the audio
// thread keeps the switch it read before (a seqlock: holds counts the open
// sets, marks changes at every opening and closing).
struct LiveRecordHolds {
  std::atomic<uint32_t> holds{0};
  std::atomic<uint32_t> marks{0};

  // Settings side, around the span in which values may be put back.
  void Open() {
    holds.fetch_add(1, std::memory_order_acq_rel);
    marks.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
  }
  void Close() {
    marks.fetch_add(1, std::memory_order_release);
    holds.fetch_sub(1, std::memory_order_release);
  }
  // Audio thread: the mark to compare after the read, or false while a set
  // is open.
  bool Begin(uint32_t& mark) const {
    mark = marks.load(std::memory_order_acquire);
    return holds.load(std::memory_order_acquire) == 0;
  }
  // Whether no set opened or closed since Begin.
  bool Unchanged(uint32_t mark) const {
    std::atomic_thread_fence(std::memory_order_acquire);
    return holds.load(std::memory_order_relaxed) == 0 && marks.load(std::memory_order_relaxed) == mark;
  }
};

// Plain values of the owner that the chain shares with it.
struct ChainOwnerValues {
  StageAvailability availability;
  std::atomic<int32_t> presetMode{0};
  std::atomic<uint8_t> stereoLink{0};
  std::atomic<uint8_t> gated{0};        // the input gate, exchanged after every block
  GateMask gateMask{};
  std::atomic<uint8_t> mpxAnalysis{0};  // the MPX spectrum and power statistics run
  std::atomic<uint8_t> fileMode{0};     // faster than real time: every delay off
  LiveRecordHolds liveHolds;
};

// The owner's live parameter record: the processor settings, the preset's
// parameter tree, the status tree, the display histories and the current
// preset's name. The chain keeps the pointers and never owns them; it reads
// them under the parameter lock.
struct ChainRecord {
  ProcessorSettings* settings = nullptr;
  ParamTree* params = nullptr;
  StatusTree* status = nullptr;
  HistoryState* history = nullptr;           // the display histories; none: not filled
  const std::string* presetName = nullptr;  // none: an empty name
};

// Plugin tap bits of the chain body.
enum PluginTap : uint32_t {
  kTapBeforeInput = 1,
  kTapInput = 2,
  kTapBeforeClip = 4,
  kTapBeforeOutput = 8,
  kTapOutput = 16,
  kTapMpx = 32,
};

class IChainOwner : public IMetadataOwner {
 public:
  virtual ~IChainOwner() = default;

  // Guards every write to the live record and every settings pass; taken
  // before the chain lock.
  virtual std::mutex& ParameterLock() = 0;
  virtual ChainOwnerValues& Values() = 0;
  // The current chain reports ready (not faded out to the dry signal).
  virtual bool IsChainReady() = 0;

  // Buffers of the "FM", "MPX" and "DMPX" auxiliary outputs, null when the
  // instance has none: 2N stereo frames at 96 kHz ("FM", "DMPX") and 4N
  // samples at 192 kHz ("MPX").
  virtual float* AttachAuxOutputFm() = 0;
  virtual float* AttachAuxOutputMpx() = 0;
  virtual float* AttachAuxOutputDmpx() = 0;

  // Plugin taps, asked on the audio thread for every block; they never wait.
  virtual bool PluginTapEnabled(uint32_t bit) = 0;
  virtual bool PluginTapReadsAudio(uint32_t bit) = 0;
  virtual bool PluginTapWritesAudio(uint32_t bit) = 0;
  // frames interleaved stereo frames at 48 kHz, changed in place by writing plugins.
  virtual void ProcessPluginTap(float* block, int frames, uint32_t bit) = 0;
  // samples mono samples of the composite at 192 kHz; nothing returns to the chain.
  virtual void ProcessMpxTap(const float* block, int samples) = 0;
  // The plugins' own delay at a tap (update side, chain lock held).
  virtual DelayFraction PluginDelay(uint32_t bit) = 0;
};

}  // namespace brelvox
