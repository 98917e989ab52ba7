// Runs the preset storage fuzz target on random mutations of preset and
// state files.
#include "tests/fuzz/fuzz_smoke.h"

namespace {

TEST(PresetStorageFuzzSmokeTest, RandomMutations) {
  // The three seeds run unchanged first, then 150 mutated rounds take them in turn, 50 from each.
  // The fixed generator seed 31 makes each run try the same inputs, so a failure repeats. The last
  // seed is valid JSON but an array, not an object.
  brelvox::test::RunFuzzMutations(
      {
          R"({"presetinfo":{"name":"A","factory_name":"Kalmeric - Rock","create":"2024-03-01T12:00:00Z",)"
          R"("library":["x"],"tags":["t"]},"preset":{"limiter":{"drive":3,"bandwidth":"15 kHz"},)"
          R"("plugins":{"p":{"a":[1,2]}}},"undoredo":{"undo":[{"time":null,"action":{"a":1}}]}})",
          R"({"settings":{},"history":{"unit":1},"processorname":"P","presetinfo":{"name":"Natural",)"
          R"("factory_name":"Kalmeric - Natural"},"preset":null,"presetfilters":{"tags":["a"]},)"
          R"("presetonairtime":[{"name":"Natural","onair":"2024-03-01T12:00:00Z"}]})",
          "[[[[[[[[[[[[1]]]]]]]]]]]]",
      },
      150, 31);
}

}  // namespace
