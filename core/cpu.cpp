#include "core/cpu.h"

#include <cpuid.h>
#include <errno.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_cap.h"
#include "core/log.h"

namespace brelvox {

namespace {

uint64_t ReadXcr0() {
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

CpuFeatures DetectCpuFeatures() {
  CpuFeatures f;
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  f.mmx = edx & bit_MMX;
  f.sse = edx & bit_SSE;
  f.sse2 = edx & bit_SSE2;
  f.sse3 = ecx & bit_SSE3;
  f.ssse3 = ecx & bit_SSSE3;
  f.sse41 = ecx & bit_SSE4_1;
  f.sse42 = ecx & bit_SSE4_2;
  bool osxsave = ecx & bit_OSXSAVE;
  uint64_t xcr0 = osxsave ? ReadXcr0() : 0;
  bool ymmSaved = (xcr0 & 0x6) == 0x6;            // SSE and AVX state
  bool zmmSaved = ymmSaved && (xcr0 & 0xE0) == 0xE0;  // opmask, ZMM0-15 upper halves, ZMM16-31
  f.avx = ymmSaved && (ecx & bit_AVX);
  f.fma = ymmSaved && (ecx & bit_FMA);
  unsigned eax7, ebx7, ecx7, edx7;
  if (__get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7)) {
    f.avx2 = ymmSaved && (ebx7 & bit_AVX2);
    f.avx512f = zmmSaved && (ebx7 & bit_AVX512F);
  }
  return f;
}

// Feature names of the check, with the first level that requires each.
struct Requirement {
  const char* name;
  int level;
  bool CpuFeatures::*flag;
};
constexpr Requirement kRequirements[] = {
    {"mmx", 2, &CpuFeatures::mmx},       {"sse", 3, &CpuFeatures::sse},     {"sse2", 4, &CpuFeatures::sse2},
    {"sse3", 5, &CpuFeatures::sse3},     {"ssse3", 6, &CpuFeatures::ssse3}, {"sse4.1", 7, &CpuFeatures::sse41},
    {"sse4.2", 8, &CpuFeatures::sse42},  {"avx", 9, &CpuFeatures::avx},     {"avx2", 10, &CpuFeatures::avx2},
    {"fma", 11, &CpuFeatures::fma},      {"avx512f", 12, &CpuFeatures::avx512f},
};

// The level each build needs, every feature up to it included.
constexpr int kBuildLevel[kIsaBuildCount] = {4, 8, 9, 11, 12};

// The values of BRELVOX_CPU_LEVEL_CAP, by build.
constexpr const char* kCapNames[kIsaBuildCount] = {"sse2", "sse42", "avx", "avx2", "avx512"};

std::atomic<int> g_levelOverride{0};
std::atomic<const char* (*)()> g_runningTestName{nullptr};

// The build the cap names, or -1 without a cap.
int ReadCapBuild() {
  const char* value = std::getenv("BRELVOX_CPU_LEVEL_CAP");
  if (!value || !*value) return -1;
  for (int b = 0; b < kIsaBuildCount; ++b)
    if (std::strcmp(value, kCapNames[b]) == 0) return b;
  std::fprintf(stderr, "%s: BRELVOX_CPU_LEVEL_CAP=%s names no build (sse2, sse42, avx, avx2, avx512)\n",
               program_invocation_short_name, value);
  std::abort();
}

int CapBuild() {
  static const int build = ReadCapBuild();
  return build;
}

CpuFeatures CappedFeatures(CpuFeatures features, int cap) {
  for (const Requirement& requirement : kRequirements)
    if (requirement.level > cap) features.*requirement.flag = false;
  return features;
}

}  // namespace

int CpuLevelCap() { return CapBuild() < 0 ? 12 : kBuildLevel[CapBuild()]; }

const CpuFeatures& HostCpuFeatures() {
  static const CpuFeatures features = CappedFeatures(DetectCpuFeatures(), CpuLevelCap());
  return features;
}

int LevelFromFeatures(const CpuFeatures& f) {
  if (f.avx512f) return 12;
  if (f.avx2) return f.fma ? 11 : 10;
  if (f.avx) return 9;
  if (f.sse42) return 8;
  if (f.sse41) return 7;
  if (f.ssse3) return 6;
  if (f.sse3) return 5;
  if (f.sse2) return 4;
  if (f.sse) return 3;
  if (f.mmx) return 2;
  return 1;
}

const char* CpuLevelName(int level) {
  static const char* const kNames[] = {"invalid", "default", "mmx",   "sse",  "sse2",     "sse3",   "ssse3",
                                       "sse41",   "sse42",   "avx",   "avx2", "avx2+fma", "avx512f"};
  return level >= 0 && level <= 12 ? kNames[level] : "invalid";
}

bool CheckCpuFeatures(const CpuFeatures& features, int level, std::string& missing) {
  for (const Requirement& requirement : kRequirements) {
    if (requirement.level > level) break;
    if (!(features.*requirement.flag)) {
      missing = requirement.name;
      return false;
    }
  }
  return true;
}

IsaBuild BuildForLevel(int level) {
  if (level >= 12) return IsaBuild::kAvx512;
  if (level == 11) return IsaBuild::kAvx2Fma;
  if (level >= 9) return IsaBuild::kAvx;
  if (level == 8) return IsaBuild::kSse42;
  return IsaBuild::kSse2;
}

bool BuildRunsOn(IsaBuild build, const CpuFeatures& features) {
  std::string missing;
  return CheckCpuFeatures(features, kBuildLevel[static_cast<int>(build)], missing);
}

IsaBuild BuildForFeatures(const CpuFeatures& features) {
  for (int b = static_cast<int>(BuildForLevel(LevelFromFeatures(features))); b > 0; --b)
    if (BuildRunsOn(static_cast<IsaBuild>(b), features)) return static_cast<IsaBuild>(b);
  return IsaBuild::kSse2;
}

bool BuildRunsOnThisCpu(IsaBuild build) {
  static const unsigned runnable = [] {
    unsigned bits = 0;
    for (int b = 0; b < kIsaBuildCount; ++b)
      if (BuildCompiled(static_cast<IsaBuild>(b)) && BuildRunsOn(static_cast<IsaBuild>(b), HostCpuFeatures()))
        bits |= 1u << b;
    return bits;
  }();
  return (runnable >> static_cast<int>(build)) & 1u;
}

void EnterBuild(IsaBuild build) {
  if (BuildRunsOnThisCpu(build)) return;
  const char* (*source)() = g_runningTestName.load(std::memory_order_acquire);
  const char* test = source ? source() : nullptr;
  std::fprintf(stderr, "%s%s%s: entering the %s build, ", program_invocation_short_name, test ? ", test " : "",
               test ? test : "", IsaBuildName(build));
  if (!BuildCompiled(build))
    std::fprintf(stderr, "which this binary does not hold (BRELVOX_ISAS)\n");
  else if (kBuildLevel[static_cast<int>(build)] > CpuLevelCap())
    std::fprintf(stderr, "above the CPU level cap (BRELVOX_CPU_LEVEL_CAP=%s)\n", kCapNames[CapBuild()]);
  else
    std::fprintf(stderr, "which this CPU cannot run\n");
  std::abort();
}

void SetRunningTestNameSource(const char* (*source)()) { g_runningTestName.store(source, std::memory_order_release); }

const char* IsaBuildName(IsaBuild build) {
  static const char* const kNames[] = {"SSE2", "SSE4.2", "AVX", "AVX2+FMA", "AVX-512"};
  return kNames[static_cast<int>(build)];
}

const char* IsaBuildInstructionSets(IsaBuild build) {
  static const char* const kSets[] = {"SSE SSE2", "SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2",
                                      "SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 AVX",
                                      "SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 AVX AVX2 FMA",
                                      "SSE SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 AVX AVX2 FMA AVX512F"};
  return kSets[static_cast<int>(build)];
}

int CpuLevel() {
  if (int level = g_levelOverride.load(std::memory_order_relaxed)) return level;
  static const int level = LevelFromFeatures(HostCpuFeatures());
  return level;
}

IsaBuild SelectedBuild() {
  if (int level = g_levelOverride.load(std::memory_order_relaxed)) return CompiledBuildAtOrBelow(BuildForLevel(level));
  static const IsaBuild build = CompiledBuildAtOrBelow(BuildForFeatures(HostCpuFeatures()));
  return build;
}

void SetCpuLevelOverrideForTesting(int level) { g_levelOverride.store(level, std::memory_order_relaxed); }

void CheckCpuSupport() { ReportCpuSupport(HostCpuFeatures(), CpuLevel()); }

void ReportCpuSupport(const CpuFeatures& features, int level) {
  std::string missing;
  if (!CheckCpuFeatures(features, level, missing)) BVX_LOG(kFatal) << " Your CPU is not supported (miss " << missing << ")";
}

}  // namespace brelvox
