// libFuzzer target. Arbitrary bytes as metadata input: decoded to UTF-8, then fed to the parser
// engine in line, XML and JSON mode with fixed scripts that use the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/parser_engine.h"
#include "metadata/text_decoding.h"

namespace {

// Each script's first call picks its mode, and the functions after it work on the fed text. In the
// JSON script, walk opens tables at depths 0 to 7 and ignores deeper ones, so nesting in the input
// can't recurse without end. A key "a-b" becomes "kab"; the concatenation keeps only the first of
// gsub's two results, so Add gets a single argument.
constexpr const char* kScripts[] = {
    "UseLineParser() function OnLineReceived(l) local t = meta:Set('title', l) "
    "meta:Add('artist', ToAscii(l)):AddAttribute('a', l) t:Add('x', l:match('%w+') or '') "
    "if #l % 7 == 0 then SendMetaNow() end end",
    "UseXmlParser() function OnElementStart(n, a) local e = meta:Add(n) for k, v in pairs(a) do e:AddAttribute(k, v) end end "
    "function OnText(t) meta:Add('text', t) LogInfo(XPath('string(.)')) end "
    "function OnXMLParsed() meta:Set('count', XPath('count(//*)')) end",
    "UseJsonParser() local function walk(v, node, depth) if type(v) == 'table' and depth < 8 then "
    "for k, e in pairs(v) do walk(e, node:Add('k' .. tostring(k):gsub('%W', '')), depth + 1) end "
    "elseif type(v) == 'string' or type(v) == 'number' then node:Add('v', v) end end "
    "function OnJSONParsed(v) walk(v, meta, 0) end",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brelvox;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = DecodeTextToUtf8(bytes);
  // A trap, unlike an assert, also stops the run in builds with NDEBUG.
  if (!IsValidUtf8(EnsureUtf8(text))) __builtin_trap();
  for (const char* script : kScripts) {
    // A new parser for each script, so nothing one script left behind reaches the next.
    CMetadataParser parser;
    parser.SetCallbacks([](CMetadataParser&, const std::string&) {}, {}, nullptr, nullptr, nullptr);
    parser.SetScriptText(script);
    // Nothing from the input has been fed yet, so a failed load points at the fixed script or the
    // engine.
    if (!parser.Load("fuzz")) __builtin_trap();
    parser.Feed(text, true);
    // The same parser gets the text again, on top of whatever the first pass left in it.
    parser.Feed(text, false);
    parser.Disconnect();
  }
  return 0;
}
