// The vocabulary of the JSON binding: the flag word handed down every binding
// call and the constant descriptors that fields carry.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace re2 {
class RE2;
}

namespace brelvox {

// The flag word of every binding operation. A structure hands the word it got
// to each member unchanged, except that it clears BindExistingOnly for the
// members of an object it has just made from null.
enum BindFlags : uint32_t {
  BindNone = 0,
  // Writers and change reports touch only members the target already holds.
  BindExistingOnly = 0x1,
  // Preset descriptions are read for their tags only.
  BindPresetTagsOnly = 0x2,
  // Storage-group members (presets and the state file carry them, clients
  // never see them) are written, read and reported too.
  BindStorageMembers = 0x4,
  // A reader given null where the object holding its member should be fails
  // (with an empty message).
  BindRequired = 0x8,
  // The form of the state and preset files.
  BindFileForm = 0x10,
  // A change report against an all-different copy: a full report.
  BindReportAll = 0x20,
  // List readers ignore key[i] at or past the end of the list.
  BindIgnoreBadIndex = 0x40,
  // Free-form JSON members are merged into the value held, object by object.
  BindMergeRaw = 0x80,
  // A failed member or element becomes a detail of a successful result and
  // binding goes on with the next one.
  BindContinueOnError = 0x100,
  // Structure readers merge a storage member's result only when it failed.
  BindMergeFailuresOnly = 0x200,

  // Other names of the same bits.
  FillExisting = BindExistingOnly,
  ExtendedMembers = BindStorageMembers,
  RequireDocument = BindRequired,
  CollectFailures = BindContinueOnError,
  QuietExtended = BindMergeFailuresOnly,
};

constexpr BindFlags operator|(BindFlags a, BindFlags b) { return BindFlags(uint32_t(a) | uint32_t(b)); }
constexpr BindFlags operator&(BindFlags a, BindFlags b) { return BindFlags(uint32_t(a) & uint32_t(b)); }
constexpr BindFlags operator~(BindFlags a) { return BindFlags(~uint32_t(a)); }
constexpr BindFlags Without(BindFlags flags, BindFlags bits) { return flags & ~bits; }
constexpr bool Has(BindFlags flags, BindFlags bits) { return (flags & bits) != BindNone; }

// The constant descriptor of one number field (one for all elements of an
// array or list field): readers accept [min, max] after rounding; writers,
// readers and change reports round to decimals places (0: no rounding);
// scale is 10 to the power decimals.
struct NumberRange {
  constexpr NumberRange(double minimum, double maximum, int32_t places)
      : min(minimum), max(maximum), decimals(places), scale(Power10(places)) {}

  double min;
  double max;
  int32_t decimals;
  double scale;

 private:
  static constexpr double Power10(int32_t places) {
    double value = 1;
    for (int32_t i = 0; i < places; ++i) value *= 10;
    return value;
  }
};
// Other names of the same descriptor.
using JsonNumberRange = NumberRange;
using NumberFormat = NumberRange;

// The range of an integer field, both bounds accepted; readers only.
struct IntRange {
  int32_t min;
  int32_t max;
};
using JsonIntRange = IntRange;

// The optional content rule of a text field: a regular expression the whole
// text must match, byte by byte ("." is one byte). An empty pattern is
// inactive and accepts every text. Matching takes linear time in the text.
// Build them once, at start-up.
class TextPattern {
 public:
  TextPattern() = default;
  explicit TextPattern(std::string_view pattern);

  bool active() const { return expression_ != nullptr; }
  bool Matches(std::string_view text) const;

 private:
  std::shared_ptr<const re2::RE2> expression_;
};

// An enumeration held as a 32-bit integer 0..n-1 and bound as text.
struct EnumText {
  std::string_view display;
  std::string_view key;
};
struct EnumAlias {
  std::string_view text;
  int32_t value;
};
struct EnumTexts {
  std::string_view name;             // in "Failed to convert '...' to enum <name>"
  std::span<const EnumText> values;  // element i describes value i
  bool writeKey = false;             // written as the key instead of the display text
  bool keysFirst = false;            // whole texts are compared with the keys first
  std::span<const EnumAlias> aliases = {};  // further whole texts, compared last
};

}  // namespace brelvox
