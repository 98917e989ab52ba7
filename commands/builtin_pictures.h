// The built-in pictures of the "_image" and "_ico" answers, as base64 text:
// a PNG logo of 251 by 24 pixels (8-bit RGBA) and an ICO file of six 32-bpp
// pictures of 16, 24, 32, 48, 96 and 128 pixels.
#pragma once

#include <string_view>

namespace brelvox {

std::string_view BuiltinLogoBase64();
std::string_view BuiltinIconBase64();

}  // namespace brelvox
