// An output text stream that hands its whole text on when it is destroyed:
// the write stream of the storages that keep texts elsewhere than in files.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <utility>

namespace brelvox {

class HandOverStream : public std::ostringstream {
 public:
  HandOverStream(std::ios_base::openmode mode, std::function<void(std::string&&)> store)
      : std::ostringstream(mode | std::ios_base::out), store_(std::move(store)) {}
  ~HandOverStream() override { store_(std::move(*this).str()); }

 private:
  std::function<void(std::string&&)> store_;
};

}  // namespace brelvox
