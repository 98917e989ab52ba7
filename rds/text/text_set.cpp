#include "rds/text/text_set.h"

#include <algorithm>

#include "core/text.h"
#include "rds/encoder_settings.h"

namespace brelvox {

void PublishRdsTextSet(RdsTextSetHandover& handover, std::shared_ptr<RdsTextSet> set) {
  std::lock_guard lock(handover.text_set_mutex);
  auto& retired = handover.retired_text_sets;
  if (handover.current_text_set) {
    retired.reserve(retired.size() + 1);  // a failure here leaves the current set current
    retired.push_back(std::move(handover.current_text_set));
  }
  handover.current_text_set = std::move(set);
  std::erase_if(retired, [](const RdsTextSetRef& held) { return held.use_count() == 1; });
}

bool TakeOverRdsTextSet(RdsTextSetHandover& handover, RdsTextSetRef& encoder_text_set) {
  std::unique_lock lock(handover.text_set_mutex, std::try_to_lock);
  if (!lock.owns_lock() || !handover.current_text_set || handover.current_text_set == encoder_text_set) return false;
  encoder_text_set = handover.current_text_set;
  return true;
}

}  // namespace brelvox

namespace brelvox {
namespace {

void PadTo(std::string& text, size_t size, char fill) {
  if (text.size() < size) text.append(size - text.size(), fill);
}

// Pads to the next multiple of 4 when that does not pass the limit.
void PadToQuad(std::string& text, size_t limit, char fill) {
  const size_t quad = (text.size() + 3) / 4 * 4;
  if (quad <= limit) PadTo(text, quad, fill);
}

}  // namespace

FieldSpans ClipFieldSpans(const FieldSpans& fields, int32_t length) {
  FieldSpans clipped;
  for (auto [code, span] : fields) {
    if (span.start >= length) continue;
    if (span.length > length - span.start) span.length = length - span.start;
    clipped.Set(code, span);
  }
  return clipped;
}

RdsTextResult ExpandMetadataFieldA(std::string_view text, int32_t strategy, size_t limit) {
  ExpandedText expanded = ExpandMetadataTemplate(text, TextUnit::kBytes);
  RdsTextResult result;
  result.text = std::move(expanded.text);
  if (result.text.size() > limit) result.text.resize(limit);
  result.fields = ClipFieldSpans(expanded.fields, static_cast<int32_t>(result.text.size()));
  switch (strategy) {
    case kRtCutCr:
      if (result.text.size() < limit) result.text.push_back('\r');
      PadToQuad(result.text, limit, '\r');
      break;
    case kRtCutSpc:
    case kRtCutNul:
      PadToQuad(result.text, limit, strategy == kRtCutSpc ? ' ' : '\0');
      break;
    case kRtSpc:
    case kRtNul: {
      const char fill = strategy == kRtSpc ? ' ' : '\0';
      if (result.text.size() <= 32) {
        PadTo(result.text, 32, fill);
        result.short_form = 1;
      } else {
        PadTo(result.text, limit, fill);
      }
      break;
    }
    default:
      break;
  }
  return result;
}

RdsTextResult ExpandMetadataFieldB(std::string_view text, size_t limit) {
  ExpandedText expanded = ExpandMetadataTemplate(text, TextUnit::kCharacters);
  RdsTextResult result;
  result.text = Utf8Truncate(expanded.text, limit);
  result.fields = ClipFieldSpans(expanded.fields, static_cast<int32_t>(Utf8Length(result.text)));
  if (result.text.size() < limit) {
    result.text.push_back('\r');
    PadToQuad(result.text, limit, '\r');
  }
  return result;
}

namespace {

template <class Format, class Expand>
void ExpandRdsTextTemplate(int64_t song_end, const RdsTextSource& source, const MetadataDocumentRef& document,
                           RdsTextPair& pair, Format format, Expand expand) {
  auto store = [](RdsTextResult formatted, RdsRenderedText& target) {
    target.text = std::move(formatted.text);
    target.fields = formatted.fields;
    target.version_a = formatted.short_form == 0;
  };
  store(format(source.static_text), pair.static_text);
  if (source.dynamic_on && document) {
    PlaceholderResult expanded = expand(source.dynamic_template);
    store(format(expanded.expanded ? std::string_view(expanded.text) : std::string_view(source.dynamic_template)),
          pair.dynamic_text);
    pair.dynamic_valid = true;
    pair.song_end = song_end;
  }
}

}  // namespace

void ExpandRdsTextTemplateA(int64_t song_end, const RdsTextSource& source, const RdsEncoderSettings& record,
                            const MetadataDocumentRef& document, size_t limit, RdsTextPair& pair) {
  ExpandRdsTextTemplate(
      song_end, source, document, pair,
      [&](std::string_view text) { return ExpandMetadataFieldA(text, record.rt_strategy, limit); },
      [&](std::string_view text) { return ExpandMetadataPlaceholders(text, document, record.use_ebu_chars); });
}

void ExpandRdsTextTemplateB(int64_t song_end, const RdsTextSource& source, const RdsEncoderSettings&,
                            const MetadataDocumentRef& document, size_t limit, RdsTextPair& pair) {
  ExpandRdsTextTemplate(
      song_end, source, document, pair, [&](std::string_view text) { return ExpandMetadataFieldB(text, limit); },
      [&](std::string_view text) { return ExpandMetadataPlaceholdersB(text, document); });
}

void BuildRdsTextSet(RdsTextSetHandover& handover, const MetadataDocumentRef& document, int64_t song_end,
                     const RdsEncoderSettings& record) {
  auto set = std::make_shared<RdsTextSet>();
  ExpandRdsTextTemplateA(song_end, record.rt_source, record, document, kRdsRtBytes, set->rt);
  ExpandRdsTextTemplateB(song_end, record.ert_source, record, document, kRdsErtBytes, set->ert);
  PublishRdsTextSet(handover, std::move(set));
}

}  // namespace brelvox
