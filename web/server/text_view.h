// Conversions between Beast's string views (Boost's in Boost 1.74) and the
// standard library's.
#pragma once

#include <boost/beast/core/string.hpp>

#include <string_view>

namespace brelvox::web {

inline std::string_view StdView(boost::beast::string_view text) { return {text.data(), text.size()}; }
inline boost::beast::string_view BeastView(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace brelvox::web
