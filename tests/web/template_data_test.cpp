// The template data of a page request, through the session step, the
// authentication layer and a page route, against the instance's own
// account store.
#include "web/server/template_data.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "commands/accounts/auth_store.h"
#include "web/server/auth/auth_routes.h"
#include "web/server/auth/login_session.h"
#include "web/server/cookie_store.h"
#include "web/server/template_dictionary.h"
#include "web/server/template_engine.h"

namespace brelvox::web {
namespace {

// The sections of the eight rights under a prefix, as their letters.
std::string Letters(const std::string& prefix) {
  // Paired with kRights by position, so the letters must keep the order of that list. The expected
  // texts below depend on it: an administrator reads Axvwsp, with the sections of S and - hidden.
  const char letters[] = "SAxvwsp-";
  std::string text;
  for (size_t i = 0; i < dictionary::kRights.size(); ++i) {
    const std::string name = prefix + std::string(dictionary::kRights[i]);
    text += "{{#" + name + "}}" + letters[i] + "{{/" + name + "}}";
  }
  return text;
}

// Each section prints a short word only when it is shown, which turns the state of the whole page
// into one line that can be compared. The tests cut it at "access=", so that marker must stay
// behind the account part.
const std::string kSummary = std::string(kHtmlAutoescape) +
                             "{{#HAS_AUTHENTICATION}}auth {{/HAS_AUTHENTICATION}}"
                             "{{#IS_SETUP_USER}}setup {{/IS_SETUP_USER}}"
                             "{{#IS_LOGGED}}logged:{{USERNAME}} {{/IS_LOGGED}}{{#NOT_IS_LOGGED}}visitor {{/NOT_IS_LOGGED}}"
                             "{{#CAN_ADD_ADMIN_ACCOUNT}}add-admin {{/CAN_ADD_ADMIN_ACCOUNT}}"
                             "{{#HAS_ADMIN_ACCOUNT}}has-admin {{/HAS_ADMIN_ACCOUNT}}"
                             "{{#CAN_ACCESS_USER}}access-user {{/CAN_ACCESS_USER}}"
                             "users=[{{#USERS}}{{USER_NAME}}:{{USER_RIGHTS}};{{/USERS}}] "
                             "access=" +
                             Letters("ACCESS_") + " unlogged=" + Letters("UNLOGGED_") +
                             " flashes=[{{#FLASHES}}{{NAME}}:{{VALUE}};{{/FLASHES}}]";

using Jar = std::map<std::string, std::string>;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Build sets up a fresh store, accounts, cookies, router and page, and has to run before the other
// helpers. Session then makes a jar with a session cookie, and Page sends the jar through the
// router and puts the cookies of the answer back into it, so that successive calls act like one
// browser.
class TemplateDataTest : public ::testing::Test {
 protected:
  // The accounts of the store options, with the users added before the load.
  void Build(const Pairs& options, const Pairs& users = {}) {
    CParameters parameters;
    for (const auto& [key, value] : options) parameters.Set(key, value);
    store = std::make_unique<CAuthStore>(parameters);
    // The account requests go straight to the store in this process instead of over a link, so the
    // status is kOk each time and a refusal shows only in the text. The store is looked up at each
    // call, through this.
    accounts = std::make_shared<auth::AuthMux>(
        [this](const std::string& request) { return auth::LinkAnswer{auth::LinkAnswer::Status::kOk, Run(request)}; },
        "[test] ");
    // The users enter through the store's own command and must be there before the Reload, which
    // is what brings them into accounts.
    for (const auto& [user, rights] : users)
      Run(auth::AddUserRequest({user, auth::PasswordCode(user, "realm", "p"),
                                std::make_shared<const auth::Access>(auth::Access::FromText(rights))}));
    ASSERT_EQ(accounts->Reload(), "");
    cookies = std::make_shared<CookieStore>(SessionKey{}, ServerOptions{});
    router = std::make_unique<Router>();
    router->Use(auth::SessionLayer(cookies, accounts));
    auth::SetupRoute(*router, accounts);
    router->SetNotFound([](Context& c) { c.PlainText(http::status::not_found, "Not found"); });
    data = std::make_shared<TemplateData>();
    data->SetAuth(accounts);
    ASSERT_EQ(SetHTMLTemplates(*router, std::make_shared<HtmlTemplateSet>(), tree_, ".", data), "");
  }

  std::string Run(const std::string& request) {
    JsonValue value;
    EXPECT_TRUE(ParseJson(request, value)) << request;
    // The store takes only what stands under "_auth", not the request around it.
    return store->ProcessAuthCommand(value["_auth"]).text;
  }

  // A session cookie, logged in as user when not empty, holding the flash
  // when given.
  Jar Session(const std::string& user, const std::string& flash = "") {
    // The cookie's name is made from the port, so 8080 must match the local port Page sets;
    // otherwise the session would not be found and the caller would be a visitor.
    auth::LoginSession session(*cookies, auth::SessionCookieName(8080), accounts.get());
    if (!user.empty()) session.SetUser(user);
    if (!flash.empty()) session.AddFlash(flash);
    Jar jar;
    // When Save gives no cookie, the empty text holds no equals sign and Keep leaves the jar as it
    // is.
    Keep(session.Save(false).value_or(""), jar);
    return jar;
  }

  static void Keep(const std::string& cookie, Jar& jar) {
    // For "name=value; Path=/" the equals sign is at 4 and the semicolon at 10, which gives the
    // name and the 5 characters of the value. Without a semicolon, end is npos and the count runs
    // past the text, so substr takes the rest. A cookie of the same name replaces the older one.
    const size_t equal = cookie.find('='), end = cookie.find(';');
    if (equal != std::string::npos) jar[cookie.substr(0, equal)] = cookie.substr(equal + 1, end - equal - 1);
  }

  std::string Page(Jar& jar, int* status = nullptr) {
    boost::asio::io_context io;
    auto context = std::make_shared<Context>();
    context->request = Request(http::verb::get, "/index.html", 11);
    std::string line;
    // Joins the jar as a browser does, "a=1; b=2"; an empty jar sends no Cookie header at all.
    for (const auto& [name, value] : jar) line += (line.empty() ? "" : "; ") + name + "=" + value;
    if (!line.empty()) context->request.set(http::field::cookie, line);
    context->local_port = 8080;
    context->peer = boost::asio::ip::make_address("127.0.0.1");
    std::string body;
    // The callback writes to locals by reference and must have run before Page returns, which is
    // why the io_context is run to its end below.
    router->Dispatch(context, io.get_executor(), [&](std::shared_ptr<Context> done) {
      if (status) *status = done->response.result_int();
      body = done->response.body();
      // An answer can carry several Set-Cookie fields, so the loop goes through the fields instead
      // of looking up one.
      for (const auto& field : done->response)
        if (field.name() == http::field::set_cookie) Keep(std::string(field.value()), jar);
    });
    io.run();
    return body;
  }

  FileTree tree_ = {{"index.html", {kSummary}}};
  std::unique_ptr<CAuthStore> store;
  std::shared_ptr<auth::AuthMux> accounts;
  std::shared_ptr<CookieStore> cookies;
  std::unique_ptr<Router> router;
  std::shared_ptr<TemplateData> data;
};

// The two ways to name the setup account lead to different pages: with SETUP_USER the first user
// added below comes out as administrator, xv turning into Axvwsp, while with ADMIN_USER the same
// user keeps xv.
const Pairs kSetup = {{"SETUP_USER", "setup"}, {"SETUP_SECRET", "pw"}};
const Pairs kAdminSetup = {{"ADMIN_USER", "boss"}, {"ADMIN_SECRET", "pw"}};

TEST_F(TemplateDataTest, AccountsAsThePageSeesThem) {
  const struct {
    std::string name;
    Pairs options, users;
    std::string login, expected;
  } cases[] = {
      {"setup only", kSetup, {}, "setup", "auth setup logged:setup add-admin users=[] "},
      {"setup as administrator", kAdminSetup, {}, "boss", "auth setup logged:boss users=[] "},
      {"one user, setup logged in", kSetup, {{"ann", "xv"}}, "setup",
       "auth setup logged:setup add-admin has-admin users=[ann:Axvwsp;] "},
      {"one user, administrator setup", kAdminSetup, {{"ann", "xv"}}, "boss",
       "auth setup logged:boss access-user users=[ann:xv;] "},
      {"two users, setup logged in", kSetup, {{"ann", "xv"}, {"bob", "v"}}, "setup",
       "auth setup logged:setup add-admin has-admin access-user users=[ann:Axvwsp;bob:v;] "},
      {"two users, an administrator logged in", kSetup, {{"ann", "A"}, {"bob", "v"}}, "ann",
       "auth logged:ann has-admin access-user users=[ann:Axvwsp;bob:v;] "},
      {"two users, a user logged in", kSetup, {{"ann", "A"}, {"bob", "v"}}, "bob",
       "auth logged:bob has-admin users=[ann:Axvwsp;bob:v;] "},
      {"two users, nobody logged in", kSetup, {{"ann", "A"}, {"bob", "v"}}, "",
       "auth visitor has-admin users=[ann:Axvwsp;bob:v;] "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds everything anew, so no user or session of one case reaches the next.
    Build(c.options, c.users);
    Jar jar = Session(c.login);
    const std::string page = Page(jar);
    // The rights of the caller are left out here, so the expected texts describe only the
    // accounts.
    EXPECT_EQ(page.substr(0, page.find("access=")), c.expected) << page;
  }
}

TEST_F(TemplateDataTest, AVisitorWithoutSetupAccountHasTheVisitorsRights) {
  Build({});
  Jar jar;
  const std::string page = Page(jar);
  // Without a setup account and users, authentication is off: neither the setup nor the login
  // words appear, and the visitor holds an administrator's rights.
  EXPECT_EQ(page, "visitor users=[] access=Axvwsp unlogged=Axvwsp flashes=[]");
  // A session naming a user changes nothing while authentication is off.
  Jar named = Session("ann");
  EXPECT_EQ(Page(named), page);
}

TEST_F(TemplateDataTest, AFlashShowsOnceAndTheCallerGetsItsRights) {
  Build(kSetup, {{"ann", "A"}, {"bob", "xv"}});
  Jar jar = Session("bob", "Login failed");
  const std::string first = Page(jar);
  // The text behind the rights is part of the search, so a right too many, such as xvw, would fail
  // as well.
  EXPECT_NE(first.find("access=xv unlogged="), std::string::npos) << first;
  EXPECT_NE(first.find("flashes=[error:Login failed;]"), std::string::npos) << first;
  // The jar now holds the session as the first page left it. The flash must be gone from it while
  // the login stays; a page that did not save the session would show the flash again.
  const std::string second = Page(jar);
  EXPECT_NE(second.find("flashes=[]"), std::string::npos) << second;
  EXPECT_NE(second.find("logged:bob"), std::string::npos) << second;
}

// Every name of the dictionary contract is filled for a page.
TEST_F(TemplateDataTest, FillsEveryNameOfTheContract) {
  Build(kSetup, {{"ann", "A"}});
  auto global = std::make_shared<GlobalData>("1.2", "brelvox");
  auto record = std::make_shared<ProcessRecord>();
  record->info.product = "Product";
  // The main process, a module and a module inside that module, so that names filled only for
  // nested modules appear too. The logo option serves the names that come from the options.
  record->info.modules = {"", "fm"};
  record->info.module_infos["fm"].product = "FM";
  record->info.module_infos["fm"].module_infos["rds"].product = "RDS";
  ASSERT_FALSE(record->options.FromVarsXml("<p><options><logo>x</logo></options></p>"));
  global->Publish(record);
  data->SetGlobalData(global);

  std::ifstream header(BRELVOX_SOURCE_DIR "/web/server/template_dictionary.h");
  std::stringstream text;
  text << header.rdbuf();
  std::set<std::string> names;
  // The names are read from the header's source, so a constant added there is checked without a
  // change here. The pattern takes only texts made of letters, underscores and dots.
  const std::regex constant(R"re(constexpr std::string_view k\w+ = "([A-Za-z_.]+)")re");
  const std::string source = text.str();
  for (std::sregex_iterator it(source.begin(), source.end(), constant), end; it != end; ++it) names.insert((*it)[1]);
  // Guards the pattern itself: if it stopped matching, the set would be empty and the final loop
  // would pass without checking a name.
  ASSERT_GT(names.size(), 40u);

  Jar jar = Session("setup", "hello");
  boost::asio::io_context io;
  auto context = std::make_shared<Context>();
  context->request = Request(http::verb::get, "/", 11);
  std::string line;
  // Session keeps at most one cookie, so no separator is needed between the pairs.
  for (const auto& [name, value] : jar) line += name + "=" + value;
  context->request.set(http::field::cookie, line);
  context->local_port = 8080;
  std::string dump;
  router->Use(Layer{[&](Context& c) {
                      data->Lock();
                      ctemplate::TemplateDictionary dictionary("page");
                      // Fills a dictionary directly instead of expanding a page, since a page
                      // would show only the names its template uses. The data stays locked while
                      // it is filled.
                      data->GetGinDataForTemplate(c, dictionary);
                      data->Unlock();
                      dictionary.DumpToString(&dump);
                      return true;
                    },
                    nullptr});
  router->Get("/dump", [](Context& c) { c.PlainText(http::status::ok, ""); });
  context->request.target("/dump");
  router->Dispatch(context, io.get_executor(), [](std::shared_ptr<Context>) {});
  io.run();
  // Prefixes are found with the names they start.
  for (const std::string& name : names) EXPECT_NE(dump.find(name), std::string::npos) << name << "\n" << dump;
}

}  // namespace
}  // namespace brelvox::web
