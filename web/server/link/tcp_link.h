// The process link over an instance's JSON TCP port, optionally presenting
// the port's link secret first.
#pragma once

#include <memory>
#include <string>

#include "web/server/process_link.h"

namespace brelvox::web {

// An empty secret presents none.
std::shared_ptr<Conn> NewTcpConn(std::string host, int port, std::string linkSecret);

}  // namespace brelvox::web
