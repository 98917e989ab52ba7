/*
 * Tests the filters between web clients and the processor, which depend on the rights of the
 * client. Allowed_Send judges a command as text and may rewrite it, while Allowed_Rec takes
 * forbidden members out of a decoded answer; both say whether the message may pass at all.
 * Filterout, the removal of members along a path, is tested on its own. Most of the checks are
 * tables, in which each row gives the rights, the input and the expected text, or none for a
 * refusal. The last test looks at what a failed decode writes to the log.
 */
#include "web/server/api/message_filters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/log_capture.h"
#include "web/server/json/json_writer.h"

namespace brelvox::web::api {
namespace {

using auth::Access;

const ModuleList kMain{""};

// By the sections of the table, x in the rights stands for LoadPreset, v for ViewPreset, w for
// WritePreset, s for SavePreset and A for an administrator. With "-" the filters refuse every
// message tried here.
struct SendCase {
  const char* rights;
  const char* command;
  std::optional<std::string> sent;  // none: refused
};

TEST(MessageFilters, SendTable) {
  const std::string admin_spaced = " { \"get\" :  null }  ";
  // Without A, a command is sent as decoded and written again, so the text that goes out is the
  // text that was checked. That sorts the members and escapes <, > and &. One forbidden member
  // refuses the whole command: with xv, general may be set, but not once it contains operate, even
  // beside history_unit. The name before a bracket must match in full, so presetlist[0] is treated
  // as presetlist, while presetlists is a different name and passes.
  const SendCase cases[] = {
      // An administrator's single-line text goes out byte for byte.
      {"A", " { \"get\" :  null }  ", admin_spaced},
      {"A", "{\"get\":null}\n", std::string("{\"get\":null}\n")},
      {"A", "not json at all", std::string("not json at all")},
      // ... but one with a line end inside is decoded and written again.
      {"A", "{\"get\":\n null}", std::string("{\"get\":null}")},
      {"A", "{\"get\":null}\r{\"_auth\":{\"list\":null}}", std::nullopt},
      {"A", "{\"get\":null}\n{\"x\":1}\n", std::nullopt},
      // The server's own commands, for everyone.
      {"A", "{\"_auth\":{\"list\":null}}", std::nullopt},
      {"A", " \t{ \"_info\":{}}", std::nullopt},
      // ... also as the dispatcher reads them: an escaped underscore, a
      // byte-order mark in front.
      {"A", "{\"\\u005fauth\":{\"list\":null}}", std::nullopt},
      {"A", "\xEF\xBB\xBF{\"_auth\":{\"list\":null}}", std::nullopt},
      {"A", "\xEF\xBB\xBF { \"\\u005Finfo\":{}}", std::nullopt},
      {"A", "\xEF\xBB\xBF{\"get\":null}", std::string("\xEF\xBB\xBF{\"get\":null}")},
      {"xvws", "{\"\\u005fauth\":{\"list\":null}}", std::nullopt},
      {"xvws", "{\"_auth\":{\"list\":null}}", std::nullopt},
      {"xvws", "{\"get\":null,\"_auth\":{\"list\":null}}", std::nullopt},
      {"xvws", "{\"get\":null}", std::string("{\"get\":null}")},
      {"xvws", "{ \"set\" : {\"b\":2,\"a\":\"<&>\"} }", std::string("{\"set\":{\"a\":\"\\u003c\\u0026\\u003e\",\"b\":2}}")},
      {"xvws", "not json", std::nullopt},
      {"xvws", "{\"get\":null} {\"get\":null}", std::nullopt},
      {"-", "{\"get\":null}", std::nullopt},
      {"-", "[1]", std::nullopt},
      // Arrays and other non-objects are left alone.
      {"", "[{\"load\":\"x\"}]", std::string("[{\"load\":\"x\"}]")},
      {"x", "\"text\"", std::string("\"text\"")},
      // ViewPreset missing, LoadPreset present.
      {"x", "{\"get\":{\"preset\":null}}", std::nullopt},
      {"x", "{\"change\":{\"saved\":null}}", std::nullopt},
      {"x", "{\"get\":{\"settings\":{\"rds\":null}}}", std::nullopt},
      {"x", "{\"get\":{\"settings\":{\"general\":null}}}", std::string("{\"get\":{\"settings\":{\"general\":null}}}")},
      {"x", "{\"get\":null}", std::string("{\"get\":null}")},
      {"x", "{\"export\":[\"Jazz\"]}", std::nullopt},
      {"x", "{\"set\":{\"preset\":{}}}", std::nullopt},
      // Neither ViewPreset nor LoadPreset: the settings go too.
      {"", "{\"get\":{\"settings\":{\"general\":null}}}", std::nullopt},
      {"", "{\"get\":{\"factorylist\":null}}", std::nullopt},
      {"", "{\"get\":{\"agc\":null}}", std::string("{\"get\":{\"agc\":null}}")},
      // An element of a list is named as its list is.
      {"", "{\"get\":{\"presetlist[0]\":null}}", std::nullopt},
      {"", "{\"change\":{\"factorylist[ -1]\":null}}", std::nullopt},
      {"xv", "{\"set\":{\"presetlist[0]\":{}}}", std::nullopt},
      {"x", "{\"get\":{\"presetlist[0]\":null}}", std::string("{\"get\":{\"presetlist[0]\":null}}")},
      {"", "{\"get\":{\"presetlists\":null}}", std::string("{\"get\":{\"presetlists\":null}}")},
      // LoadPreset missing.
      {"", "{\"load\":\"Jazz\"}", std::nullopt},
      {"", "{\"factoryload\":\"Jazz\"}", std::nullopt},
      {"", "{\"set\":{\"presetinfo\":{}}}", std::nullopt},
      {"v", "{\"get\":{\"presetinfo\":null}}", std::nullopt},
      // Neither WritePreset nor LoadPreset.
      {"v", "{\"set\":{\"processorname\":\"x\"}}", std::nullopt},
      // WritePreset missing.
      {"xv", "{\"undo\":1}", std::nullopt},
      {"xv", "{\"redo\":null}", std::nullopt},
      {"xv", "{\"set\":{\"processorname\":\"x\"}}", std::nullopt},
      {"xv", "{\"set\":{\"settings\":{\"general\":{\"a\":1}}}}", std::string("{\"set\":{\"settings\":{\"general\":{\"a\":1}}}}")},
      {"xv", "{\"set\":{\"settings\":{\"rds\":{}}}}", std::nullopt},
      {"xv", "{\"set\":{\"settings\":{\"general\":{\"operate\":false}}}}", std::nullopt},
      {"xv", "{\"set\":{\"settings\":{\"general\":{\"history_unit\":1,\"operate\":false}}}}", std::nullopt},
      {"xv", "{\"set\":{\"presetfilters\":{}}}", std::nullopt},
      {"", "{\"set\":{\"presetfilters\":{\"tags\":[]}}}", std::nullopt},
      {"xvw", "{\"set\":{\"presetfilters\":{\"tags\":[]}}}", std::string("{\"set\":{\"presetfilters\":{\"tags\":[]}}}")},
      {"xvw", "{\"set\":{\"settings\":{\"general\":{\"operate\":false}}}}", std::string("{\"set\":{\"settings\":{\"general\":{\"operate\":false}}}}")},
      {"xv", "{\"set\":{\"agc\":{\"drive\":3.5}}}", std::string("{\"set\":{\"agc\":{\"drive\":3.5}}}")},
      {"xv", "{\"load\":\"Jazz\"}", std::string("{\"load\":\"Jazz\"}")},
      // SavePreset missing.
      {"xvw", "{\"save\":\"Jazz\"}", std::nullopt},
      {"xvw", "{\"new\":{\"name\":\"Jazz\",\"factory\":\"x\"}}", std::nullopt},
      {"xvw", "{\"import\":{}}", std::nullopt},
      {"xvw", "{\"delete\":[\"a\"]}", std::nullopt},
      {"xvw", "{\"rename\":{\"preset\":\"a\",\"name\":\"b\"}}", std::nullopt},
      {"xvw", "{\"set\":{\"preset\":{\"a\":1}}}", std::string("{\"set\":{\"preset\":{\"a\":1}}}")},
      {"xvws", "{\"save\":\"Jazz\"}", std::string("{\"save\":\"Jazz\"}")},
  };
  for (const SendCase& c : cases) {
    // A copy, because Allowed_Send may replace the text with the rewritten one.
    std::string text = c.command;
    const bool allowed = Allowed_Send(kMain, Access::FromText(c.rights), text);
    EXPECT_EQ(allowed, c.sent.has_value()) << c.rights << " " << c.command;
    // A refused command has no expected text. Testing both sides keeps a wrong verdict, already
    // reported above, from reading an empty optional.
    if (allowed && c.sent) {
      EXPECT_EQ(text, *c.sent) << c.rights << " " << c.command;
    }
  }
}

struct RecCase {
  const char* rights;
  ModuleList modules;
  const char* answer;
  std::optional<std::string> delivered;
};

TEST(MessageFilters, ReceiveTable) {
  // With the second module listed, the same members are also removed one level down: preset goes
  // from get and from get.plug, while x inside plug stays.
  const ModuleList plug{"", "plug"};
  // Unlike a command, an answer is trimmed rather than refused: missing rights take members out
  // and the rest is delivered, even when only {} is left. The one refusal here is for "-". An
  // array passes unchanged, although the object inside it holds a preset. The written text has its
  // members sorted, so _auth_changed_ comes before get.
  const RecCase cases[] = {
      {"x", kMain, "{\"get\":{\"preset\":{},\"settings\":{\"general\":{},\"rds\":{}},\"presetlist\":[]}}",
       "{\"get\":{\"presetlist\":[],\"settings\":{\"general\":{}}}}"},
      {"x", kMain, "{\"change\":{\"saved\":true,\"factory\":\"f\",\"undoredo\":{},\"agc\":1}}",
       "{\"change\":{\"agc\":1}}"},
      {"", kMain, "{\"get\":{\"preset\":{},\"settings\":{},\"presetinfo\":{},\"agc\":{}}}", "{\"get\":{\"agc\":{}}}"},
      {"", plug, "{\"get\":{\"preset\":{},\"plug\":{\"preset\":{},\"x\":1}}}", "{\"get\":{\"plug\":{\"x\":1}}}"},
      {"", kMain, "{\"get\":{\"presetlist[0]\":{},\"factorylist[1]\":{},\"agc\":{}}}", "{\"get\":{\"agc\":{}}}"},
      {"v", kMain, "{\"get\":{\"presetinfo\":{},\"agc\":1}}", "{\"get\":{\"agc\":1}}"},
      {"x", kMain, "{\"export\":{\"presets\":{}}}", "{}"},
      {"x", kMain, "{\"exportfactory\":{\"presets\":{}},\"OK\":1}", "{\"OK\":1}"},
      {"xv", kMain, "{\"export\":{\"presets\":{}}}", "{\"export\":{\"presets\":{}}}"},
      {"xvw", kMain, "{\"new\":1,\"save\":1,\"delete\":1,\"rename\":1,\"import\":1,\"get\":{}}", "{\"get\":{}}"},
      {"xvws", kMain, "{\"save\":{\"OK\":1}}", "{\"save\":{\"OK\":1}}"},
      {"x", kMain, "[{\"get\":{\"preset\":1}}]", "[{\"get\":{\"preset\":1}}]"},
      {"A", kMain, "{\"get\":{\"preset\":{}},\"_auth_changed_\":true}",
       "{\"_auth_changed_\":true,\"get\":{\"preset\":{}}}"},
      {"-", kMain, "{\"get\":{}}", std::nullopt},
  };
  for (const RecCase& c : cases) {
    JsonValue answer;
    // A row that does not parse ends the test, since filtering its value would say nothing.
    ASSERT_TRUE(ParseJson(c.answer, answer)) << c.answer;
    const bool allowed = Allowed_Rec(c.modules, Access::FromText(c.rights), answer);
    EXPECT_EQ(allowed, c.delivered.has_value()) << c.rights << " " << c.answer;
    if (allowed && c.delivered) {
      EXPECT_EQ(WriteJson(answer), *c.delivered) << c.rights << " " << c.answer;
    }
  }
}

TEST(MessageFilters, FilteroutPaths) {
  struct Case {
    FilterPath path;
    const char* in;
    const char* out;
    bool removed;
  };
  // A path is a list of steps, and each step a list of names. The earlier steps choose the members
  // to enter and the last one those to remove; an empty step stays on the same object. A step that
  // opens with "!" matches every name but the listed ones, so {"!a","b"} removes only c from a, b
  // and c, and {"!a"},{"x"} does not enter a. A value that is no object, such as the 5 under a, is
  // left as it is.
  const Case cases[] = {
      {{}, "{\"a\":1}", "{\"a\":1}", false},
      {{{"a"}}, "[1]", "[1]", false},
      {{{"a"}}, "{\"a\":1,\"b\":2}", "{\"b\":2}", true},
      {{{"a"}, {"b"}}, "{\"a\":{\"b\":1,\"c\":2}}", "{\"a\":{\"c\":2}}", true},
      {{{"a"}, {"b"}}, "{\"a\":5}", "{\"a\":5}", false},
      {{{}, {"b"}}, "{\"b\":1}", "{}", true},
      {{{"!a", "b"}}, "{\"a\":1,\"b\":2,\"c\":3}", "{\"a\":1,\"b\":2}", true},
      {{{"!a"}, {"x"}}, "{\"a\":{\"x\":1}}", "{\"a\":{\"x\":1}}", false},
      {{{"a", "!b"}}, "{\"a\":1,\"b\":2}", "{\"b\":2}", true},
      // Every member of a duplicated name goes.
      {{{"a"}}, "{\"a\":1,\"a\":2,\"b\":3}", "{\"b\":3}", true},
  };
  for (const Case& c : cases) {
    JsonValue value;
    ASSERT_TRUE(ParseJson(c.in, value));
    // The result tells whether at least one member was removed; the value itself is changed in
    // place, which the next line checks.
    EXPECT_EQ(Filterout(value, c.path), c.removed) << c.in;
    EXPECT_EQ(WriteJson(value), c.out) << c.in;
  }
}

TEST(MessageFilters, DecodeFailureLogsLengthNotText) {
  test::LogCapture capture(kVerb5);
  // The closing brace is missing, so decoding fails. The length in the expected message is that of
  // this text: 1 for the brace, 8 for "secret" with its quotes, 1 for the colon and 9 for
  // "hunter2" with its quotes make 19.
  std::string text = "{\"secret\":\"hunter2\"";
  // The rights must not include A here: an administrator's single-line text passes even when it is
  // not JSON.
  EXPECT_FALSE(Allowed_Send(kMain, Access::FromText("xvws"), text));
  const std::vector<std::string> messages = capture.Messages();
  // ASSERT, because the next lines read the first message and need it to exist.
  ASSERT_EQ(messages.size(), 1u);
  // What a user typed may hold a password, so the log may give its length but not its content.
  EXPECT_EQ(messages[0].find("hunter2"), std::string::npos) << messages[0];
  EXPECT_EQ(capture.Count(kError, "Allowed_Send failed filter decode (19 bytes): "), 1) << messages[0];
}

}  // namespace
}  // namespace brelvox::web::api
