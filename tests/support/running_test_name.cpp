// Registers the running test's name for the message of a refused processing
// build (linked into every test program).
#include <gtest/gtest.h>

#include <string>

#include "core/cpu_cap.h"

namespace brelvox::test {
namespace {

const char* RunningTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return nullptr;
  static thread_local std::string name;
  name = std::string(info->test_suite_name()) + "." + info->name();
  return name.c_str();
}

[[maybe_unused]] const bool g_registered = (SetRunningTestNameSource(&RunningTestName), true);

}  // namespace
}  // namespace brelvox::test
