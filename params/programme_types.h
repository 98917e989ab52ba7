// RDS programme types: the numbers 0 to 31 with their keys "pty00" to "pty31"
// and their RDS display names.
#pragma once

#include <cstdint>
#include <string_view>

#include "params/bind.h"

namespace brelvox {

// Written as the key; read as the key or the display name (whole, ASCII case
// ignored), else as the one key the text begins with.
extern const EnumTexts kRdsPty;

// Sets pty to the programme type the text names and gives true; otherwise
// logs WARN "Failed to convert '<text>' to enum rds_pty", leaves pty and
// gives false. North American (RBDS) names are not accepted.
bool ParsePtyKey(std::string_view text, int32_t& pty);

}  // namespace brelvox
