/*
 * Builds the chain's shared metadata document and song end from the metadata store, and exchanges
 * RDS settings and status with the audio thread. RdsDuration drives the update side: UpdateFromXml
 * swaps a new document in under documentMutex, its DURATION sets song_end, and a settings refresh
 * is requested. Settings are prepared in staged_settings, copied by HandOverSettings and swapped
 * in by TakeOverSettings, so the audio thread never frees a record. SetContext supplies the
 * services that sources need, and Refresh takes them away again.
 */
#include "metadata/metadata_module.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include <pugixml.hpp>

#include "core/log.h"
#include "core/module_path.h"
#include "core/options.h"
#include "metadata/metadata_file_source.h"
#include "metadata/metadata_store.h"
#include "metadata/text_decoding.h"
#include "rds/rds_identity.h"
#include "services/event_services.h"
#include "services/file_watch.h"
#include "services/loop_objects.h"

namespace brelvox {
namespace {

// One of these names in the store's list is enough for UpdateFromXml to rebuild the document;
// other names leave it alone.
constexpr const char* kWatchedNames[] = {"xml_metadata", "title", "artist", "DURATION"};
constexpr const char* kFieldNames[] = {"title", "artist", "DURATION"};

// Seconds of a DURATION text: h:m:s, m:s or s, read as the C conversions
// "%d:%d:%d", "%d:%d" and "%d" read them. The sum is taken in 64 bits.
bool ParseDurationSeconds(const std::string& text, int64_t& seconds) {
  // The longest form goes first, because "%d:%d" would also accept the head of "1:02:03" and give
  // 62 instead of 3723. A failed attempt may leave values behind, but the next one overwrites
  // those it uses: "3:20" ends as m = 3, s = 20, so 200. Text after the numbers is ignored.
  int h = 0, m = 0, s = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) == 3) {
    seconds = int64_t{h} * 3600 + int64_t{m} * 60 + s;
  } else if (std::sscanf(text.c_str(), "%d:%d", &m, &s) == 2) {
    seconds = int64_t{m} * 60 + s;
  } else if (std::sscanf(text.c_str(), "%d", &s) == 1) {
    seconds = s;
  } else {
    return false;
  }
  return true;
}

// now + seconds in nanoseconds, held at the ends of the 64-bit range.
int64_t SongEndAfter(int64_t now, int64_t seconds) {
  // Both steps can overflow: 9223372036 is the last whole second count whose nanoseconds fit,
  // while an hour field of 2147483647 gives about 7.7e12 seconds. The sign of seconds then picks
  // the end of the range.
  int64_t ns = 0;
  int64_t end = 0;
  if (__builtin_mul_overflow(seconds, int64_t{1000000000}, &ns) || __builtin_add_overflow(now, ns, &end))
    return seconds < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return end;
}

}  // namespace

MetadataModule::MetadataModule(IMetadataOwner* owner, RdsSettings* rds_settings_in, RdsStatus* rds_status_in,
                               MetadataSettings* metadata_settings, MetadataStatus* metadata_status)
    : instance(owner),
      metadataSettings(metadata_settings),
      metadataStatus(metadata_status),
      rds_settings(rds_settings_in),
      rds_status(rds_status_in),
      encoder_settings(std::make_unique<RdsEncoderSettings>()),
      sourceToken_(std::make_shared<const int>(0)) {
  // The encoder state keeps addresses of members, so the module must stay where it was built.
  encoder_state.text_sets = &text_sets;
  encoder_state.clock = &wall_clock;
  encoder_state.log_groups = owner != nullptr && owner->Options().GetBool("LOG_RDS").value_or(false);
}

MetadataModule::~MetadataModule() {
  // Sources are stopped while servicesContext is still held. The last reset expires the token that
  // StopSources has just made, so a late guarded callback cannot enter a module being destroyed.
  scriptWatch.reset();
  StopSources();
  scriptHost.SetServices(nullptr);
  sourceToken_.reset();
}

std::unique_ptr<MetadataModule> InitChainMember33(IMetadataOwner* owner, RdsSettings* rds_settings,
                                                  RdsStatus* rds_status, MetadataSettings* metadata_settings,
                                                  MetadataStatus* metadata_status) {
  return std::make_unique<MetadataModule>(owner, rds_settings, rds_status, metadata_settings, metadata_status);
}

bool MetadataModule::SetContext(std::shared_ptr<services::CEventServices> services) {
  servicesContext = std::move(services);
  scriptHost.SetServices(servicesContext.get(), CScriptHost::RunnerPath(GetLibraryModulePath()));
  const CParameters& options = Options();
  if (std::optional<bool> no_ui = options.GetBool("Metadata_no_ui")) noUi = *no_ui;
  // The stored source settings start at the application this asks for.
  if (instance != nullptr) instance->RequestSettingsRefresh();
  // Without the UI neither the script directory is used nor a source started, as
  // ApplySourceSettings returns early too.
  if (noUi) return true;

  std::string directory;
  if (!options.GetBool("Metadata_no_auto_path").value_or(false)) {
    const std::filesystem::path library = GetLibraryModulePath();
    if (!library.empty()) {
      const std::filesystem::path candidate = library.parent_path() / kMetadataScriptDirectoryName;
      std::error_code error;
      if (std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) {
        directory = candidate.string();
        BVX_LOG(kVerb) << "Found directory for scripts in " << directory;
      }
    }
  }
  // A provided path wins over the directory found beside the library, and an empty one turns
  // scanning off.
  if (std::optional<std::string> provided = options.Find("Metadata_provided_path")) directory = *provided;
  scriptDirectory_ = directory;
  if (directory.empty()) return true;

  // The watch comes before the first scan, so that a script added between the two can still cause
  // a rescan. Without services the directory is scanned once and not watched.
  scriptWatch = servicesContext ? WatchMetadataScripts(*this, directory) : nullptr;
  RescanScripts(directory);
  return true;
}

void MetadataModule::Refresh() {
  // The sources go first, since Services() dereferences servicesContext, which is released last.
  // restartPending makes the next application start a source even when no setting has changed.
  StopSources();
  restartPending = true;
  scriptWatch.reset();
  scriptHost.SetServices(nullptr);
  servicesContext.reset();
}

void MetadataModule::RescanScripts(const std::string& directory) {
  bool changed = false;
  try {
    changed = parser.DiscoverScripts(directory);
  } catch (const std::exception&) {
    BVX_LOG(kWarn) << "Can not parse metadata script directory " << directory;
    metadataStatus->known_scripts.clear();
    metadataStatus->has_known_scripts = false;
    return;
  }
  if (changed) PublishKnownScripts();
  // Set even when the scan found no change, because ScriptDirectoryFailed clears the flag but
  // keeps the list.
  metadataStatus->has_known_scripts = !metadataStatus->known_scripts.empty();
}

void MetadataModule::PublishKnownScripts() { metadataStatus->known_scripts = parser.ScriptNames(); }

void MetadataModule::ScriptDirectoryFailed() { metadataStatus->has_known_scripts = false; }

void MetadataModule::PublishScriptDocument(const std::string& text) {
  if (!text.empty()) {
    // A repeated document stops here, so the sequence A, A, empty, empty gives one publication and
    // one withdrawal.
    if (text == lastScriptDocument) return;
    lastScriptDocument = text;
    if (instance != nullptr) instance->PublishMetadata("xml_metadata", text);
  } else if (!lastScriptDocument.empty()) {
    lastScriptDocument.clear();
    if (instance != nullptr) instance->WithdrawMetadata("xml_metadata");
  }
}

MetadataDocumentRef MetadataModule::Document() const {
  std::lock_guard lock(documentMutex);
  return metadataDocument;
}

bool MetadataModule::UpdateFromXml(CMetadataStore& store) {
  const std::vector<std::string> names = store.ListNames();
  if (names.empty()) {
    BVX_LOG(kWarn) << "Metadata update with no data";
    return false;
  }
  bool changed = false;
  for (const char* name : kWatchedNames) {
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    // A listed name counts as a change even if Find gives no value for it; that is how a document
    // can be dropped below. The loop runs on so that hostMetadataSeen sees each name.
    changed = true;
    if (store.Find(name, true) && noUi) hostMetadataSeen = true;
  }
  if (!changed) return false;

  auto document = std::make_shared<pugi::xml_document>();
  bool has_data = false;
  if (std::optional<std::string> xml = store.Find("xml_metadata", true)) {
    has_data = true;
    const pugi::xml_parse_result parsed =
        document->load_buffer(xml->data(), xml->size(), pugi::parse_default | pugi::parse_declaration);
    // A parse error is only logged: what pugixml could read stays in the document and the single
    // fields are still added.
    if (!parsed) BVX_LOG(kWarn) << "Metadata xml_metadata parse error: " << parsed.description();
  }
  pugi::xml_node metadata = document->child("metadata");
  if (!metadata) metadata = document->append_child("metadata");
  for (const char* name : kFieldNames) {
    std::optional<std::string> value = store.Find(name, true);
    if (!value) continue;
    has_data = true;
    // A single field replaces the element of the same name: title "A" in the XML and "B" in the
    // store give "B".
    pugi::xml_node element = metadata.child(name);
    if (!element) element = metadata.append_child(name);
    element.text().set(value->c_str());
  }
  // Hosts may hand texts in a single-byte code page: the document holds UTF-8.
  RepairMetadataText(metadata);

  // Declared outside the locked block, so that the old document, if this was its last reference,
  // is freed after the mutex is released.
  MetadataDocumentRef replaced;
  {
    std::lock_guard lock(documentMutex);
    replaced = std::move(metadataDocument);
    // Without data the member stays empty after the move, and Document() then gives null.
    if (has_data) metadataDocument = std::move(document);
  }
  return true;
}

void MetadataModule::RdsDuration(CMetadataStore& store) {
  if (!UpdateFromXml(store)) return;
  // The duration counts from this moment: "3:20" ends 200 seconds from now. A missing, empty or
  // unreadable DURATION leaves 0.
  const int64_t now = wall_clock.Now();
  const MetadataDocumentRef document = Document();
  std::string text;
  int64_t end = 0;
  if (document && FindMetadataValue(*document, "DURATION", text) && !text.empty()) {
    int64_t seconds = 0;
    if (ParseDurationSeconds(text, seconds))
      end = SongEndAfter(now, seconds);
    else
      BVX_LOG(kWarn) << "Bad DURATION for RDS: " << text;
  }
  song_end = end;
  if (instance != nullptr) instance->RequestSettingsRefresh();
}

void MetadataModule::RebuildRdsTextSet(const RdsEncoderSettings& record) {
  BuildRdsTextSet(text_sets, Document(), song_end, record);
}

void MetadataModule::HandOverSettings() {
  // The copy is complete before the old record is replaced. A second hand-over before the next
  // chunk replaces the first, so only the newest settings arrive.
  auto finished = std::make_unique<RdsEncoderSettings>(staged_settings);
  handed_settings_ = std::move(finished);  // frees an untaken record or the one given back
  staged_pending = true;
}

void MetadataModule::ApplyChangedSettings() {
  RdsParseIdentity(*this, staged_settings);
  HandOverSettings();
}

void MetadataModule::ApplyAllSettings() {
  ChainParseRdsIdentity(*this, staged_settings);
  HandOverSettings();
}

void MetadataModule::TakeOverSettings() noexcept {
  // Without this check the next chunk would swap the old record back in.
  if (!staged_pending) return;
  encoder_settings.swap(handed_settings_);
  staged_pending = false;
}

void MetadataModule::SnapshotStatus() noexcept {
  if (snapshot_countdown > 0) {
    --snapshot_countdown;
    return;
  }
  // One call in twelve copies the status: the 1st, the 13th, the 25th.
  snapshot_countdown = 11;
  status_snapshot = encoder_status;
}

}  // namespace brelvox
