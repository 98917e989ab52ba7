// RDS text sets: the finished RadioText and enhanced RadioText of a chain,
// static and dynamic, with the spans of their tagged fields, and their
// hand-over from the update thread to the group encoder.
//
// A set never changes once published. The update side replaces the current
// set under the hand-over mutex and keeps replaced sets in a retired list
// until nothing else holds them, so that every set is freed on the update
// side (or with the module), never on the audio thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/polling_mutex.h"
#include "rds/text/text_templates.h"

namespace brelvox {

// One finished text. The spans are clipped to the text as sent: a span that
// starts at or past the end of the cut text is dropped, one that crosses it
// is shortened (bytes for RT, characters for eRT).
struct RdsRenderedText {
  std::string text;     // exactly as sent; RT <= 64 bytes (32 when !version_a), eRT <= 128
  FieldSpans fields;    // by RT+ content type code
  bool version_a = true;  // false: the 32-character form for version B groups
};

struct RdsTextPair {
  RdsRenderedText static_text;
  RdsRenderedText dynamic_text;
  bool dynamic_valid = false;
  int64_t song_end = 0;  // ns UTC on the wall clock; 0: no end

  // The dynamic text while it is valid and its song has not ended at now,
  // else the static text.
  const RdsRenderedText& Choose(int64_t now) const {
    return dynamic_valid && (song_end == 0 || song_end > now) ? dynamic_text : static_text;
  }
};

struct RdsTextSet {
  RdsTextPair rt;
  RdsTextPair ert;
};

using RdsTextSetRef = std::shared_ptr<const RdsTextSet>;

// The publishing side of the hand-over, a member of the metadata module.
struct RdsTextSetHandover {
  PollingMutex text_set_mutex;  // guards the two members below and every holder count change
  RdsTextSetRef current_text_set;
  std::vector<RdsTextSetRef> retired_text_sets;  // in order of retirement
};

// Update side: makes set current, retires the previous one and frees every
// retired set that nothing else holds. Waits for the mutex.
void PublishRdsTextSet(RdsTextSetHandover& handover, std::shared_ptr<RdsTextSet> set);

// Encoder side, once per group: when the mutex is free and the current set
// differs from encoder_text_set, makes encoder_text_set hold it. Never waits,
// allocates or frees (the released set is still held by the retired list).
// True when the held set changed.
bool TakeOverRdsTextSet(RdsTextSetHandover& handover, RdsTextSetRef& encoder_text_set);

// A finished RadioText and its clipped field spans.
struct RdsTextResult {
  std::string text;
  FieldSpans fields;
  int32_t short_form = 0;  // 1: padded to the 32-byte form (strategies SPC and NUL)
};

// The RadioText formatter: expands the field markup counting bytes, keeps the
// first limit bytes (one byte per RDS character) and finishes the text by the
// strategy (RdsRtStrategy).
RdsTextResult ExpandMetadataFieldA(std::string_view text, int32_t strategy, size_t limit);
// The enhanced RadioText formatter: expands counting characters, cuts to at
// most limit bytes at a character boundary and ends a shorter text with a
// carriage return, padded with carriage returns to a multiple of 4.
RdsTextResult ExpandMetadataFieldB(std::string_view text, size_t limit);

// The spans that lie in the first length units: a span starting at or past
// length is dropped, one crossing it is shortened.
FieldSpans ClipFieldSpans(const FieldSpans& fields, int32_t length);

struct RdsEncoderSettings;
struct RdsTextSource;

// Fills pair from the source: the formatted static text and, when the
// source is dynamic and a document exists, the formatted expansion of the
// template, valid until song_end (ns UTC; 0: no end).
void ExpandRdsTextTemplateA(int64_t song_end, const RdsTextSource& source, const RdsEncoderSettings& record,
                            const MetadataDocumentRef& document, size_t limit, RdsTextPair& pair);
void ExpandRdsTextTemplateB(int64_t song_end, const RdsTextSource& source, const RdsEncoderSettings& record,
                            const MetadataDocumentRef& document, size_t limit, RdsTextPair& pair);

// Builds a set from the record's text sources and the document, its dynamic
// texts valid until song_end, and publishes it through handover. Update
// thread.
void BuildRdsTextSet(RdsTextSetHandover& handover, const MetadataDocumentRef& document, int64_t song_end,
                     const RdsEncoderSettings& record);

}  // namespace brelvox
