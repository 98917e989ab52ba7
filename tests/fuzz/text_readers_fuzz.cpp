// libFuzzer target. The first byte picks a reader of hand-written text and
// its setting, the rest is the text: the metadata text decoders, the RDS
// character set both ways, AF entry lists, RadioText templates, the
// programme type and boolean words, and the RDS settings as a whole, applied
// and sent as groups. Each reader's output holds its promise: valid UTF-8
// where UTF-8 is promised, a rewritten list that reads back to the same
// codes, spans inside the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/options.h"
#include "metadata/metadata_module.h"
#include "metadata/text_decoding.h"
#include "params/programme_types.h"
#include "params/settings.h"
#include "params/settings_json.h"
#include "params/status_tree.h"
#include "rds/af_list.h"
#include "rds/rds_charset.h"
#include "rds/static_init.h"
#include "rds/text/text_set.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/rds/metadata_owner_fixture.h"

namespace {

using namespace brelvox;
using test::Check;

void Decoders(std::string_view text) {
  Check(IsValidUtf8(EnsureUtf8(text)));
  std::string declared;
  if (DecodeByXmlDeclaration(text, declared, 0)) Check(IsValidUtf8(declared));
  std::u16string wide(text.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(static_cast<uint8_t>(text[2 * i]) | static_cast<uint8_t>(text[2 * i + 1]) << 8);
  Check(IsValidUtf8(WideToUtf8Replacing(wide.data(), wide.size())));
}

void Charset(std::string_view text, bool ebu) {
  Check(IsValidUtf8(convert_charset_to_utf8(text)));
  for (char c : CharsetTableLookup(text)) Check(static_cast<uint8_t>(c) < 0x80);
  const std::string bytes = convert_utf8_to_charset(EnsureUtf8(text), ebu);
  // Control characters go through as they are.
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    Check(byte < (ebu ? 0x20 : 0x80) || byte == 0x7F || FindEbuChar(byte) != nullptr);
  }
  Check(IsValidUtf8(convert_charset_to_utf8(bytes)));
}

void AfList(std::string_view text, uint8_t setting) {
  std::vector<RdsAfEntry> entries;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = std::min(text.find('\n', from), text.size());
    entries.push_back({std::string(text.substr(from, end - from)), static_cast<int32_t>(entries.size() % 3)});
    from = end + 1;
  }
  const bool methodB = setting & 1;
  const int32_t region = (setting >> 1) % 3;
  const std::vector<uint8_t> codes = parse_af_list(entries, methodB, region);
  Check(codes.size() % 2 == 0);
  std::vector<RdsAfEntry> again = entries;
  Check(parse_af_list(again, methodB, region) == codes);
  for (size_t i = 0; i < entries.size(); ++i) Check(again[i].value == entries[i].value);
}

void Templates(std::string_view text, uint8_t setting) {
  const size_t limit = (setting & 0x1F) * 4u;
  const RdsTextResult a = ExpandMetadataFieldA(text, (setting >> 4) % 5, limit);
  Check(a.text.size() <= std::max<size_t>(limit, 32));
  for (const auto& [code, span] : a.fields)
    Check(span.start >= 0 && span.length >= 0 && static_cast<size_t>(span.start) + span.length <= a.text.size());
  const RdsTextResult b = ExpandMetadataFieldB(EnsureUtf8(text), limit);
  Check(IsValidUtf8(b.text) && b.text.size() <= limit);
  for (const auto& [code, span] : b.fields) Check(span.start >= 0 && span.length >= 0);
}

void Words(std::string_view text) {
  int32_t pty = -1;
  if (ParsePtyKey(text, pty)) Check(pty >= 0 && pty < 32);
  CParameters options;
  options.Set("k", std::string(text));
  (void)options.GetBool("k");
}

// The "rds" member of the settings, applied in full by a metadata module
// whose encoder then sends a few hundred groups.
void RdsSettingsDocument(std::string_view text) {
  struct Module {
    test::FakeMetadataOwner owner;
    ProcessorSettings live;
    StatusTree status;
    std::mutex chainLock;
    std::unique_ptr<MetadataModule> module = InitChainMember33(
        &owner, &live.rds, &status.settings.rds, &live.metadata, &status.settings.metadata);
  };
  static Module* made = [] {
    auto* module = new Module;
    module->module->wall_clock = WallClock{[](const void*) { return int64_t{1709629619} * 1'000'000'000; }, nullptr};
    return module;
  }();
  JsonValue rds;
  if (!ParseJson(text, rds)) return;
  JsonValue document(rapidjson::kObjectType);
  document.AddMember("rds", rds, JsonAlloc());
  made->live.rds = RdsSettings();
  if (!ReadJsonProcessorSettings(document, made->live, BindPresetTagsOnly).ok) return;
  {
    std::lock_guard lock(made->chainLock);
    made->module->ApplyAllSettings();
  }
  made->module->ChunkStart(made->chainLock);
  for (int group = 0; group < 300; ++group) (void)made->module->NextGroup();
  made->module->ChunkEnd(made->chainLock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    if (log::Logger* logger = log::GetLogger(log::kDefaultLogger)) logger->SetLevel(kNone);
    return StaticInitializeRdsTables();
  }();
  Check(ready);
  if (size == 0) return 0;
  const uint8_t setting = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (setting % 6) {
    case 0: Decoders(text); break;
    case 1: Charset(text, setting & 8); break;
    case 2: AfList(text, setting / 6); break;
    case 3: Templates(text, setting); break;
    case 4: Words(text); break;
    default: RdsSettingsDocument(text); break;
  }
  return 0;
}
