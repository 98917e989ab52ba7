// The server's options: text keys to text values, read once at start.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace brelvox::web {

using Params = std::map<std::string, std::string>;

// A boolean option: absent gives the default; a known word (core's boolean
// words, any case) its value; another word logs
// "<header><KEY> invalid value [true,false]<suffix>" at ERROR and gives the default.
bool ReadBoolOption(const Params& params, const std::string& key, bool fallback, const std::string& header,
                    const char* suffix = "");

enum class SameSite { kUnset, kLax, kStrict, kNone };

// What the server reads of its options besides the origin check's.
struct ServerOptions {
  bool json_digest = true;
  bool unlogged_admin_no_user = false;
  std::optional<std::string> cookie_domain;
  std::string cookie_path = "/";
  bool cookie_secure = false;
  SameSite cookie_samesite = SameSite::kLax;  // absent means Lax; "default" sends none
  std::string software_version;
  std::string software_project;
};

ServerOptions ReadServerOptions(const Params& params, const std::string& header);

}  // namespace brelvox::web
