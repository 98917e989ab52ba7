// The kernel's view of the processor (/proc/cpuinfo), read independently of
// CPUID, and the capability level it implies.
#pragma once

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace brelvox::test {

// The flags of the first processor; empty without /proc/cpuinfo.
inline std::set<std::string> ProcCpuFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line.substr(line.find(':') + 1));
      std::set<std::string> flags;
      for (std::string word; words >> word;) flags.insert(word);
      return flags;
    }
  }
  return {};
}

// The level those flags give, as far as the processing builds tell them apart.
inline int LevelFromProcFlags(const std::set<std::string>& flags) {
  return flags.count("avx512f") ? 12 : flags.count("avx2") ? (flags.count("fma") ? 11 : 10)
       : flags.count("avx") ? 9 : flags.count("sse4_2") ? 8 : 4;
}

}  // namespace brelvox::test
