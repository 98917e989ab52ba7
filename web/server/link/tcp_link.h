// The process link over an instance's JSON TCP port, optionally presenting
// the port's link secret first.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "web/server/process_link.h"

namespace brelvox::web {

// How long a port may take to answer the link secret before the connect
// fails with a time-out.
inline constexpr std::chrono::milliseconds kLinkAnswerTime{6000};

// An empty secret presents none.
std::shared_ptr<Conn> NewTcpConn(std::string host, int port, std::string linkSecret);

}  // namespace brelvox::web
