/*
 * Checks the text building blocks of a login: decoding and encoding forms, the password response
 * bound to a nonce, and the signed device cookie with its limiter key. The cookie is itself an
 * encoded form in Base64, so the device tests rest on the escaping that the form tests pin down.
 * Time comes in as an argument or through an injected clock, so expiry is tested without waiting.
 */
#include <gtest/gtest.h>

#include "web/server/auth/form_values.h"
#include "web/server/auth/login_credentials.h"
#include "web/server/auth/login_limiter.h"
#include "web/server/json/base64.h"
#include "web/server/web_crypto.h"

namespace brelvox::web::auth {
namespace {

constexpr int64_t kStart = 1'800'000'000;

TEST(FormValues, FirstAndAllValues) {
  const FormValues form = FormValues::Parse(
      "username=u%C3%A9+1&select_user=a&select_user=b%26c&&username=second&bad=%zz&flag&empty=&select_user=");
  EXPECT_EQ(form.First("username"), "u\xC3\xA9 1");
  // The split on & comes before the decoding, so b%26c stays one value. The empty select_user= at
  // the end still counts as a third entry.
  EXPECT_EQ(form.All("select_user"), (std::vector<std::string>{"a", "b&c", ""}));
  EXPECT_FALSE(form.Has("bad")) << "a malformed escape drops the pair";
  EXPECT_TRUE(form.Has("flag"));
  EXPECT_TRUE(form.Has("empty"));
  EXPECT_EQ(form.First("missing"), "");
  EXPECT_TRUE(FormValues::Parse("a=%4").All("a").empty());
}

TEST(FormValues, EncodeSortsAndEscapes) {
  EXPECT_EQ(EncodeForm({{"u", "a b&c=d/é"}, {"e", "12"}, {"i", "x-y_z.~"}}), "e=12&i=x-y_z.~&u=a+b%26c%3Dd%2F%C3%A9");
  const std::string text = EncodeForm({{"u", "a b&c=d/é"}, {"e", "12"}});
  const FormValues back = FormValues::Parse(text);
  EXPECT_EQ(back.First("u"), "a b&c=d/é");
  EXPECT_EQ(back.First("e"), "12");
}

struct LoginChallenge : ::testing::Test {
  int64_t now = kStart;
  NonceIssuer issuer{"loginnonce", std::chrono::seconds(300), [this] { return now; }};
  std::string code = Md5Hex("u1:Authentification is required:p1");
};

TEST_F(LoginChallenge, ResponseThenNonceOnce) {
  const std::string nonce = issuer.Issue();
  const std::string right = Md5Hex(code + ":" + nonce);
  std::string wrong = right;
  // Swapping one hex digit for another keeps length and alphabet, so only the comparison can
  // refuse it.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(CheckLoginResponse(code, nonce, wrong, issuer));
  // This response is correct for an empty code, so it must be refused because the code is empty.
  EXPECT_FALSE(CheckLoginResponse("", nonce, Md5Hex(":" + nonce), issuer));
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(CheckLoginResponse(code, nonce, upper, issuer)) << "a wrong response does not use the nonce up";
  EXPECT_FALSE(CheckLoginResponse(code, nonce, right, issuer)) << "accepted once";
  const std::string old_nonce = issuer.Issue();
  // One second past the 300 s lifetime. The response is right, so only the age can refuse it.
  now += 301;
  EXPECT_FALSE(CheckLoginResponse(code, old_nonce, Md5Hex(code + ":" + old_nonce), issuer));
}

TEST(KnownDevices, ValidOnlyForTheUserTheCodeAndTheTime) {
  const std::string code = Md5Hex("u1:r:p1");
  const std::string device = NewDeviceId();
  ASSERT_EQ(device.size(), 32u);
  EXPECT_NE(device, NewDeviceId());
  const int64_t expiry = kStart + kDeviceLifetime;
  const std::string cookie = DeviceCookieValue("u1", code, device, expiry);
  EXPECT_EQ(KnownDevice(cookie, "u1", code, kStart), device);
  EXPECT_EQ(KnownDevice(cookie, "u1", code, expiry), device) << "valid up to its expiry second";
  EXPECT_EQ(KnownDevice(cookie, "u1", code, expiry + 1), std::nullopt);
  EXPECT_EQ(KnownDevice(cookie, "u2", code, kStart), std::nullopt);
  EXPECT_EQ(KnownDevice(cookie, "u1", Md5Hex("u1:r:p2"), kStart), std::nullopt) << "password changed";
  EXPECT_EQ(KnownDevice(cookie, "u1", "", kStart), std::nullopt);
  EXPECT_EQ(KnownDevice("not base64!", "u1", code, kStart), std::nullopt);
  // The later expiry is paired with the MAC made for the earlier one.
  const std::string forged = Base64UrlEncode(EncodeForm({{"e", std::to_string(expiry + 10)}, {"i", device},
                                                   {"m", DeviceMac(code, "u1", expiry, device)}, {"u", "u1"}}));
  EXPECT_EQ(KnownDevice(forged, "u1", code, kStart), std::nullopt) << "a lengthened expiry breaks the MAC";
  // Run together, user a:1 with 2 and user a with 12 both read a:12, so the MAC must keep the
  // fields apart.
  EXPECT_NE(DeviceMac(code, "a:1", 2, "d"), DeviceMac(code, "a", 12, "d"));
}

TEST(KnownDevices, CookieAttributesAndLimiterKey) {
  ServerOptions options;
  options.cookie_domain = "example.org";
  options.cookie_samesite = SameSite::kUnset;
  // 7776000 s is 90 days. An unset SameSite becomes Lax here, and the configured domain is left
  // out.
  EXPECT_EQ(DeviceSetCookie(options, "v", false), "login_device=v; Path=/; Max-Age=7776000; HttpOnly; SameSite=Lax");
  EXPECT_EQ(DeviceSetCookie(options, "v", true),
            "login_device=v; Path=/; Max-Age=7776000; HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(AttemptKey("192.0.2.1", "u1", std::nullopt), LoginKey("192.0.2.1", "u1"));
  // The length is explicit because of the NUL: 6 + 1 + 3 = 10. Without it the string would end
  // after device.
  EXPECT_EQ(AttemptKey("192.0.2.1", "u1", std::string("abc")), std::string("device\0abc", 10));
}

}  // namespace
}  // namespace brelvox::web::auth
