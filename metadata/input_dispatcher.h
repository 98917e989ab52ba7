// The input dispatcher: cuts what a metadata source delivers into what the
// parser engine is fed (whole documents, whole lines, or chunks as they come),
// keeps what is incomplete until more data, the flush or the close, and drops
// input that never completes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "metadata/metadata_source_sink.h"
#include "metadata/parser_engine.h"

namespace brelvox {

class CInputDispatcher {
 public:
  // Milliseconds after the last data at which incomplete input is fed.
  static constexpr int kFlushMs = 200;

  // armFlush(true) asks for OnFlush in kFlushMs (again, when pending),
  // armFlush(false) withdraws that request.
  CInputDispatcher(CMetadataParser& parser, std::function<void(bool)> armFlush)
      : parser_(parser), armFlush_(std::move(armFlush)) {}

  // A source event other than SourceFailed.
  void OnEvent(SourceEvent event, std::string_view data);
  // The flush is due: what waits is fed once and final.
  void OnFlush();
  // Forgets what waits and withdraws the flush.
  void Clear();

  std::string receiveBuffer;
  // Size of receiveBuffer at its last incomplete try as a document; 0 after
  // a fresh start of the buffer.
  size_t documentTrySize = 0;
  bool overflowWarned = false;

 private:
  void FeedFinal();
  void FeedDocuments(std::string_view data);
  void FeedLines(std::string_view data);
  void DropBuffer(const char* what);
  bool FeedDecoded(bool moreMayCome);

  CMetadataParser& parser_;
  std::function<void(bool)> armFlush_;
  // The last lines fed ended in a CR that ended the data too: a LF that
  // opens the next data completes that CR LF and ends no line of its own.
  bool endedInCr_ = false;
};

}  // namespace brelvox
