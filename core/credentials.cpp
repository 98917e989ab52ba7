#include "core/credentials.h"

#include <algorithm>
#include <string>

#include "core/ascii.h"

namespace brelvox {

bool IsCredentialKey(std::string_view key) {
  const std::string upper = AsciiUpper(key);
  return std::any_of(kCredentialWords.begin(), kCredentialWords.end(),
                     [&](std::string_view word) { return upper.find(word) != std::string::npos; });
}

}  // namespace brelvox
