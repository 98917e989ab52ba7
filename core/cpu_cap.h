// The CPU level cap for tests, and the check made on entering a build.
//
// The environment variable BRELVOX_CPU_LEVEL_CAP, read once, names the
// richest processing build the process may run: "sse2", "sse42", "avx",
// "avx2" (AVX2+FMA) or "avx512"; any other value ends the process with a
// message. Under a cap the features above it count as missing
// (HostCpuFeatures), so BuildRunsOnThisCpu answers false above it and the
// selected build stays at or below it.
#pragma once

#include "core/cpu.h"

namespace brelvox {

// The level of the build the cap names, or 12 without a cap.
int CpuLevelCap();

// Called where a build's code is entered (the chain and converter factories):
// aborts with a message naming the build, the program and the running test
// when the CPU or the cap does not allow the build.
void EnterBuild(IsaBuild build);

// Tests only: a function that names the running test for that message.
void SetRunningTestNameSource(const char* (*source)());

}  // namespace brelvox
