/*
 * Sends path and query pairs through BuildJsonApiCommand, parses the JSON text it builds and
 * compares the first member's name with what JsonRequestCommand answers for the same pair. A
 * change in how either function reads slashes, empty parts or percent escapes has to keep both in
 * step.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "web/server/api/json_api.h"
#include "web/server/origin_check.h"

namespace brelvox::web {
namespace {

// The origin check lets another site's page open only reading commands; it
// must name the same command that the JSON API then runs.
TEST(JsonRequestCommand, NamesTheCommandTheApiRuns) {
  const struct {
    const char* path;
    const char* query;
  } cases[] = {
      {"/json/get", ""},
      {"/json/get/settings", ""},
      {"/json", "get"},
      {"/json", "set=%7B%7D&get"},
      {"/json/get", "&set=%7B%22a%22%3A1%7D"},
      {"/json/get", "&&load=x"},
      {"/json", "&get&set=%7B%7D"},
      {"/json/set/a/1", "=x&get"},
      {"/json/get", "lo%61d=x"},
      {"/json/get", "change+x=1"},
  };
  for (const auto& c : cases) {
    // The "?" is added only before a query that isn't empty: {"/json", "get"} gives "/json?get",
    // while "/json/get" stays bare.
    const Request request(http::verb::get, std::string(c.path) + (*c.query ? "?" : "") + c.query, 11);
    const api::JsonApiCommand built = api::BuildJsonApiCommand(request, c.path, c.query, "");
    ASSERT_FALSE(built.bad) << c.path << "?" << c.query;
    JsonValue command;
    ASSERT_TRUE(ParseJson(built.text, command)) << built.text;
    // An empty object has no first member, so the MemberBegin() dereferences below depend on this
    // check.
    ASSERT_TRUE(command.IsObject() && !command.ObjectEmpty()) << built.text;
    const std::string run(command.MemberBegin()->name.GetString(), command.MemberBegin()->name.GetStringLength());
    EXPECT_EQ(JsonRequestCommand(c.path, c.query), run) << c.path << "?" << c.query;
  }
}

}  // namespace
}  // namespace brelvox::web
