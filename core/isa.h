// Per-build code. A source listed with brelvox_isa_sources() is compiled once
// per processing build with BRELVOX_ISA_NS set to that build's namespace:
//
//   namespace brelvox::BRELVOX_ISA_NS { ... constinit const MyKernels kMyKernels{...}; }
//
// Baseline code declares such a table for every build with
// BRELVOX_DECLARE_ISA_TABLE(MyKernels, kMyKernels) and picks one with
// BRELVOX_ISA_TABLE(kMyKernels, build). Per-build objects must be zero- or
// constant-initialised: no build may run code at load.
#pragma once

#include <type_traits>

#include "core/cpu.h"

#define BRELVOX_FOR_EACH_ISA_NS(X) X(isa_sse2) X(isa_sse42) X(isa_avx) X(isa_avx2) X(isa_avx512)

#define BRELVOX_DECLARE_ISA_ONE_(ns, Type, name) \
  namespace ns {                                 \
  extern Type const name;                        \
  }
#define BRELVOX_DECLARE_ISA_TABLE(Type, name)              \
  namespace brelvox {                                      \
  BRELVOX_DECLARE_ISA_ONE_(isa_sse2, Type, name)           \
  BRELVOX_DECLARE_ISA_ONE_(isa_sse42, Type, name)          \
  BRELVOX_DECLARE_ISA_ONE_(isa_avx, Type, name)            \
  BRELVOX_DECLARE_ISA_ONE_(isa_avx2, Type, name)           \
  BRELVOX_DECLARE_ISA_ONE_(isa_avx512, Type, name)         \
  }

namespace brelvox {

// The table of the build, or of the richest compiled build below it (null
// pointers stand for the builds not compiled).
template <class T>
const T& SelectIsa(IsaBuild build, const T* sse2, const T* sse42, const T* avx, const T* avx2, const T* avx512) {
  switch (CompiledBuildAtOrBelow(build)) {
    case IsaBuild::kSse42: return *sse42;
    case IsaBuild::kAvx: return *avx;
    case IsaBuild::kAvx2Fma: return *avx2;
    case IsaBuild::kAvx512: return *avx512;
    case IsaBuild::kSse2: break;
  }
  return *sse2;
}

}  // namespace brelvox

// A build's table, or a null pointer where the build is not compiled.
#define BRELVOX_ISA_BIT_(b) ((BRELVOX_ISA_MASK >> (b)) & 1)
#if BRELVOX_ISA_BIT_(1)
#define BRELVOX_ISA_SSE42_(name) &::brelvox::isa_sse42::name
#else
#define BRELVOX_ISA_SSE42_(name) nullptr
#endif
#if BRELVOX_ISA_BIT_(2)
#define BRELVOX_ISA_AVX_(name) &::brelvox::isa_avx::name
#else
#define BRELVOX_ISA_AVX_(name) nullptr
#endif
#if BRELVOX_ISA_BIT_(3)
#define BRELVOX_ISA_AVX2_(name) &::brelvox::isa_avx2::name
#else
#define BRELVOX_ISA_AVX2_(name) nullptr
#endif
#if BRELVOX_ISA_BIT_(4)
#define BRELVOX_ISA_AVX512_(name) &::brelvox::isa_avx512::name
#else
#define BRELVOX_ISA_AVX512_(name) nullptr
#endif

// The table `name` of the given build.
#define BRELVOX_ISA_TABLE(name, build)                                                                   \
  ::brelvox::SelectIsa<std::remove_cv_t<decltype(::brelvox::isa_sse2::name)>>(                            \
      (build), &::brelvox::isa_sse2::name, BRELVOX_ISA_SSE42_(name), BRELVOX_ISA_AVX_(name), BRELVOX_ISA_AVX2_(name), \
      BRELVOX_ISA_AVX512_(name))
