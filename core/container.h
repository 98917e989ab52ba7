// Whether the library runs inside a container; decided once at load.
#pragma once

namespace brelvox {

// True when KUBERNETES_SERVICE_HOST is defined (even empty) or one of the
// entries <root>/.dockerenv and <root>/run/.containerenv exists. An entry that
// cannot be queried counts as missing.
bool DetectRunningInContainer(const char* root = "");

bool RunningInContainer();

}  // namespace brelvox
