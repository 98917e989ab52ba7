#include "hosts/airhost/address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/log.h"

namespace airhost {
namespace {

using namespace brelvox;

std::string NetworkToText(uint32_t network) { return IPv4ToText(ntohl(network)); }

// strtoul with base 10 over the whole text: optional blanks and sign, digits
// to the end. False when the text is no such number.
bool ParseWholeNumber(const std::string& text, unsigned long& number) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  number = std::strtoul(begin, &end, 10);
  return errno != ERANGE && end != begin && *end == '\0';
}

void Append(std::vector<std::string>* lines, std::string line) {
  if (lines) lines->push_back(std::move(line));
}

int32_t Refuse(const std::string& text, const char* label, int32_t status) {
  if (label) BVX_LOG(kError) << label << " '" << text << "' is invalid";
  return status;
}

}  // namespace

std::string IPv4ToText(uint32_t hostOrder) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", (hostOrder >> 24) & 0xFF, (hostOrder >> 16) & 0xFF,
                (hostOrder >> 8) & 0xFF, hostOrder & 0xFF);
  return buffer;
}

int32_t ResolveAddress(const std::string& text, uint32_t& address, bool& livewire, const char* label,
                       std::vector<std::string>* lines) {
  address = 0;
  livewire = false;
  if (text.empty()) return 0;

  unsigned long number = 0;
  if (ParseWholeNumber(text, number)) {
    if (number == 0) return 0;
    // Only the Livewire channel range; a larger or negative number would wrap
    // out of 239.192.0.0/14, even onto unicast addresses.
    if (number > kLivewireMaxChannel) return Refuse(text, label, 1);
    uint32_t host = kLivewireBase + static_cast<uint32_t>(number);
    address = htonl(host);
    livewire = true;
    if (label) Append(lines, std::string(label) + " " + IPv4ToText(host) + " (LW channel " + std::to_string(number) + ")");
    return 0;
  }

  in_addr parsed{};
  if (text.find('.') != std::string::npos && inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
    address = parsed.s_addr;
    if (label) Append(lines, std::string(label) + " (IP) " + NetworkToText(address));
    return 0;
  }

  // IPv6 texts (the resolver would map some of them onto IPv4) are refused:
  // the sessions work on IPv4 only, and no host or interface name has a colon.
  if (text.find(':') != std::string::npos) return Refuse(text, label, 1);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) == 0 && found) {
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    if (label) Append(lines, std::string(label) + " (hostname) " + text + " = " + NetworkToText(address));
    return 0;
  }

  int32_t status = FindInterfaceAddress(text, address);
  if (status == 0) {
    if (label) Append(lines, std::string(label) + " (interface) " + text + " = " + NetworkToText(address));
    return 0;
  }
  return Refuse(text, label, status);
}

int32_t FindInterfaceAddress(std::string_view name, uint32_t& address) {
  address = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    BVX_LOG(kError) << "Failed to get adapters addresses: " << errno;
    return 1;
  }
  uint32_t result = 0;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
    uint32_t value = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
    BVX_LOG(kVerb4) << "Interface:" << entry->ifa_name;
    BVX_LOG(kVerb4) << "  Address:" << NetworkToText(value);
    if (result == 0 && value != 0 && name == entry->ifa_name) result = value;
  }
  freeifaddrs(list);
  address = result;
  return result != 0 ? 0 : 1;
}

}  // namespace airhost
