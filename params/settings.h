// The settings of a processing instance that belong to no preset: general
// operation, gains, mono detection, output delays, stereo generator, RDS,
// metadata source, MPX power, loudness and spectrum displays. A new record
// holds the defaults of a new processor state. Enumerations are held as
// 32-bit numbers; their texts are in params/settings_fields.h. Texts have no
// limits in memory: their rules apply only when they are read from JSON.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace brelvox {

struct GeneralSettings {
  bool operate = true;       // false: full bypass
  int32_t history_unit = 0;  // Second, Minute, Hour, Day
  int32_t vu_shown = 4;      // out_spectrum, r128_history, mpxpwr_history, mpx_power, mpx_spectrum

  // The audio thread reads operate from the live record (std::atomic_ref)
  // while the update thread assigns settings to it: stored the same way.
  GeneralSettings() = default;
  GeneralSettings(const GeneralSettings&) = default;
  GeneralSettings& operator=(const GeneralSettings& other) {
    std::atomic_ref<bool>(operate).store(other.operate, std::memory_order_relaxed);
    history_unit = other.history_unit;
    vu_shown = other.vu_shown;
    return *this;
  }
};

struct GainSettings {
  double in = 0.0;   // dB
  double out = 0.0;  // dB
  bool deemph_auto = true;
  int32_t output = 0;  // fm, dmpx
};

struct MonoDetectSettings {
  double avgpan_max = 6.3;
  int32_t count = 27;
  double panmax = 2.0;       // storage only
  double threshold_m = 2.1;  // storage only
  double threshold_s = 6.0;  // storage only
  bool forcemono = false;
};

struct DelaySettings {
  bool fm_on = false;
  double fm_delay = 0.0;  // seconds
  bool mpx_on = false;
  double mpx_delay = 0.0;  // seconds
};

struct StereoGenSettings {
  double pilot = 7.5;   // kHz
  int32_t mode = 0;     // stereo, ssb, mono, lonr, ronl
  int32_t preemph = 1;  // none, 50, 75 (µs)
  bool autopilot = false;
  double rds_level = 4.0;  // kHz
};

// One alternative frequency of the RDS settings.
struct RdsAfEntry {
  std::string value;  // "98.5 MHz", "279 kHz", "#25", ...
  int32_t kind = 0;   // main, same, variant
};

struct RdsSettings {
  bool on = false;
  std::string pi = "0000";
  std::string ps;
  std::string ecc = "00";
  int32_t pty = 0;  // programme type 0..31
  bool tp = true;
  bool ta = false;
  bool di_dynpty = false;
  bool rbds_mode = false;
  bool use_ebu_chars = true;
  bool rt_on = false;
  std::string rt;
  int32_t rds_rt_strategy = 0;  // CUT_CR, CUT_SPC, CUT_NUL, SPC, NUL
  bool rt_dyn_on = false;
  std::string rt_dyn;  // template filled from the current metadata
  bool af_methodb = false;
  std::vector<RdsAfEntry> af;
  int32_t itu_region = 0;  // ITU1, ITU2, ITU3
  bool rtplus_on = false;
  bool ert_mode = false;
  bool lps_on = false;
  std::string lps;
  bool ct_on = false;
  double ct_offset = 0.0;  // hours
};

struct MetadataSettings {
  bool on = false;
  int32_t metamode = 0;  // TCP Server, File, URL
  std::string path;
  int32_t port = 0;
  double polltime = 3.0;  // seconds
  std::string user;
  std::string password;  // shown to clients only as a marker
  std::string script;    // Lua parser script
  std::string set_known_scripts;
};

struct MpxPowerSettings {
  bool usemax = false;
  double targetmax = 3.0;  // dBr
  double offset = 0.0;     // dB
  bool stats_on = true;    // storage only
  bool stats_reset = true;
  int32_t stats_ref = 4;  // reference probability 10^-(n+1)
};

struct R128Settings {
  double longterm_time = 10.0;  // seconds
  int32_t vutype = 2;           // Momentary, Short-Term, Long-Term
  bool on = false;
  bool truepeak_protect = true;
  double target = -14.0;  // LUFS
  int32_t output = 0;     // fm, dmpx
};

struct DftSettings {
  bool dft_on = true;       // storage only
  bool fft_on = true;       // storage only
  int32_t dft_channel = 0;  // Mono, Stereo, Left, Right
};

struct ProcessorSettings {
  GeneralSettings general;
  GainSettings gain;
  MonoDetectSettings monodetect;
  DelaySettings delay;
  StereoGenSettings stereo_gen;
  RdsSettings rds;
  MetadataSettings metadata;
  MpxPowerSettings mpxpower;
  R128Settings r128;
  DftSettings dft;
};

}  // namespace brelvox
