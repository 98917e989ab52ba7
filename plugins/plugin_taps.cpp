// The plugin taps of an instance: the masks, the chain's tap queries, the
// tap processing with its non-finite bypass, the MPX tap and the plugins'
// delay. ProcessPluginTap and ProcessMpxTap run on the audio thread: they
// work on two stack blocks, allocate nothing, take no lock and log only
// through the ring.
#include "plugins/plugin_taps.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "chain/owner.h"
#include "core/log.h"
#include "plugins/plugin.h"
#include "plugins/plugin_host.h"

namespace brelvox {

namespace {

constexpr int64_t kHourlyNs = 3'600'000'999'999;
constexpr size_t kTapBlockFloats = 512;   // 2 x 256 frames
constexpr size_t kMpxBlockFloats = 1024;  // 4 x 256 samples
constexpr uint8_t kEntryBypass = 1;       // entry_flags bit 0

bool Works(const CPlugin& plugin, uint8_t tap) {
  return (plugin.EntryFlags() & kEntryBypass) == 0 && (plugin.GetInsertPos() & tap) != 0;
}

// The ring line about a bypassed plugin, at most once an hour per state.
void ReportBypass(HourlyLineState& state, const CPlugin& plugin, const char* what, int64_t now) {
  uint32_t shown = 0;
  if (AdmitHourlyLine(state, now, shown))
    BVX_RTLOG(kWarn) << "Plugin '" << std::string_view(plugin.Name()) << "' " << what
                     << " -> bypassing it (suppressed since last: " << shown << ")";
}

}  // namespace

bool PluginBlockFinite(const float* samples, size_t count) {
  float sum = 0.0f;
  for (size_t i = 0; i < count; ++i) sum += samples[i];
  return std::fabs(sum) <= FLT_MAX;
}

DelayFraction AddPluginDelay(const DelayFraction& sum, const DelayFraction& d) {
  if (sum.denominator == d.denominator) return DelayFraction{sum.numerator + d.numerator, sum.denominator};
  if (sum.denominator == 0) return d;
  if (d.denominator == 0) return sum;
  const int64_t a = std::llabs(int64_t{sum.denominator}), b = std::llabs(int64_t{d.denominator});
  const int64_t lcm = a / int64_t(BinaryGcd(uint64_t(a), uint64_t(b))) * b;
  int64_t numerator = int64_t{sum.numerator} * (lcm / a) + int64_t{d.numerator} * (lcm / b);
  if (numerator == 0) return DelayFraction{};
  int64_t denominator = lcm;
  const int64_t g = int64_t(BinaryGcd(uint64_t(std::llabs(numerator)), uint64_t(denominator)));
  if (g > 1) {
    numerator /= g;
    denominator /= g;
  }
  return DelayFraction{int32_t(numerator), int32_t(denominator)};
}

bool AdmitHourlyLine(HourlyLineState& state, int64_t now, uint32_t& shown) {
  shown = state.suppressed;
  if (state.lastTime == 0) {
    state.lastTime = now;
    shown = 0;
  } else if (now - state.lastTime > kHourlyNs) {
    state.lastTime = now;
    state.suppressed = 0;
    state.logged = 1;
    return true;
  }
  if (state.logged) {
    ++state.suppressed;
    return false;
  }
  state.logged = 1;
  return true;
}

void CPluginHost::RecomputePluginTapMasks() {
  uint8_t with = 0, reads = 0, writes = 0;
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_) {
    if (plugin->EntryFlags() & kEntryBypass) continue;
    const uint8_t taps = plugin->GetInsertPos();
    with |= taps;
    if (plugin->ReadsAudio()) reads |= taps;
    if (plugin->WritesAudio()) writes |= taps;
  }
  takenBackTaps_.store(0, std::memory_order_relaxed);
  processedTaps_.store(0, std::memory_order_relaxed);
  tapsWithPlugins_.store(with, std::memory_order_relaxed);
  readingTaps_.store(reads, std::memory_order_relaxed);
  writingTaps_.store(writes, std::memory_order_relaxed);
}

bool CPluginHost::PluginTapEnabled(uint32_t bit) const {
  return (tapsWithPlugins_.load(std::memory_order_relaxed) & bit) != 0;
}

bool CPluginHost::PluginTapReadsAudio(uint32_t bit) const {
  return (readingTaps_.load(std::memory_order_relaxed) & bit) != 0;
}

// Before the first chunk, a tap where a plugin may write counts as written
// when a plugin there reports its audio output active.
bool CPluginHost::PluginTapWritesAudio(uint32_t bit) {
  if (takenBackTaps_.load(std::memory_order_relaxed) & bit) return true;
  if (pluginAudioStarted_.load(std::memory_order_relaxed) || !(writingTaps_.load(std::memory_order_relaxed) & bit))
    return false;
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_)
    if ((plugin->GetInsertPos() & bit) && plugin->HasAudioOutput()) return true;
  return false;
}

bool CPluginHost::PluginTapRan(uint32_t bit) {
  if (processedTaps_.load(std::memory_order_relaxed) & bit) return true;
  if (pluginAudioStarted_.load(std::memory_order_relaxed)) return false;
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_)
    if ((plugin->GetInsertPos() & bit) && plugin->HasAudioOutput()) return true;
  return false;
}

void CPluginHost::ProcessPluginTap(float* block, int frames, uint32_t bit) {
  const uint8_t tap = static_cast<uint8_t>(bit);
  if (!(tapsWithPlugins_.load(std::memory_order_relaxed) & tap)) return;
  const size_t count = 2 * static_cast<size_t>(frames > 0 ? frames : 0);
  if (count > kTapBlockFloats) return;
  const size_t bytes = count * sizeof(float);
  alignas(64) float aligned[kTapBlockFloats];
  alignas(64) float saved[kTapBlockFloats];
  float* work = block;
  if ((readingTaps_.load(std::memory_order_relaxed) & tap) && reinterpret_cast<uintptr_t>(block) % 64 != 0) {
    std::memcpy(aligned, block, bytes);
    work = aligned;
  }
  const brelvoxa_activity_id* activity = owner_.BlockActivity();
  bool ran = false, wrote = false;
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_) {
    // A plugin made for a larger block would work past this one's end.
    if (!Works(*plugin, tap) || plugin->BlockFloats() > count) continue;
    if (activity) plugin->SetBlockActivityId(*activity);
    std::memcpy(saved, work, bytes);
    ran = true;
    bool threw = !plugin->ProcessAudio(work, work, tap);
    if (!threw && count > 0 && !PluginBlockFinite(work, count)) {
      std::memcpy(work, saved, bytes);
      ReportBypass(nonFiniteLine_, *plugin, "returned non-finite audio", owner_.ClockNanoseconds());
      continue;
    }
    const bool written = !threw && plugin->WroteAudio(threw);
    if (threw) {
      std::memcpy(work, saved, bytes);
      ReportBypass(throwLine_, *plugin, "threw in ProcessAudio", owner_.ClockNanoseconds());
      continue;
    }
    wrote = wrote || written;
  }
  if (ran)
    processedTaps_.fetch_or(tap, std::memory_order_relaxed);
  else
    processedTaps_.fetch_and(static_cast<uint8_t>(~tap), std::memory_order_relaxed);
  if (wrote && (writingTaps_.load(std::memory_order_relaxed) & tap)) {
    takenBackTaps_.fetch_or(tap, std::memory_order_relaxed);
    if (work != block) std::memcpy(block, work, bytes);
  } else {
    takenBackTaps_.fetch_and(static_cast<uint8_t>(~tap), std::memory_order_relaxed);
  }
}

// Listen-only: every plugin at the MPX tap gets its own copy of the block.
void CPluginHost::ProcessMpxTap(const float* block, int samples) {
  constexpr uint8_t tap = kTapMpx;
  if (!(tapsWithPlugins_.load(std::memory_order_relaxed) & tap) || samples <= 0 ||
      static_cast<size_t>(samples) > kMpxBlockFloats)
    return;
  alignas(64) float copy[kMpxBlockFloats];
  const brelvoxa_activity_id* activity = owner_.BlockActivity();
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_) {
    if (!Works(*plugin, tap) || plugin->BlockFloats() > static_cast<size_t>(samples)) continue;
    if (activity) plugin->SetBlockActivityId(*activity);
    std::memcpy(copy, block, static_cast<size_t>(samples) * sizeof(float));
    if (!plugin->ProcessAudio(copy, copy, tap))
      ReportBypass(throwLine_, *plugin, "threw in ProcessAudio", owner_.ClockNanoseconds());
  }
}

DelayFraction CPluginHost::PluginDelay(uint32_t bit) {
  DelayFraction sum;
  if (!(tapsWithPlugins_.load(std::memory_order_relaxed) & bit)) return sum;
  for (const std::shared_ptr<CPlugin>& plugin : loadedPlugins_)
    if ((plugin->GetInsertPos() & bit) && plugin->ReadsAudio() && plugin->WritesAudio())
      sum = AddPluginDelay(sum, plugin->GetDelay());
  return sum;
}

}  // namespace brelvox
