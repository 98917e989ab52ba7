// The hand-over records of a stage. The settings side writes a stage's
// pending record and raises its flag while it holds the chain lock; the chain
// body, when its try-lock at the start of a block succeeds, copies pending
// records into the active ones that the stage's process member reads. At the
// end of a block, again only under a successful try-lock, the body copies
// live meter records into the published ones that the status read-out reads.
//
// Records are trivially copyable (the audio thread copies them and must not
// allocate). A record that refers to a shared coefficient set holds a plain
// pointer to it; the set itself is owned on the settings side by a
// SharedRecordKeeper, which drops a set only once neither the active nor the
// pending record can refer to it any more. So the last reference of a
// replaced set is always released on the settings side, never on the audio
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

namespace brelvox {

template <class Settings>
struct StageSlot {
  static_assert(std::is_trivially_copyable_v<Settings>, "the audio thread copies settings records");
  Settings active{};
  Settings pending{};
  uint8_t pendingFlag = 0;
  uint8_t takenOver = 0;  // a take-over ran since the settings side last asked

  // Audio thread, chain lock held (try-lock).
  void TakeOver() {
    if (pendingFlag) {
      active = pending;
      pendingFlag = 0;
      takenOver = 1;
    }
  }
  // Settings side, chain lock held: whether the body took over a pending
  // record since the last call (a clear flag does not tell: a changed pass
  // raises it again for the same shared set).
  bool TakenOver() {
    const bool taken = takenOver != 0;
    takenOver = 0;
    return taken;
  }
  // Settings side, chain lock held: raises the flag for the take-over at the
  // next block; direct (only while no block can run) installs the record at
  // once.
  void Publish(bool direct) {
    if (direct) {
      active = pending;
      pendingFlag = 0;
    } else {
      pendingFlag = 1;
    }
  }
};

// Meter records are copied member-wise on the audio thread, so they hold only
// fixed-size members (statistics histories included), nothing that allocates.
template <class Meters>
struct MeterSlot {
  static_assert(std::is_copy_assignable_v<Meters>, "the audio thread copies meter records");
  Meters live{};
  Meters published{};
  int32_t countdown = 0;

  // Audio thread, chain lock held (try-lock); reset is the publication
  // period minus one.
  void Publish(int32_t reset) { PublishFrom(live, reset); }
  // The same for a record that the body keeps elsewhere: source is copied
  // only when the countdown is due.
  template <class Source>
  void PublishFrom(const Source& source, int32_t reset) {
    if (countdown > 0) {
      --countdown;
      return;
    }
    published = source;
    countdown = reset;
  }
};

// Settings side, chain lock held for every call. Owns the shared sets that a
// stage's active and pending records may point to.
template <class T>
class SharedRecordKeeper {
 public:
  // Installs next as the set of the pending record and returns the pointer
  // to store there. taken tells whether the body has taken over a record
  // since the previous Install (the slot's TakenOver()): the active record
  // then uses the previous pending set, and the set it used before that is
  // released here; otherwise the previous pending set is.
  const T* Install(std::shared_ptr<const T> next, bool taken) {
    if (taken) inActive_ = inPending_;
    inPending_ = std::move(next);
    return inPending_.get();
  }
  // A direct install (no block can run): the active record took the pending
  // set at once, so the set it used before is released here.
  void Adopted() { inActive_ = inPending_; }
  const T* Pending() const { return inPending_.get(); }
  const std::shared_ptr<const T>& PendingShared() const { return inPending_; }

 private:
  std::shared_ptr<const T> inActive_;
  std::shared_ptr<const T> inPending_;
};

}  // namespace brelvox
