// The metadata module of a stage chain: the chain's metadata document built
// from the instance's metadata store, the song end, and the records through
// which RDS settings reach the chain's group encoder on the audio thread and
// the encoder's texts reach the status read-out.
//
// Chain wiring (chain member 25): the chain builds the module with
// InitChainMember33 and forwards to it
//   SetMetadataContext   -> SetContext          (update thread)
//   RefreshMetadataContext -> Refresh           (update thread)
//   ApplyAllSettings     -> ApplyAllSettings    (update thread, chain lock held)
//   ApplyChangedSettings -> ApplyChangedSettings (update thread, chain lock held)
//   ReadStatus           -> ReadStatus          (update thread, chain lock held)
//   SetMetadataDocument  -> RdsDuration         (update thread)
//   processing call      -> ChunkStart / ChunkEnd around each chunk (audio thread)
//   RDS modulator        -> NextGroup, once per group (audio thread)
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "metadata/metadata_owner.h"
#include "metadata/metadata_source_sink.h"
#include "metadata/parser_engine.h"
#include "metadata/script_host.h"
#include "params/settings.h"
#include "params/status_records.h"
#include "rds/encoder_settings.h"
#include "rds/group_encoder.h"
#include "rds/rds_identity.h"
#include "rds/text/text_set.h"
#include "rds/text/text_templates.h"
#include "rds/wall_clock.h"

namespace brelvox {

class CMetadataStore;

namespace services {
class CEventServices;
class CLoopTimer;
}  // namespace services

class MetadataModule final : public IMetadataSourceSink, public IRdsIdentityHost {
 public:
  // The pointers lead into the instance's live settings and status tree and
  // must outlive the module. Group logging follows the option LOG_RDS.
  MetadataModule(IMetadataOwner* owner, RdsSettings* rds_settings, RdsStatus* rds_status,
                 MetadataSettings* metadata_settings, MetadataStatus* metadata_status);
  ~MetadataModule();
  MetadataModule(const MetadataModule&) = delete;
  MetadataModule& operator=(const MetadataModule&) = delete;

  // Keeps the services, reads Metadata_no_ui and, unless it is set, finds,
  // watches and scans the script directory. Ends with a settings refresh
  // request, so that stored source settings start. Always true.
  bool SetContext(std::shared_ptr<services::CEventServices> services);
  // Stops the sources, releases the script watch and the services; the
  // sources restart at the next application after SetContext.
  void Refresh();

  // The parser's song callback: a new non-empty document is published as
  // "xml_metadata", an empty one after a published one withdraws it.
  void PublishScriptDocument(const std::string& text);

  // IRdsIdentityHost. The source half of the settings application: applied
  // is the copy kept in staged_settings, enabled the RDS switch.
  RdsSettings& LiveRdsSettings() override { return *rds_settings; }
  void ApplySourceSettings(MetadataSettings& applied, bool enabled) override;
  // Builds the record's text set from the document and song_end into text_sets.
  void RebuildRdsTextSet(const RdsEncoderSettings& record) override;
  // Releases the source and the input held and renews the source token.
  void StopSources();
  // The metadata half of the status read-out.
  void UpdateMetadataStatus(const MetadataSettings& applied);

  // IMetadataSourceSink.
  void OnSourceEvent(SourceEvent event, std::string_view data, std::string_view text) override;
  void SetSourceError(const std::string& text) override;
  void SetSourceRunning() override;
  services::CEventServices& Services() override { return *servicesContext; }
  const CParameters& Options() const override;
  std::weak_ptr<const void> SourceToken() const override { return sourceToken_; }
  void RescanScripts(const std::string& directory) override;
  void ScriptDirectoryFailed() override;

  // The running source, null when none.
  IMetadataSource* Source() const { return source_.get(); }
  bool PollMode() const { return source_ != nullptr && source_->PollMode(); }
  // A flush of incomplete data is pending.
  bool FlushPending() const { return scriptHost.status().flushPending; }
  const std::string& ScriptDirectory() const { return scriptDirectory_; }

  // The body of the chain's SetMetadataDocument: rebuilds the document from
  // the store, sets song_end from its DURATION and requests a settings
  // refresh. Nothing when UpdateFromXml gives false.
  void RdsDuration(CMetadataStore& store);
  // True when the document was rebuilt from the store's watched names.
  bool UpdateFromXml(CMetadataStore& store);

  // Update thread, chain lock held: apply the RDS settings to staged_settings
  // and hand a finished copy to the audio thread, which takes it at its next
  // chunk. The full application first resets the switches; it too hands over
  // at the next chunk, since the encoder reads its record outside the lock.
  void ApplyChangedSettings();
  void ApplyAllSettings();

  // Update thread, chain lock held: fills the rds status from staged_settings
  // and status_snapshot.
  void ReadStatus();

  // Audio thread, around each chunk: try the chain lock and, when it is free,
  // take over handed settings (before) or count down to the next status
  // snapshot (after). A busy lock skips the step.
  template <class Lock>
  void ChunkStart(Lock& chain_lock) {
    std::unique_lock lock(chain_lock, std::try_to_lock);
    if (lock.owns_lock()) TakeOverSettings();
  }
  template <class Lock>
  void ChunkEnd(Lock& chain_lock) {
    std::unique_lock lock(chain_lock, std::try_to_lock);
    if (lock.owns_lock()) SnapshotStatus();
  }
  // The two steps themselves, chain lock held. Neither allocates, frees or throws.
  void TakeOverSettings() noexcept;
  void SnapshotStatus() noexcept;

  // The chain's group callable: the next group from the encoder, on the
  // record taken over last. Never allocates, frees, waits or throws.
  RdsGroup NextGroup() noexcept { return RdsNextGroup(encoder_state, *encoder_settings, encoder_status); }

  // The document, shared; empty when none.
  MetadataDocumentRef Document() const;

  IMetadataOwner* instance;
  MetadataSettings* metadataSettings;
  MetadataStatus* metadataStatus;
  mutable std::mutex documentMutex;
  MetadataDocumentRef metadataDocument;
  // Finds the scripts of the script directory; scripts run in scriptHost.
  CMetadataParser parser;
  bool scriptSet = false;
  bool restartPending = false;
  std::string lastScriptDocument;
  bool noUi = false;
  bool hostMetadataSeen = false;
  // Runs the script and the input dispatcher away from the loop.
  CScriptHost scriptHost{[this](const std::string& text) { PublishScriptDocument(text); }};
  std::shared_ptr<services::CEventServices> servicesContext;
  std::shared_ptr<services::CFileWatch> scriptWatch;

  RdsSettings* rds_settings;
  RdsStatus* rds_status;
  WallClock wall_clock;  // CT, song end and the dump's ODA ages
  // The encoder's running state (audio thread); bound to text_sets and
  // wall_clock, log_groups from the option LOG_RDS.
  RdsEncoderState encoder_state;

  RdsTextSetHandover text_sets;
  int64_t song_end = 0;  // ns UTC; 0: no end known

  bool staged_pending = false;  // chain lock
  int32_t snapshot_countdown = 0;  // chain lock

  // The record the encoder reads: only the audio thread follows this pointer
  // and exchanges it with handed_settings under the chain lock.
  std::unique_ptr<RdsEncoderSettings> encoder_settings;
  RdsEncoderStatus encoder_status;  // audio thread
  // Written by the settings application (chain lock).
  RdsEncoderSettings staged_settings;
  RdsEncoderStatus status_snapshot;  // chain lock

 private:
  void HandOverSettings();
  void PublishKnownScripts();

  std::shared_ptr<const int> sourceToken_;
  std::unique_ptr<IMetadataSource> source_;
  std::string scriptDirectory_;

  // A finished copy of staged_settings while staged_pending; afterwards the
  // record the audio thread gave back, freed here at the next hand-over.
  std::unique_ptr<RdsEncoderSettings> handed_settings_;
};

// The chain's set-up of its metadata member.
std::unique_ptr<MetadataModule> InitChainMember33(IMetadataOwner* owner, RdsSettings* rds_settings,
                                                  RdsStatus* rds_status, MetadataSettings* metadata_settings,
                                                  MetadataStatus* metadata_status);

}  // namespace brelvox
