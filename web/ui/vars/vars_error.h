// The failure of an operation on the variable description: reading,
// initialising, resolving a var path, a scale lookup or a merge.
#pragma once

#include <stdexcept>
#include <string>

namespace brelvox::vars {

class VarsError : public std::runtime_error {
 public:
  explicit VarsError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace brelvox::vars
