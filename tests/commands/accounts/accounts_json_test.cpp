// The accounts document and the account objects: member order, what a read
// changes before it fails, and the failure texts.
#include <gtest/gtest.h>

#include "commands/accounts/accounts_json.h"
#include "tests/support/json_text.h"

namespace brelvox {
namespace {

using test::Json;
using test::MemberNames;
using test::Text;

// Runs the accounts document through its writer and its reader and compares texts, member names
// and failure messages exactly. The store data come from Account, which takes "x" as JSON text, or
// are built empty; DocumentText turns a store into its text. A read works on an existing store and
// changes it in place, so the read tests fill the store first and then look at what stayed as well
// as at what changed. Within one test the reads may follow each other on the same store, so their
// order matters.
AuthAccount Account(const char* user, const char* secret, const char* access, const char* x = "null") {
  AuthAccount account;
  account.user = user;
  account.secret = secret;
  account.access = access;
  account.x = Json(x);
  return account;
}

// The write is checked with EXPECT because the fatal gtest assertions can't be used in a function
// that returns a value.
std::string DocumentText(const AuthAccountsData& data) {
  JsonValue document;
  EXPECT_TRUE(WriteJsonAccountsDoc(data, document).ok);
  return Text(document);
}

TEST(AccountsDocument, FreshStoreWritesTheDefaultDocument) {
  EXPECT_EQ(DocumentText(AuthAccountsData()),
            R"({"list":[],"unlogged_access":"","realm":"Authentification is required",)"
            R"("setup_account":{"user":"","secret":"","access":"","x":null},"setup_is_admin":false,)"
            R"("api_version":0,"storage":null})");
}

// Eve is made without an "x", so the member check below also shows that a null "x" is written and
// not left out.
TEST(AccountsDocument, WritesAccountsWithFourMembersThenTheOthersInOrder) {
  AuthAccountsData data;
  data.accounts = {Account("bob", "b1", "rw", R"({"k":[1,2]})"), Account("eve", "e1", "r")};
  data.storage = Json(R"({"a":1})");
  JsonValue document;
  ASSERT_TRUE(WriteJsonAccountsDoc(data, document).ok);
  EXPECT_EQ(MemberNames(document), (std::vector<std::string>{"list", "unlogged_access", "realm", "setup_account",
                                                             "setup_is_admin", "api_version", "storage"}));
  ASSERT_EQ(document["list"].Size(), 2u);
  for (const JsonValue& account : document["list"].GetArray())
    EXPECT_EQ(MemberNames(account), (std::vector<std::string>{"user", "secret", "access", "x"}));
  EXPECT_EQ(Text(document["list"][0]), R"({"user":"bob","secret":"b1","access":"rw","x":{"k":[1,2]}})");

  // What is written reads back into an equal store.
  AuthAccountsData back;
  ASSERT_TRUE(ReadJsonAccountsDoc(document, back, BindRequired).ok);
  EXPECT_TRUE(back == data);
}

TEST(AccountsDocument, ReadFailuresNameTheMemberAndKeepWhatWasRead) {
  // The store gets listBefore accounts before the read and must hold listAfter of them after it
  // has failed. The failure text is compared whole, including the leading space that some of the
  // messages have.
  struct Case {
    const char* document;
    size_t listBefore;
    const char* failure;
    size_t listAfter;
  };
  // The first two rows end with one account whether the list held none or two: an array sets the
  // length of the list before the bad "user" in its first element stops the read. A "list" that is
  // no array, or index 3 in a list of two, fails before the list is touched. -2147483648 is one
  // below the lowest accepted version.
  const Case cases[] = {
      {R"({"list":[{"user":5}]})", 0, " JSON is not a String but Number (5) in list[0].user", 1},
      {R"({"list":[{"user":5}]})", 2, " JSON is not a String but Number (5) in list[0].user", 1},
      {R"({"list":{}})", 2, "JSON is not an array but Object ({}) in list", 2},
      {R"({"list[3]":{"user":"a"}})", 2, "JSON bad index 3 in a vector of size 2 in list", 2},
      {R"({"setup_account":[]})", 0, " JSON is not an object but Array ([]) in setup_account", 0},
      {R"({"api_version":-2147483648})", 0, "JSON value -2147483648: out of range[-2147483647,2147483647] in api_version", 0},
      {R"({"api_version":1.0})", 0, " JSON is not a Int but Number (1.0) in api_version", 0},
      {R"([1])", 0, " JSON is not an object but Array ([1])", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    AuthAccountsData data;
    for (size_t i = 0; i < c.listBefore; ++i) data.accounts.push_back(Account("u", "s", "a"));
    CJsonResult result = ReadJsonAccountsDoc(Json(c.document), data, BindRequired);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.ToString(), c.failure);
    EXPECT_EQ(data.accounts.size(), c.listAfter);
  }
}

TEST(AccountsDocument, ReadsChangeOnlyWhatTheDocumentNames) {
  AuthAccountsData data;
  data.accounts = {Account("a", "1", "r"), Account("b", "2", "r"), Account("c", "3", "r"), Account("d", "4", "r")};
  data.storage = Json(R"({"a":1})");
  data.realm = "R";

  // A member named "list[3]" addresses one element of the existing list. Index 3 is the last of
  // four accounts, and just its "user" changes: the secret stays "4".
  ASSERT_TRUE(ReadJsonAccountsDoc(Json(R"({"list[3]":{"user":"z"}})"), data, BindRequired).ok);
  EXPECT_EQ(data.accounts[3].user, "z");
  EXPECT_EQ(data.accounts[3].secret, "4");
  EXPECT_EQ(data.accounts.size(), 4u);

  // Null leaves a member as it was, even "storage", which can hold JSON of any type.
  ASSERT_TRUE(ReadJsonAccountsDoc(Json(R"({"storage":null,"setup_account":null,"realm":null})"), data,
                                  BindRequired).ok);
  EXPECT_EQ(Text(data.storage), R"({"a":1})");
  EXPECT_EQ(data.realm, "R");
  // A value other than null replaces the storage whole: {"a":1} becomes {"b":2} and the two are
  // not merged.
  ASSERT_TRUE(ReadJsonAccountsDoc(Json(R"({"storage":{"b":2}})"), data, BindRequired).ok);
  EXPECT_EQ(Text(data.storage), R"({"b":2})");
  ASSERT_TRUE(ReadJsonAccountsDoc(Json(R"({"storage":5})"), data, BindRequired).ok);
  EXPECT_EQ(Text(data.storage), "5");

  // Both ends of the accepted range are read exactly.
  for (const char* edge : {"2147483647", "-2147483647"}) {
    ASSERT_TRUE(ReadJsonAccountsDoc(Json(std::string(R"({"api_version":)") + edge + "}"), data, BindRequired).ok);
    EXPECT_EQ(std::to_string(data.apiVersion), edge);
  }

  // A null document succeeds and changes nothing, while an empty "list" array clears the four
  // accounts.
  ASSERT_TRUE(ReadJsonAccountsDoc(Json("null"), data, BindRequired).ok);
  EXPECT_EQ(data.accounts.size(), 4u);
  ASSERT_TRUE(ReadJsonAccountsDoc(Json(R"({"list":[]})"), data, BindRequired).ok);
  EXPECT_TRUE(data.accounts.empty());
}

// At this level "secret_clear" is just another unknown member: no digest is made from it and the
// old secret stays. "x" is replaced, not merged with the old object.
TEST(AccountsDocument, AccountReaderIgnoresOtherMembers) {
  AuthAccount account = Account("old", "s", "r", R"({"keep":1})");
  ASSERT_TRUE(ReadJsonAccountEntry(Json(R"({"user":"new","secret_clear":"pw","x":[1]})"), account, BindRequired).ok);
  EXPECT_EQ(account.user, "new");
  EXPECT_EQ(account.secret, "s");
  EXPECT_EQ(Text(account.x), "[1]");
}

}  // namespace
}  // namespace brelvox
