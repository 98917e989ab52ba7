// CPU capability level and the choice of the processing build.
#pragma once

#include <memory>
#include <string>

namespace brelvox {

struct CpuFeatures {
  bool mmx = false, sse = false, sse2 = false, sse3 = false, ssse3 = false, sse41 = false, sse42 = false;
  bool avx = false, avx2 = false, fma = false, avx512f = false;
};

// The processing builds, from the baseline up.
enum class IsaBuild : int { kSse2 = 0, kSse42 = 1, kAvx = 2, kAvx2Fma = 3, kAvx512 = 4 };
inline constexpr int kIsaBuildCount = 5;

// The builds compiled into this binary, one bit each (the build system sets it;
// a test configuration may leave some out, never the baseline).
#ifndef BRELVOX_ISA_MASK
#define BRELVOX_ISA_MASK 0x1f
#endif
static_assert(BRELVOX_ISA_MASK & 1, "the baseline build is always compiled");
constexpr bool BuildCompiled(IsaBuild build) { return (BRELVOX_ISA_MASK >> static_cast<int>(build)) & 1; }
// The richest compiled build at or below this one.
constexpr IsaBuild CompiledBuildAtOrBelow(IsaBuild build) {
  for (int b = static_cast<int>(build); b > 0; --b)
    if (BuildCompiled(static_cast<IsaBuild>(b))) return static_cast<IsaBuild>(b);
  return IsaBuild::kSse2;
}

// The running processor's features. AVX, AVX2 and FMA count only when the
// system saves the 256-bit state, AVX-512F only when it saves that state too.
const CpuFeatures& HostCpuFeatures();

// 1..12: the richest single feature present, tested from the top.
int LevelFromFeatures(const CpuFeatures& features);
// "default", "mmx", ... "avx512f"; "invalid" for anything outside 1..12.
const char* CpuLevelName(int level);
// False when a feature that the level presumes is missing; missing then names the first one.
bool CheckCpuFeatures(const CpuFeatures& features, int level, std::string& missing);

// The build of the level: 12 AVX-512, 11 AVX2+FMA, 9 and 10 AVX, 8 SSE4.2, below SSE2.
IsaBuild BuildForLevel(int level);
// The richest build whose every required feature is present.
IsaBuild BuildForFeatures(const CpuFeatures& features);
const char* IsaBuildName(IsaBuild build);
// The instruction sets a build is compiled for, for the logs ("SSE2 SSE4.2 AVX ...").
const char* IsaBuildInstructionSets(IsaBuild build);
bool BuildRunsOn(IsaBuild build, const CpuFeatures& features);
// The build is compiled and this CPU (under the cap) runs it.
bool BuildRunsOnThisCpu(IsaBuild build);

// The process's level, computed once (or the test override).
int CpuLevel();
// The build that processing code uses: from the features, or from the
// overridden level, and the richest compiled one at or below it.
IsaBuild SelectedBuild();
// Tests only: pretend the CPU has this level and every feature up to it; 0 ends it.
void SetCpuLevelOverrideForTesting(int level);

// Logs " Your CPU is not supported (miss <feature>)" at FATAL when the
// running CPU lacks a feature its level presumes; never fails.
void CheckCpuSupport();
void ReportCpuSupport(const CpuFeatures& features, int level);

// A build-specific object.
class IsaKernel {
 public:
  virtual ~IsaKernel() = default;
};

// Owns one build-specific object; construction first checks CPU support.
class IsaKernelHolder {
 public:
  IsaKernelHolder() { CheckCpuSupport(); }
  virtual ~IsaKernelHolder() = default;
  std::unique_ptr<IsaKernel> kernel;
};

}  // namespace brelvox
