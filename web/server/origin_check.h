// Refuses requests a browser sends on behalf of another site's page:
// state-changing requests, websocket upgrades, and JSON API requests other
// than reads opened by the user.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "web/server/http_types.h"
#include "web/server/router.h"
#include "web/server/server_options.h"

namespace brelvox::web {

// The command of a "/json" request as the JSON API reads it: the first
// query name (decoded), else the path element after "/json/"; empty when
// neither is there.
std::string JsonRequestCommand(std::string_view path, std::string_view query);

class OriginCheck {
 public:
  // Reads "CSRF_CHECK" and "TRUSTED_ORIGINS", logging what is off or refused.
  OriginCheck(const Params& params, std::string log_header);

  // The reason of a refusal, or none.
  std::optional<std::string> Check(const Request& request) const;
  // The pipeline layer: a refusal is logged and answered 403.
  static Layer AsLayer(std::shared_ptr<const OriginCheck> check);

  bool Disabled() const { return disabled_; }
  const std::set<std::string>& Trusted() const { return trusted_; }

 private:
  std::optional<std::string> CrossOrigin(const Request& request, bool as_post) const;

  std::set<std::string> trusted_;
  bool disabled_ = false;
  std::string log_header_;
};

}  // namespace brelvox::web
