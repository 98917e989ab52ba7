/*
 * Hands text sets from a publisher to an encoder that does not wait for the lock, parking replaced
 * sets in a retired list so that the encoder's next swap does not destroy them.
 */
#include "metadata/text_set.h"

#include <algorithm>

namespace brelvox {

void PublishRdsTextSet(RdsTextSetHandover& handover, std::shared_ptr<RdsTextSet> set) {
  std::lock_guard lock(handover.text_set_mutex);
  auto& retired = handover.retired_text_sets;
  if (handover.current_text_set) {
    retired.reserve(retired.size() + 1);  // a failure here leaves the current set current
    retired.push_back(std::move(handover.current_text_set));
  }
  handover.current_text_set = std::move(set);
  // A count of 1 means the list is the last holder; a set the encoder still holds stays for a
  // later publish.
  std::erase_if(retired, [](const RdsTextSetRef& held) { return held.use_count() == 1; });
}

bool TakeOverRdsTextSet(RdsTextSetHandover& handover, RdsTextSetRef& encoder_text_set) {
  std::unique_lock lock(handover.text_set_mutex, std::try_to_lock);
  if (!lock.owns_lock() || !handover.current_text_set || handover.current_text_set == encoder_text_set) return false;
  encoder_text_set = handover.current_text_set;
  return true;
}

}  // namespace brelvox
