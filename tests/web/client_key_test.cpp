#include <gtest/gtest.h>

#include "web/server/http_listener.h"

namespace brelvox::web {
namespace {

TEST(ClientKey, IPv4AndIPv6Slash64) {
  const struct {
    std::string address;
    std::string key;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},  // IPv4-mapped counts as the IPv4 address
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientKey(boost::asio::ip::make_address(c.address)), c.key) << c.address;
}

TEST(EndpointText, MappedAsIPv4AndIPv6Bracketed) {
  const struct {
    std::string address;
    std::string text;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7:40468"},
      {"::ffff:127.0.0.1", "127.0.0.1:40468"},
      {"::1", "[::1]:40468"},
      {"2001:db8::5", "[2001:db8::5]:40468"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EndpointText(boost::asio::ip::make_address(c.address), 40468), c.text) << c.address;
}

}  // namespace
}  // namespace brelvox::web
