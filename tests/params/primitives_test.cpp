#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "params/json_primitives.h"
#include "tests/support/json_text.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

constexpr BindFlags kExisting = BindExistingOnly;

TEST(WriteJsonNumber, RoundsAndReplacesNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int32_t decimals;
    const char* expected;
  } cases[] = {
      {0.125, 2, "0.12"},  {0.375, 2, "0.38"},          {2.5, 0, "2.5"},
      {-0.04, 1, "-0.0"},  {3, 0, "3.0"},               {3, 2, "3.0"},
      {0.123456, 2, "0.12"}, {1000.4, 0, "1000.4"},     {-2.25, 1, "-2.2"},
      {1e308, 3, "1e308"}, {std::nan(""), 1, "888880000.0"}, {-std::nan(""), 0, "888880000.0"},
      {inf, 1, "9999900000.0"}, {-inf, 1, "-9999900000.0"},
  };
  for (const auto& c : cases) {
    const NumberRange range{-1, 1, c.decimals};  // the bounds play no part in writing
    // The caller's floating-point flags are the same afterwards, set or clear.
    for (int raised : {0, FE_DIVBYZERO | FE_INVALID, FE_ALL_EXCEPT}) {
      std::feclearexcept(FE_ALL_EXCEPT);
      if (raised) std::feraiseexcept(raised);
      JsonValue value(rapidjson::kObjectType);
      EXPECT_TRUE(WriteJsonNumber(value, c.value, range).ok);
      EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), raised) << c.value << " flags " << raised;
      EXPECT_TRUE(value.IsDouble());
      EXPECT_EQ(Text(value), c.expected) << c.value;
    }
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

// The writer's rounding as it was first built, between the floating-point
// environment calls: the writer must give the same bits in every rounding
// mode (this file is compiled with -frounding-math).
double RoundedWithEnvironment(double x, const NumberRange& range) {
  std::fenv_t saved;
  feholdexcept(&saved);
  if (std::isfinite(x)) {
    if (range.decimals >= 1) {
      const double scaled = x * range.scale;
      if (std::isfinite(scaled)) x = std::rint(scaled) / range.scale;
    }
  } else {
    x = std::isnan(x) ? kJsonNaN : x > 0 ? kJsonInfinity : -kJsonInfinity;
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feupdateenv(&saved);
  return x;
}

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

TEST(WriteJsonNumber, SameNumbersAndTextAsTheEnvironmentForm) {
  const double inf = std::numeric_limits<double>::infinity();
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  // Halves and near-halves at each number of decimals, signs, zeros, values
  // that cannot be scaled, subnormals, integers past 2^53, the meter floors.
  std::vector<double> values = {0.0,      -0.0,    0.05,     0.15,     0.25,    0.35,       -0.05,  -0.25,
                                0.125,    0.375,   -2.25,    2.5,      0.0005,  0.0015,     1.0005, 999.9995,
                                1e-300,   tiny,    -tiny,    1e308,    -1e308,  max,        -max,   max / 10,
                                1e15 + 1, 9007199254740993.0, 4503599627370497.5, -139.99999989849584,
                                -140.00000007621142, -9999900000.0, 888880000.0, 1.5e-05, std::nan(""), inf, -inf};
  for (double v : {0.05, 0.5, 1.0, 100.0}) {
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, 1e9));
  }
  std::mt19937_64 random(20261227);
  std::uniform_real_distribution<double> meter(-200.0, 200.0);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(std::bit_cast<double>(random()));
    values.push_back(meter(random));
    values.push_back(meter(random) * 1e-6);
  }
  const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  for (int mode : modes) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (int32_t decimals : {0, 1, 2, 3}) {
      const NumberRange range{-1, 1, decimals};
      size_t mismatches = 0;
      for (double x : values) {
        const double expected = RoundedWithEnvironment(x, range);
        JsonValue value;
        WriteJsonNumber(value, x, range);
        JsonValue reference;
        reference.SetDouble(expected);
        if (Bits(value.GetDouble()) != Bits(expected) || Text(value) != Text(reference)) {
          if (++mismatches <= 5)
            ADD_FAILURE() << std::hexfloat << x << " mode " << mode << " decimals " << decimals << ": "
                          << value.GetDouble() << " against " << expected;
        }
      }
      EXPECT_EQ(mismatches, 0u) << "mode " << mode << " decimals " << decimals;
      // The vector writer rounds the same way, and leaves the flags as they were.
      std::feclearexcept(FE_ALL_EXCEPT);
      JsonValue target;
      ASSERT_TRUE(WriteJsonDoubleVector(target, BindNone, "v", values, range).ok);
      EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
      const JsonValue& written = target["v"];
      ASSERT_EQ(written.Size(), values.size());
      mismatches = 0;
      for (rapidjson::SizeType i = 0; i < written.Size(); ++i)
        mismatches += Bits(written[i].GetDouble()) != Bits(RoundedWithEnvironment(values[i], range));
      EXPECT_EQ(mismatches, 0u) << "vector, mode " << mode << " decimals " << decimals;
    }
  }
  std::fesetround(FE_TONEAREST);
  // A caller's enabled traps neither fire nor change.
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INEXACT | FE_OVERFLOW | FE_INVALID);
  JsonValue value;
  WriteJsonNumber(value, 0.125, NumberRange{-1, 1, 2});
  WriteJsonNumber(value, max, NumberRange{-1, 1, 3});
  const int traps = fegetexcept();
  fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(traps, FE_INEXACT | FE_OVERFLOW | FE_INVALID);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  EXPECT_EQ(Text(value), "1.7976931348623157e308");
}

using Operation = std::function<CJsonResult(JsonValue&)>;

// One primitive call on a target, and the target afterwards.
void ExpectTargets(const std::vector<std::tuple<const char*, Operation, const char*>>& cases) {
  for (const auto& [target, operation, expected] : cases) {
    JsonValue json = Json(target);
    CJsonResult result = operation(json);
    EXPECT_TRUE(result.ok) << target << ": " << result.ToString();
    EXPECT_EQ(Text(json), expected) << "from " << target;
  }
}

TEST(MemberWrite, StoreRules) {
  auto writeOn = [](BindFlags flags) { return [flags](JsonValue& t) { return WriteJsonBool(t, flags, "on", true); }; };
  const std::vector<std::string> tags = {"a", "b", "c"};
  auto writeTags = [&](BindFlags flags) {
    return [&, flags](JsonValue& t) { return WriteJsonStringVector(t, flags, "tags", tags); };
  };
  const NumberRange hz{20, 22000, 0};
  const std::array<double, 4> freqs = {100, 1000.4, 5000, 10000};
  auto writeFreqs = [&](BindFlags flags) {
    return [&, flags](JsonValue& t) { return WriteJsonNumberArray(t, flags, "eq_freq", freqs, hz); };
  };
  JsonValue emptyObject(rapidjson::kObjectType);
  auto writeExtra = [&](BindFlags flags) {
    return [&, flags](JsonValue& t) { return WriteJsonAccountExtra(t, flags, "x", emptyObject); };
  };
  ExpectTargets({
      {"null", writeOn(kExisting), R"({"on":true})"},
      {R"({"a":1})", writeOn(BindNone), R"({"a":1,"on":true})"},
      {R"({"a":1,"on":5,"b":2})", writeOn(BindNone), R"({"a":1,"on":true,"b":2})"},
      {R"({"a":1})", writeOn(kExisting), R"({"a":1})"},
      {R"({"on":null,"a":1})", writeOn(kExisting), R"({"on":true,"a":1})"},
      {R"({"on":{"k":1}})", writeOn(kExisting), R"({"on":true})"},
      {R"({"on":1,"on":2})", writeOn(BindNone), R"({"on":true,"on":2})"},
      {R"({"on[0]":1})", writeOn(BindNone), R"({"on[0]":1,"on":true})"},
      {R"({"on[0]":1})", writeOn(kExisting), R"({"on[0]":1})"},
      {R"({"tags[1]":null})", writeTags(kExisting), R"({"tags[1]":"b"})"},
      {R"({"tags[1]":null})", writeTags(BindNone), R"({"tags[1]":"b"})"},
      {R"({"tags[1]":0,"tags":null})", writeTags(kExisting), R"({"tags[1]":0,"tags":["a","b","c"]})"},
      {R"({"tags[-1]":null})", writeTags(kExisting), R"({"tags[-1]":["a","b","c"]})"},
      {"null", writeFreqs(kExisting), R"({"eq_freq":[100.0,1000.4,5000.0,10000.0]})"},
      {R"({"eq_freq":null})", writeFreqs(kExisting), R"({"eq_freq":[100.0,1000.4,5000.0,10000.0]})"},
      {"{}", writeFreqs(kExisting), "{}"},
      {R"({"eq_freq[2]":null})", writeFreqs(kExisting), R"({"eq_freq[2]":5000.0})"},
      {R"({"eq_freq[0]":1,"eq_freq[1]":1})", writeFreqs(kExisting), R"({"eq_freq[0]":100.0,"eq_freq[1]":1})"},
      {R"({"x":{"a":1},"y":2,"z":3})", writeExtra(kExisting), R"({"z":3,"y":2})"},  // removed, last moves in
      {R"({"x":null})", writeExtra(kExisting), R"({"x":{}})"},
      {R"({"x":5})", writeExtra(BindNone), R"({"x":{}})"},
  });
}

TEST(MemberWrite, FailuresLeaveTheTargetAsItWas) {
  const std::vector<std::string> tags = {"a", "b", "c"};
  const struct {
    const char* target;
    Operation operation;
    const char* expected;
  } cases[] = {
      {"[1,2]", [](JsonValue& t) { return WriteJsonInt(t, BindNone, "n", 1); },
       "Invalid JSON syntax: waiting for an object but has Array ([1,2])"},
      {"true", [](JsonValue& t) { return WriteJsonString(t, BindNone, "n", "x"); },
       "Invalid JSON syntax: waiting for an object but has True (true)"},
      {R"({"a":1,"tags[5]":null})", [&](JsonValue& t) { return WriteJsonStringVector(t, BindNone, "tags", tags); },
       "JSON bad index 5 in a vector of size 3 in tags"},
      {R"({"eq_on[4]":null})",
       [](JsonValue& t) { return WriteJsonBoolArray(t, kExisting, "eq_on", std::array<bool, 4>{true, false, true, false}); },
       "JSON bad index 4 in an array of size 4 in eq_on"},
  };
  for (const auto& c : cases) {
    JsonValue json = Json(c.target);
    CJsonResult result = c.operation(json);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.ToString(), c.expected) << c.target;
    EXPECT_EQ(Text(json), Text(Json(c.target)));
  }
}

TEST(MemberWrite, IntegersTextsAndLists) {
  JsonValue target;
  WriteJsonInt(target, BindNone, "i", -5);
  WriteJsonSize(target, BindNone, "n", 3);
  WriteJsonString(target, BindNone, "s", std::string_view("a\0b", 3));
  WriteJsonString(target, BindNone, "e", "");
  WriteJsonDoubleVector(target, BindNone, "v", {1.25, std::nan("")}, NumberRange{0, 10, 1});
  WriteJsonStringVector(target, BindNone, "l", {});
  EXPECT_EQ(Text(target), R"({"i":-5,"n":3,"s":"a\u0000b","e":"","v":[1.2,888880000.0],"l":[]})");
  EXPECT_EQ(target["s"].GetStringLength(), 3u);
  EXPECT_TRUE(target["i"].IsInt());
}

TEST(FactoryList, WholeListSelectionAndIndex) {
  std::vector<FactoryPresetInfo> list = {{"a", "A", {"lib"}, {"t1", "t2"}}, {"b", "B", {}, {}}};
  const struct {
    const char* value;
    BindFlags flags;
    ptrdiff_t index;
    const char* expected;  // the value afterwards
    const char* failure;
  } cases[] = {
      {"null", kExisting, -1,
       R"([{"name":"a","displayname":"A","library":["lib"],"tags":["t1","t2"]},)"
       R"({"name":"b","displayname":"B","library":[],"tags":[]}])", ""},
      {R"({"name":null})", kExisting, -1, R"([{"name":"a"},{"name":"b"}])", ""},
      {"{}", kExisting, -1, "[null,null]", ""},
      {"[]", kExisting, -1, "[]", "Invalid JSON syntax: waiting for an object but has Array ([]) in [0]"},
      {R"({"tags":null})", kExisting, 1, R"({"tags":[]})", ""},
      {"null", BindNone, 2, "null", "JSON bad index 2 in a vector of size 2"},
  };
  for (const auto& c : cases) {
    JsonValue value = Json(c.value);
    CJsonResult result = WriteJsonFactoryList(value, list, c.flags, c.index);
    EXPECT_EQ(result.ToString(), c.failure) << c.value;
    EXPECT_EQ(Text(value), c.expected) << c.value;
  }
  JsonValue empty;
  EXPECT_TRUE(WriteJsonFactoryList(empty, {}, BindNone, -1).ok);
  EXPECT_EQ(Text(empty), "[]");
}

TEST(ChangeReport, StoreRulesAndThePreviousCopy) {
  struct Case {
    const char* target;
    BindFlags flags;
    bool current;
    bool previous;
    const char* expected;
    bool previousAfter;
  };
  const Case cases[] = {
      {"null", BindNone, true, false, R"({"on":true})", true},
      {"null", kExisting, true, false, R"({"on":true})", true},
      {"null", kExisting, true, true, "{}", true},
      {R"({"on":1,"b":2,"c":3})", BindNone, true, true, R"({"c":3,"b":2})", true},
      {R"({"a":1})", kExisting, true, false, R"({"a":1})", false},  // not asked: the copy stays old
      {R"({"on":5})", kExisting, true, true, R"({"on":5})", true},
      {R"({"on":null})", kExisting, true, true, "{}", true},
      {R"({"on":{}})", kExisting, true, true, "{}", true},
      {R"({"on":5})", kExisting, false, true, R"({"on":false})", false},
      {R"({"on[0]":1})", BindNone, true, false, R"({"on[0]":1,"on":true})", true},
  };
  for (const auto& c : cases) {
    JsonValue target = Json(c.target);
    bool previous = c.previous;
    EXPECT_TRUE(DiffJsonBool(target, c.flags, "on", c.current, previous).ok);
    EXPECT_EQ(Text(target), c.expected) << c.target;
    EXPECT_EQ(previous, c.previousAfter) << c.target;
  }
}

TEST(ChangeReport, NumbersCompareUnroundedAndNaNAlwaysDiffers) {
  const NumberRange twoPlaces{0, 10, 2};
  const double nan = std::nan("");
  const struct {
    double current;
    double previous;
    const char* expected;
  } cases[] = {
      {1.001, 1.0, R"({"x":1.0})"},  // reported although it looks the same
      {0.0, -0.0, "{}"},
      {nan, nan, R"({"x":888880000.0})"},
      {2.0, 2.0, "{}"},
  };
  for (const auto& c : cases) {
    JsonValue target;
    double previous = c.previous;
    DiffJsonDouble(target, BindNone, "x", c.current, previous, twoPlaces);
    EXPECT_EQ(Text(target), c.expected) << c.current;
    if (!std::isnan(c.current) && c.current != c.previous) {
      EXPECT_EQ(previous, c.current);
    }
  }

  JsonValue target;
  std::array<double, 6> current{1, 2, 3, 4, 5, 6}, previous = current;
  current[5] = 6.004;
  const NumberRange onePlace{0, 10, 1};
  DiffJsonNumberArray(target, BindNone, "drive", current, previous, onePlace);
  EXPECT_EQ(Text(target), R"({"drive":[1.0,2.0,3.0,4.0,5.0,6.0]})");
  EXPECT_EQ(previous, current);
  JsonValue again;
  DiffJsonNumberArray(again, BindNone, "drive", current, previous, onePlace);
  EXPECT_EQ(Text(again), "{}");

  std::vector<double> list{1, nan}, before = list;
  JsonValue listTarget;
  DiffJsonDoubleVector(listTarget, BindNone, "pk", list, before, onePlace);
  EXPECT_EQ(Text(listTarget), R"({"pk":[1.0,888880000.0]})");
}

TEST(ChangeReport, ListsAndTexts) {
  JsonValue target;
  std::vector<std::string> current{"a"}, previous{"a", "b"};
  DiffJsonStringVector(target, BindNone, "tags", current, previous);
  std::string text = "t\0", before = "t";
  text.resize(2);
  DiffJsonString(target, BindNone, "title", text, before);
  std::string same = "same", sameBefore = "same";
  DiffJsonString(target, BindNone, "artist", same, sameBefore);
  std::vector<std::string> emptied, full{"x"};
  DiffJsonStringVector(target, BindNone, "lib", emptied, full);
  EXPECT_EQ(Text(target), R"({"tags":["a"],"title":"t\u0000","lib":[]})");
  EXPECT_EQ(previous, current);
  EXPECT_EQ(before, text);
  EXPECT_TRUE(full.empty());

  JsonValue indexed = Json(R"({"tags[1]":null})");
  CJsonResult refused = DiffJsonStringVector(indexed, BindNone, "tags", current, previous);
  EXPECT_EQ(refused.ToString(), "Indexing is not possible for checking changes");
  JsonValue both = Json(R"({"tags[1]":null,"tags":null})");
  current.push_back("z");
  EXPECT_TRUE(DiffJsonStringVector(both, kExisting, "tags", current, previous).ok);
  EXPECT_EQ(Text(both), R"({"tags[1]":null,"tags":["a","z"]})");
}

}  // namespace
}  // namespace brelvox
