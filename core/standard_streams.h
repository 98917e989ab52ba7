// The standard descriptors 0, 1 and 2 as a process is started without them.
#pragma once

namespace brelvox {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, so that
// no file or socket opened later takes its number: log lines written to
// standard error (and raw audio to standard output) would land in it.
// Call it first thing in main, before any thread starts.
void OpenMissingStandardStreams();

}  // namespace brelvox
