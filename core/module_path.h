// Where the library's own file is.
#pragma once

#include <filesystem>

namespace brelvox {

// The full, resolved path of the module file that holds this function; empty
// when the system cannot tell.
std::filesystem::path GetLibraryModulePath();

}  // namespace brelvox
