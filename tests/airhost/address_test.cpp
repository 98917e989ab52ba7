/*
 * Checks how ResolveAddress turns a text into an IPv4 address: a channel number, a dotted address,
 * a host name or an interface name. The results, the collected lines and the logged errors are
 * compared, and the helpers FindInterfaceAddress and IPv4ToText are tested on their own. The tests
 * need a machine where localhost and the interface lo both give 127.0.0.1.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/airhost/address.h"
#include "tests/support/log_capture.h"

namespace airhost {
namespace {

using brelvox::test::LogCapture;

TEST(AirhostResolveAddress, Table) {
  struct Case {
    std::string text;
    int32_t status;  // 0 resolved, else refused
    const char* address;
    bool livewire;
    std::string line;  // the collected line with the label "L"
  };
  const Case cases[] = {
      {"", 0, "0.0.0.0", false, ""},
      {"0", 0, "0.0.0.0", false, ""},
      {"1000", 0, "239.192.3.232", true, "L 239.192.3.232 (LW channel 1000)"},
      {"+1000", 0, "239.192.3.232", true, "L 239.192.3.232 (LW channel 1000)"},
      {"  1000", 0, "239.192.3.232", true, "L 239.192.3.232 (LW channel 1000)"},
      {"2000", 0, "239.192.7.208", true, "L 239.192.7.208 (LW channel 2000)"},
      {"65536", 0, "239.193.0.0", true, "L 239.193.0.0 (LW channel 65536)"},
      {"262143", 0, "239.195.255.255", true, "L 239.195.255.255 (LW channel 262143)"},
      {"262144", 1, "0.0.0.0", false, ""},
      {"-5", 1, "0.0.0.0", false, ""},
      {"4000000000", 1, "0.0.0.0", false, ""},
      {"192.168.1.20", 0, "192.168.1.20", false, "L (IP) 192.168.1.20"},
      {"localhost", 0, "127.0.0.1", false, "L (hostname) localhost = 127.0.0.1"},
      {"lo", 0, "127.0.0.1", false, "L (interface) lo = 127.0.0.1"},
      {"LO", 1, "0.0.0.0", false, ""},
      {"::ffff:10.0.0.1", 1, "0.0.0.0", false, ""},
      {"::1", 1, "0.0.0.0", false, ""},
      {"nonsense.invalid", 1, "0.0.0.0", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // Both start with values that most cases must change, so a result left unset shows up.
    uint32_t address = 123;
    bool livewire = true;
    std::vector<std::string> lines;
    LogCapture capture;
    int32_t status = ResolveAddress(c.text, address, livewire, "L", &lines);
    EXPECT_EQ(status != 0, c.status != 0);
    // The address comes back in network byte order, while IPv4ToText expects the first octet in
    // the most significant byte.
    EXPECT_EQ(IPv4ToText(ntohl(address)), c.address);
    EXPECT_EQ(livewire, c.livewire);
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    EXPECT_EQ(capture.Count(brelvox::kError, "L '" + c.text + "' is invalid"), c.status != 0 ? 1 : 0);

    // Without a label nothing is collected or logged.
    capture.Clear();
    EXPECT_EQ(ResolveAddress(c.text, address, livewire, nullptr, nullptr) != 0, c.status != 0);
    EXPECT_EQ(capture.Count(brelvox::kError, "is invalid"), 0);
  }
}

TEST(AirhostResolveAddress, LivewireChannelKeepsTheTextAsGiven) {
  // 1000a is no channel number: it goes on to the host-name and interface steps.
  uint32_t address = 0;
  bool livewire = false;
  EXPECT_NE(ResolveAddress("1000a", address, livewire, nullptr, nullptr), 0);
  EXPECT_FALSE(livewire);
}

TEST(AirhostResolveAddress, InterfaceLookupLogsAdaptersAtVerb4) {
  LogCapture capture(brelvox::kVerb4);
  uint32_t address = 0;
  // Here 0 means found and 1 not found.
  EXPECT_EQ(FindInterfaceAddress("lo", address), 0);
  EXPECT_EQ(IPv4ToText(ntohl(address)), "127.0.0.1");
  EXPECT_GE(capture.Count(brelvox::kVerb4, "Interface:lo"), 1);
  EXPECT_GE(capture.Count(brelvox::kVerb4, "  Address:127.0.0.1"), 1);
  EXPECT_EQ(FindInterfaceAddress("no-such-if0", address), 1);
  EXPECT_EQ(address, 0u);
}

TEST(AirhostResolveAddress, IPv4ToTextFromTheMostSignificantByte) {
  // The bytes EF, C0, 03 and E8 are 239, 192, 3 and 232.
  EXPECT_EQ(IPv4ToText(0xEFC003E8u), "239.192.3.232");
  EXPECT_EQ(IPv4ToText(0), "0.0.0.0");
  EXPECT_EQ(IPv4ToText(0xFFFFFFFFu), "255.255.255.255");
}

}  // namespace
}  // namespace airhost
