// A ring of interleaved stereo float frames with a fixed capacity. A push
// that does not fit keeps the newest frames that do; both push and pop copy
// in at most two pieces where the ring wraps. No lock, no allocation: one
// thread at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace brelvox {

template <uint32_t Capacity>
class FrameRing {
 public:
  static constexpr uint32_t kCapacity = Capacity;
  static constexpr uint32_t kChannels = 2;

  uint32_t Count() const { return count_; }
  uint32_t Room() const { return Capacity - count_; }
  const float* Data() const { return frames_; }

  // Stores the last min(frames, Room()) frames of source; returns how many.
  uint32_t Push(const float* source, uint32_t frames) {
    const uint32_t room = Room();
    if (frames > room) {
      source += size_t{frames - room} * kChannels;
      frames = room;
    }
    const uint32_t first = frames < Capacity - write_ ? frames : Capacity - write_;
    std::memcpy(frames_ + size_t{write_} * kChannels, source, size_t{first} * kChannels * sizeof(float));
    std::memcpy(frames_, source + size_t{first} * kChannels, size_t{frames - first} * kChannels * sizeof(float));
    write_ = (write_ + frames) % Capacity;
    count_ += frames;
    return frames;
  }

  // Moves frames (at most Count()) into target, oldest first.
  void Pop(float* target, uint32_t frames) {
    const uint32_t first = frames < Capacity - read_ ? frames : Capacity - read_;
    std::memcpy(target, frames_ + size_t{read_} * kChannels, size_t{first} * kChannels * sizeof(float));
    std::memcpy(target + size_t{first} * kChannels, frames_, size_t{frames - first} * kChannels * sizeof(float));
    read_ = (read_ + frames) % Capacity;
    count_ -= frames;
  }

 private:
  alignas(64) float frames_[size_t{Capacity} * kChannels] = {};
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t count_ = 0;
};

}  // namespace brelvox
