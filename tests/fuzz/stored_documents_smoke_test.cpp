// Runs the stored documents fuzz target on random mutations of an accounts
// file, a preset to import, a state file with an undo history and a
// plugin's answer.
#include "tests/fuzz/fuzz_smoke.h"

namespace {

TEST(StoredDocumentsFuzzSmokeTest, RandomMutations) {
  brelvox::test::RunFuzzMutations(
      {
          R"({"list":[{"user":"ann","secret":"0123456789abcdef0123456789abcdef","access":"xvws","x":{"k":1}}],)"
          R"("unlogged_access":"-","realm":"R","setup_account":{"user":"admin","secret":"fedcba9876543210fedcba9876543210",)"
          R"("access":"xvwsa","x":null},"setup_is_admin":true,"api_version":1,"storage":{"a":1}})",
          R"({"presetinfo":{"name":"A","factory_name":"Kalmeric - Rock","tags":["t"]},)"
          R"("preset":{"limiter":{"drive":3},"plugins":{"p":{"a":[1,2]}}}})",
          R"({"settings":{},"presetinfo":{"name":"Rock","factory_name":"Kalmeric - Rock"},"preset":null,)"
          R"("undoredo":{"undo":{"tevorax_class":{"name":"stack","set":[{"time":null,)"
          R"("action":{"preset":{"limiter":{"drive":1}}}}]}},"redo":[{"time":null,"action":{"preset":{"setup":{"gate":-30}}}}]}})",
          R"({"get":{"a":1,"b":"x","c":[1,{"d":null}]}})",
      },
      40, 41);
}

}  // namespace
