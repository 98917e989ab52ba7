// A small structure bound by a field table, for the binding tests.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "params/json_record.h"

namespace brelvox::test {

struct DemoInner {
  double gain = 0;
  bool active = false;
};

// The non-zero defaults of count and tags let a test tell a member that was not read from one that
// was set to zero or emptied.
struct Demo {
  bool on = false;
  double gate = 0;
  std::array<double, 2> pair{};
  int32_t count = 5;
  int32_t mode = 0;
  std::string name;
  std::vector<std::string> tags{"a", "b", "c"};
  DemoInner inner;
  double trim = 0;
  std::array<bool, 4> sections{};
  int32_t frames = 0;
};

// The parts are minimum, maximum and decimals. With one decimal 10.04 is stored as 10.0, while
// 10.06 becomes 10.1 and is out of range.
inline constexpr NumberRange kDemoGate{0, 10, 1};
inline constexpr NumberRange kDemoPair{-100, 0, 1};
inline constexpr NumberRange kDemoGain{-20, 20, 1};
inline constexpr NumberRange kDemoTrim{-1, 1, 2};
inline constexpr EnumText kDemoModeTexts[] = {{"Off", "off"}, {"Gain", "gain"}, {"Input", "input"}};
inline constexpr EnumTexts kDemoMode{"demo_mode", kDemoModeTexts};

}  // namespace brelvox::test

namespace brelvox {

// An explicit specialization has to be declared before anything instantiates the template for that
// type, so it stands ahead of the table for Demo, which has a DemoInner member.
template <>
struct JsonFields<test::DemoInner> {
  static constexpr auto kList =
      FieldList(Field("gain", &test::DemoInner::gain, test::kDemoGain), Field("active", &test::DemoInner::active));
};

template <>
struct JsonFields<test::Demo> {
  using D = test::Demo;
  // The order here is the order of members in written JSON. Those marked Storage take part only
  // when the caller passes BindStorageMembers.
  static constexpr auto kList = FieldList(
      Field("on", &D::on), Field("gate", &D::gate, test::kDemoGate), Field("pair", &D::pair, test::kDemoPair),
      Field("count", &D::count, IntRange{1, 10}), Field("mode", &D::mode, test::kDemoMode).Storage(),
      Field("name", &D::name), Field("tags", &D::tags), Field("inner", &D::inner),
      Field("trim", &D::trim, test::kDemoTrim).Storage(), Field("sections", &D::sections),
      Field("frames", &D::frames, SizeKind{}));  // a kind without Read: written and reported only
};

}  // namespace brelvox
