// IPv4 addresses from text: Livewire channel numbers, dotted addresses, host
// names and interface names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace airhost {

// Livewire channels map into 239.192.0.0/14.
inline constexpr uint32_t kLivewireBase = 0xEFC00000u;  // 239.192.0.0
inline constexpr unsigned long kLivewireMaxChannel = 262143;

// 0 when the text resolved (or was empty or "0": address 0), otherwise
// non-zero. The address comes in network byte order. With a label, a
// successful resolution appends one descriptive line to lines (when given)
// and a failure logs ERROR label + " '" + text + "' is invalid".
int32_t ResolveAddress(const std::string& text, uint32_t& address, bool& livewire, const char* label,
                       std::vector<std::string>* lines);
// 0 when an interface of that name (exact, case-sensitive) has an IPv4
// address, which is then in address (network byte order); 1 otherwise.
int32_t FindInterfaceAddress(std::string_view name, uint32_t& address);
// "a.b.c.d" of an address in host byte order.
std::string IPv4ToText(uint32_t hostOrder);

}  // namespace airhost
