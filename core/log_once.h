// Log lines that are written once per distinct text, for notices that repeat
// on every reading of the same document.
#pragma once

#include <string>

#include "core/log.h"

namespace brelvox {

// True the first time text is seen in this process, false afterwards. Up to
// 4096 texts are remembered; beyond that every text counts as seen, so a
// stream of distinct texts can neither grow the memory nor flood the log.
bool FirstTimeSeen(const std::string& text);

// Logs text at severity the first time it is seen.
void LogOnce(LogSeverity severity, const std::string& text);

}  // namespace brelvox
