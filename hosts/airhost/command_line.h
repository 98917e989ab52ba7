// The settings from the environment and the command line, and the help.
#pragma once

#include <cstdio>
#include <filesystem>

#include "hosts/airhost/host_options.h"

namespace airhost {

// A status that lets the start go on; anything else is the exit status.
inline constexpr int kContinue = -1;
inline constexpr uint16_t kDefaultJsonPort = 5010;

// The library's own auxiliary outputs, as the help lists them (plugins may
// add more; the instance lists all of them at -vv).
struct BuiltInAuxiliaryOutput {
  const char* id;
  uint32_t sampleRate;
  uint32_t channels;
};
extern const BuiltInAuxiliaryOutput kBuiltInAuxiliaryOutputs[3];

// The JSON port the program will listen on: the one given, else 5010 when no
// web port is given either, else none (0).
uint16_t JsonPortInUse(const HostOptions& options);

// STATE_DIR, else PWD, else "state".
std::filesystem::path DefaultStorageDirectory();
// The environment variables in their reading order, then PROC_VERB. Lines
// marked for later go to environmentLines. kContinue, or 1 after an error.
int ReadEnvironment(HostOptions& options);
// The level that a PROC_VERB text gives; an unknown text logs WARN and gives INFO.
int32_t VerbosityFromText(const char* text);
// The options in command-line order. -h and -V print on out and answer 0;
// errors answer 1. Values of secret -a and -m pairs are blanked in argv.
int ParseCommandLine(int argc, char** argv, HostOptions& options, std::FILE* out);
void PrintHelp(std::FILE* out, const char* program, const HostOptions& options);

}  // namespace airhost
