/*
 * Hands out views of two embedded texts, each one byte shorter than its static array.
 */
#include "commands/builtin_pictures.h"

namespace brelvox {
namespace {
#include "commands/builtin_pictures_data.inc"
}  // namespace

std::string_view BuiltinLogoBase64() { return {kLogoPngBase64, sizeof kLogoPngBase64 - 1}; }
std::string_view BuiltinIconBase64() { return {kIconIcoBase64, sizeof kIconIcoBase64 - 1}; }

}  // namespace brelvox
