// The one guard around every call into a plugin: a C++ exception that leaves
// the plugin is logged at ERROR "Plugin '<name>' <entry>: unexpected
// exception: <text>" and the call gives the entry's failure value.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace brelvox::plugins {

// Writes the ERROR line; never throws.
void LogPluginException(std::string_view name, const char* entry, const char* text) noexcept;

// call() or, when it throws, failure. For a void call the result tells
// whether it returned normally.
template <class R, class F>
R GuardPluginCall(std::string_view name, const char* entry, R failure, F&& call) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      return R(true);
    } else {
      return call();
    }
  } catch (const std::exception& error) {
    LogPluginException(name, entry, error.what());
  } catch (...) {
    LogPluginException(name, entry, "unknown exception");
  }
  return failure;
}

template <class F>
bool GuardPluginVoid(std::string_view name, const char* entry, F&& call) noexcept {
  return GuardPluginCall<bool>(name, entry, false, std::forward<F>(call));
}

}  // namespace brelvox::plugins
