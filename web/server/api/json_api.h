// "/json" and "/json/*any": one command of the JSON protocol per request,
// sent on a connection of its own under the caller's rights, its answer
// filtered back.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/server/api/caller_rights.h"
#include "web/server/api/worker_pool.h"
#include "web/server/process_link.h"
#include "web/server/router.h"

namespace brelvox::web::api {

struct JsonApiLimits {
  // From the request's arrival to an open connection, waiting for a pool
  // thread included.
  std::chrono::milliseconds connect_time{5000};
  // From the command's write to its answer line.
  std::chrono::milliseconds answer_time{10000};
  size_t threads = 8;
};

// The command a request carries, as text. Empty text and not `bad`: the
// request carries none; `bad`: it names one that cannot be built (logged).
struct JsonApiCommand {
  std::string text;
  bool bad = false;
};
JsonApiCommand BuildJsonApiCommand(const Request& request, std::string_view path, std::string_view query,
                                   const std::string& log_header);

class JsonApi {
 public:
  JsonApi(std::shared_ptr<Conn> conn, std::shared_ptr<CallerRights> rights, JsonApiLimits limits = {});

  // The route handler: the exchange runs on the pool and answers later.
  void Handle(Context& context);

 private:
  void Exchange(Context& context, std::chrono::steady_clock::time_point arrival);
  void Answer(Context& context, ConnInstance& connection, const std::string& header);

  std::shared_ptr<Conn> conn_;
  std::shared_ptr<CallerRights> rights_;
  JsonApiLimits limits_;
  WorkerPool pool_;
};

}  // namespace brelvox::web::api
