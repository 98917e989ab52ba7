// Helpers of the variable description's tests.
#pragma once

#include <functional>
#include <string>

#include "web/ui/vars/vars_error.h"

namespace brelvox::vars::test {

// The message of the VarsError that f raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VarsError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace brelvox::vars::test
