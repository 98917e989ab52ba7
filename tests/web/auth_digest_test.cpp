/*
 * Plays both sides of an MD5 digest login: the fixture builds a client's parameters, response and
 * header, and CheckDigest judges them with a NonceIssuer on a clock the tests set. A test takes
 * Good(), changes it, computes the response last and calls Run. The results separate kInvalid, for
 * a request that does not prove the password, from kStale, for one that does but needs a new
 * nonce. The remaining tests cover the header parser and the challenge text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "web/server/auth/digest.h"
#include "web/server/web_crypto.h"

namespace brelvox::web::auth {
namespace {

constexpr char kRealm[] = "Authentification is required";
constexpr int64_t kStart = 1'800'000'000;

using Params = std::map<std::string, std::string>;

struct Digest : ::testing::Test {
  int64_t now = kStart;
  // Reads `now` at each call, so a test moves time by assigning to it. `now` is declared first and
  // is thus set before the issuer can ask.
  NonceIssuer issuer{"digestnonce", std::chrono::seconds(300), [this] { return now; }};
  // Gives the stored code, the MD5 of name, realm and password, not the password. An empty string
  // means that the name has none.
  SecretLookup secret = [](const std::string& user) {
    return user == "u1" ? Md5Hex(std::string("u1:") + kRealm + ":p1") : std::string();
  };

  Params Good() {
    // Leaves out "response", since it depends on the other values and must be computed after they
    // are changed. A new nonce is issued each time, so the count can start at 1 again.
    return {{"username", "u1"}, {"realm", kRealm}, {"nonce", issuer.Issue()}, {"uri", "/json/get"},
            {"qop", "auth"},    {"nc", "00000001"}, {"cnonce", "c0ffee"},     {"algorithm", "MD5"}};
  }
  // The response a client knowing p1 sends for these parameters.
  static std::string Respond(const Params& p, const std::string& method = "GET") {
    // Uses kRealm, not the realm in `p`: a changed realm then still comes with a matching
    // response, and only the realm check can refuse it.
    const std::string ha1 = Md5Hex(p.at("username") + ":" + kRealm + ":p1");
    const std::string ha2 = Md5Hex(method + ":" + p.at("uri"));
    return Md5Hex(ha1 + ":" + p.at("nonce") + ":" + p.at("nc") + ":" + p.at("cnonce") + ":" + p.at("qop") + ":" + ha2);
  }
  static std::string Header(const Params& p) {
    std::string out = "Digest ";
    // Quotes every value, also nc and algorithm, and leaves a comma at the end. The parser has to
    // accept both.
    for (const auto& [name, value] : p) out += name + "=" + QuoteDigest(value) + ", ";
    return out;
  }
  DigestResult Run(const Params& p, std::string_view target = "/json/get") {
    const std::string header = Header(p);
    return CheckDigest({"GET", target, header}, kRealm, secret, issuer);
  }
};

TEST_F(Digest, ConditionsInOrder) {
  // The algorithm's name may be in any case, qop may not. The uri may carry a path in front of the
  // target, as "/proxy/json" does for "/json", but that prefix must begin with a slash and hold no
  // query. An absolute target is compared by its path.
  const struct {
    const char* name;
    std::function<void(Params&)> change;
    std::string_view target;
    DigestFailure failure;
  } cases[] = {
      {"valid", [](Params&) {}, "/json/get", DigestFailure::kNone},
      {"qop AUTH", [](Params& p) { p["qop"] = "AUTH"; }, "/json/get", DigestFailure::kInvalid},
      {"algorithm md5", [](Params& p) { p["algorithm"] = "md5"; }, "/json/get", DigestFailure::kNone},
      {"no algorithm", [](Params& p) { p.erase("algorithm"); }, "/json/get", DigestFailure::kNone},
      {"MD5-sess", [](Params& p) { p["algorithm"] = "MD5-sess"; }, "/json/get", DigestFailure::kInvalid},
      {"nc of 7 digits", [](Params& p) { p["nc"] = "0000001"; }, "/json/get", DigestFailure::kInvalid},
      {"nc not hex", [](Params& p) { p["nc"] = "0000000g"; }, "/json/get", DigestFailure::kInvalid},
      {"no cnonce", [](Params& p) { p["cnonce"] = ""; }, "/json/get", DigestFailure::kInvalid},
      {"proxy prefix", [](Params& p) { p["uri"] = "/proxy/json"; }, "/json", DigestFailure::kNone},
      {"query in prefix", [](Params& p) { p["uri"] = "/a?b/json"; }, "/json", DigestFailure::kInvalid},
      {"relative prefix", [](Params& p) { p["uri"] = "proxy/json"; }, "/json", DigestFailure::kInvalid},
      {"absolute target", [](Params& p) { p["uri"] = "/json"; }, "http://127.0.0.1:8080/json", DigestFailure::kNone},
      {"other uri", [](Params& p) { p["uri"] = "/json/set"; }, "/json/get", DigestFailure::kInvalid},
      {"other realm", [](Params& p) { p["realm"] = "elsewhere"; }, "/json/get", DigestFailure::kInvalid},
      {"unknown user", [](Params& p) { p["username"] = "nobody"; }, "/json/get", DigestFailure::kInvalid},
      {"forged nonce", [](Params& p) { p["nonce"] = std::string(43, 'A'); }, "/json/get", DigestFailure::kStale},
  };
  for (const auto& c : cases) {
    Params p = Good();
    c.change(p);
    // Computed after the change, so the response fits the changed values and a refusal comes from
    // the condition under test, not from a wrong hash.
    p["response"] = Respond(p);
    const DigestResult result = Run(p, c.target);
    EXPECT_EQ(result.failure, c.failure) << c.name;
    EXPECT_EQ(result.user, c.failure == DigestFailure::kNone ? "u1" : "") << c.name;
  }
}

TEST_F(Digest, NameWithoutAStoredCodeIsInvalidWhateverTheResponse) {
  // "nobody" has no code (an unknown name, or an account read without one):
  // a response made from an empty code must not log in under that name.
  Params p = Good();
  p["username"] = "nobody";
  const std::string ha2 = Md5Hex("GET:" + p["uri"]);
  // The text begins with ":" because the empty code stands in the place of ha1. Comparing hashes
  // alone would accept this response, so a missing code has to be refused in its own right.
  p["response"] = Md5Hex(":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2);
  const DigestResult result = Run(p);
  EXPECT_EQ(result.failure, DigestFailure::kInvalid);
  EXPECT_EQ(result.user, "");
}

TEST_F(Digest, WrongResponseIsInvalidEvenWithAnExpiredNonce) {
  Params p = Good();
  p["response"] = Respond(p);
  std::string upper = p["response"];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Params wrong = p;
  // Swaps the first digit for another one, whatever it was, so the response is sure to be wrong.
  wrong["response"][0] = wrong["response"][0] == '0' ? '1' : '0';
  // One second past the nonce's 300. The right response is now stale, while the wrong one stays
  // invalid: the response is judged before the age, and a wrong password is not excused by an old
  // nonce.
  now = kStart + 301;
  EXPECT_EQ(Run(p).failure, DigestFailure::kStale);
  EXPECT_EQ(Run(wrong).failure, DigestFailure::kInvalid);
  // Back within the lifetime, the same nonce and count 1 are accepted, so the two refusals above
  // did not use up the count.
  now = kStart;
  Params shouting = p;
  shouting["response"] = upper;
  EXPECT_EQ(Run(shouting).failure, DigestFailure::kNone) << "the response is compared lower-cased";
}

TEST_F(Digest, ReplayedCountIsStale) {
  Params p = Good();
  p["response"] = Respond(p);
  EXPECT_EQ(Run(p).failure, DigestFailure::kNone);
  EXPECT_EQ(Run(p).failure, DigestFailure::kStale);
  // A replay does not end the nonce; the next count is accepted. The count is part of the hash, so
  // the response must be made anew.
  p["nc"] = "00000002";
  p["response"] = Respond(p);
  EXPECT_EQ(Run(p).failure, DigestFailure::kNone);
}

TEST(DigestParsing, Values) {
  // Backslash escapes are undone, an unclosed quote runs to the end of the header, names are
  // lower-cased with the last value winning, and a part without "=" is dropped.
  const struct {
    const char* header;
    Params params;
  } cases[] = {
      {R"(Digest username="a\"b\\c", realm=R)", {{"username", R"(a"b\c)"}, {"realm", "R"}}},
      {R"(Digest a="open, b=1)", {{"a", "open, b=1"}}},
      {"Digest a=1, A=2", {{"a", "2"}}},
      {"Digest  ,\tNc = 00000001 ,qop=\"auth\"", {{"nc", "00000001"}, {"qop", "auth"}}},
      {"Digest a=1, broken", {{"a", "1"}}},
      {"Digest", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAuthorization(c.header), c.params) << c.header;
}

TEST(DigestParsing, SchemeAndChallenge) {
  EXPECT_TRUE(HasCredentials("Digest username=\"u\""));
  EXPECT_TRUE(HasCredentials("dIgEsT"));
  EXPECT_FALSE(HasCredentials("Basic dTpw"));
  EXPECT_FALSE(HasCredentials("Digestx a=1"));
  NonceIssuer issuer{"digestnonce", std::chrono::seconds(300)};
  const std::string challenge = DigestChallenge("a \"b\"", issuer, true);
  const std::string head = "Digest realm=\"a \\\"b\\\"\", qop=\"auth\", algorithm=MD5, nonce=\"";
  // The cuts below count from the end of this head, where a nonce of 43 characters follows.
  ASSERT_EQ(challenge.substr(0, head.size()), head);
  EXPECT_EQ(challenge.substr(head.size() + 43), "\", stale=true");
  EXPECT_TRUE(issuer.Check(challenge.substr(head.size(), 43)).authentic);
}

}  // namespace
}  // namespace brelvox::web::auth
