// Starting a thread where the process may have none left to give (out of
// threads or address space): the failure is an answer, not an exception
// that ends the process.
#pragma once

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace brelvox {

// Starts f on thread (which must not be running); false, with the system's
// reason and thread unchanged, when no thread can start.
template <class F>
bool StartThread(std::thread& thread, F&& f, std::string& reason) {
  try {
    thread = std::thread(std::forward<F>(f));
    return true;
  } catch (const std::system_error& error) {
    reason = error.what();
    return false;
  }
}

}  // namespace brelvox
