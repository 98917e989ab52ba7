#include <gtest/gtest.h>

#include <cstdlib>

#include "core/options.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

TEST(Options, GetBoolReadsTruthValues) {
  const struct {
    const char* value;
    std::optional<bool> expected;
  } cases[] = {
      {"", true},       {"1", true},       {"2", true},      {"010", true},   {" 1", true},     {"0x10", true},
      {"007", true},    {"0", false},      {"-1", false},    {"0x0", false},  {"-0", false},    {"TRUE", true},
      {"Yes", true},    {"Y", true},       {"On", true},     {"False", false}, {"NO", false},   {"n", false},
      {"off", false},   {"OFF", false},    {"nope", {}},     {"1 ", {}},      {"08", {}},       {"disabled", {}},
      {"99999999999", true},
  };
  CParameters options;
  for (const auto& c : cases) {
    options.Set("K", c.value);
    EXPECT_EQ(options.GetBool("K"), c.expected) << "'" << c.value << "'";
  }
  EXPECT_EQ(options.GetBool("absent"), std::nullopt);
}

TEST(Options, UnknownBooleanTextWarnsAndCountsAsAbsent) {
  test::LogCapture capture;
  CParameters options;
  options.Set("STATE_RO", "disabled");
  EXPECT_EQ(options.GetBool("STATE_RO"), std::nullopt);
  EXPECT_EQ(capture.Count(kWarn, "STATE_RO"), 1);
  EXPECT_EQ(capture.Count(kWarn, "'disabled'"), 1);
  // A credential's value stays out of the warning.
  options.Set("API_TOKEN", "s3cr3t");
  EXPECT_EQ(options.GetBool("API_TOKEN"), std::nullopt);
  EXPECT_EQ(capture.Count(kWarn, "Option API_TOKEN: '****' is not a boolean, ignored"), 1);
  EXPECT_EQ(capture.Count(kWarn, "s3cr3t"), 0);
}

TEST(Options, FindAndGetString) {
  CParameters options;
  options.Set("SETUP_USER", "admin");
  options.Set("EMPTY", "");
  EXPECT_EQ(options.Find("SETUP_USER"), "admin");
  EXPECT_EQ(options.Find("setup_user"), std::nullopt);  // keys are case-sensitive
  EXPECT_EQ(options.GetString("EMPTY", "fallback"), "");
  EXPECT_EQ(options.GetString("absent", "fallback"), "fallback");
  options.Set("SETUP_USER", "second");
  EXPECT_EQ(options.Find("SETUP_USER"), "second");
  EXPECT_EQ(options.Entries().size(), 2u);
}

TEST(Options, SetDefaultTakesANonEmptyEnvironmentValue) {
  const struct {
    const char* environment;  // null: unset
    const char* expected;
  } cases[] = {{nullptr, "privatekey.pem"}, {"", "privatekey.pem"}, {"/etc/key.pem", "/etc/key.pem"}};
  for (const auto& c : cases) {
    if (c.environment)
      setenv("BRELVOX_TEST_KEY_PATH", c.environment, 1);
    else
      unsetenv("BRELVOX_TEST_KEY_PATH");
    CParameters options;
    options.Set("SSL_PRIVATE_PATH", "old");
    options.SetDefault("SSL_PRIVATE_PATH", "BRELVOX_TEST_KEY_PATH", "privatekey.pem");
    EXPECT_EQ(options.Find("SSL_PRIVATE_PATH"), c.expected);
  }
  unsetenv("BRELVOX_TEST_KEY_PATH");
}

TEST(Options, CopyIsIndependent) {
  CParameters host;
  host.Set("LOG_HEADER", "[a]");
  CParameters copy(host);
  host.Set("LOG_HEADER", "[b]");
  host.Set("NEW", "1");
  EXPECT_EQ(copy.Find("LOG_HEADER"), "[a]");
  EXPECT_EQ(copy.Find("NEW"), std::nullopt);
}

}  // namespace
}  // namespace brelvox
