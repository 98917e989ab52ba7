// Whether this test program runs under a sanitizer. The sanitizer builds run
// the processing chain dozens of times slower than the optimised build, so
// long-signal tests run a shorter signal there; the optimised build runs the
// full length.
#pragma once

#include <chrono>
#include <cstddef>

namespace brelvox::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// `full` in the optimised build, `shortened` under a sanitizer.
constexpr size_t FullOrSanitized(size_t full, size_t shortened) { return kSanitizerBuild ? shortened : full; }

// How late a timer may fire and still pass. The tight bound holds on an
// unloaded machine (the test script runs such tests alone first); the
// sanitizers' runtimes slow every step.
inline constexpr std::chrono::milliseconds kTimerLateness{kSanitizerBuild ? 2000 : 300};

}  // namespace brelvox::test
