// The in-process process link: every connection is a JSON client of an
// instance of this process, and answers that change the stored state cause a
// save a while after the last of them.
#pragma once

#include <chrono>
#include <memory>

#include "capi/brelvoxa.h"
#include "web/server/process_link.h"

namespace brelvox::web {

// Delay of the save after the last answer that asked for one.
inline constexpr std::chrono::milliseconds kDirectSaveDelay{5000};

std::shared_ptr<Conn> NewDirectConn(brelvoxa_instance* instance);
// The same with the save delay given (tests shorten it).
std::shared_ptr<Conn> NewDirectConn(brelvoxa_instance* instance, std::chrono::milliseconds saveDelay);

}  // namespace brelvox::web
