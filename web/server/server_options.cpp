#include "web/server/server_options.h"

#include "core/ascii.h"
#include "core/options.h"
#include "web/server/web_log.h"

namespace brelvox::web {

bool ReadBoolOption(const Params& params, const std::string& key, bool fallback, const std::string& header,
                    const char* suffix) {
  auto found = params.find(key);
  if (found == params.end()) return fallback;
  if (std::optional<bool> value = ParseBoolWord(found->second)) return *value;
  WebLog(kError, "%s%s invalid value [true,false]%s", header, key, suffix);
  return fallback;
}

ServerOptions ReadServerOptions(const Params& params, const std::string& header) {
  ServerOptions options;
  options.json_digest = ReadBoolOption(params, "JSON_DIGEST", true, header);
  options.unlogged_admin_no_user = ReadBoolOption(params, "UNLOGGED_ADMIN_NO_USER", false, header);
  options.cookie_secure = ReadBoolOption(params, "COOKIE_SECURE", false, header);
  if (auto found = params.find("COOKIE_DOMAIN"); found != params.end()) options.cookie_domain = found->second;
  if (auto found = params.find("COOKIE_PATH"); found != params.end()) options.cookie_path = found->second;
  if (auto found = params.find("COOKIE_SAMESITE"); found != params.end()) {
    const std::string word = AsciiLower(found->second);
    if (word == "default") options.cookie_samesite = SameSite::kUnset;
    else if (word == "lax") options.cookie_samesite = SameSite::kLax;
    else if (word == "strict") options.cookie_samesite = SameSite::kStrict;
    else if (word == "none") options.cookie_samesite = SameSite::kNone;
    else WebLog(kError, "%sCOOKIE_SAMESITE invalid value [default,strict,lax,none]", header);
  }
  if (auto found = params.find("_#${SOFTWARE_VERSION}"); found != params.end()) options.software_version = found->second;
  if (auto found = params.find("_#${SOFTWARE_PROJECT}"); found != params.end()) options.software_project = found->second;
  return options;
}

}  // namespace brelvox::web
