// Saves a changing state of about 200 KB in a loop until it is killed:
// version k holds "version <k>" as the processor name and library entries
// that name k too. Writes one byte to stdout after the first save.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "instance/processing.h"
#include "presets/provider_directory.h"
#include "tests/presets/crash_state.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  using namespace brelvox;
  CCloudProcessing processing(false, CParameters());
  auto storage = std::make_shared<CPreset_Provider_Directory>();
  if (!storage->CheckStateDirectory(argv[1])) return 3;
  processing.SetStorage(storage);
  for (long k = std::atol(argv[2]);; ++k) {
    test::SetCrashStateVersion(processing.State(), k);
    if (!processing.SaveStateIfChanged()) return 4;
    if (k == std::atol(argv[2]) && ::write(1, "s", 1) != 1) return 5;
  }
}
