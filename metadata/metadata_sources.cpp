// The source side of a chain's metadata module: applying the metadata
// settings, starting and stopping the source, and handing what the sources
// deliver to the input dispatcher.
#include <cmath>
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "metadata/metadata_module.h"
#include "services/event_services.h"
#include "services/loop_objects.h"

namespace brelvox {
namespace {

// NaN equals nothing, itself included, so a NaN polltime counts as a changed setting.
bool SameNumber(double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

}  // namespace

const CParameters& MetadataModule::Options() const {
  // Gives callers a valid reference when there is no owner; lookups then find no options.
  static const CParameters empty;
  return instance != nullptr ? instance->Options() : empty;
}

void MetadataModule::StopSources() {
  // A new token first: what the old source reports while it is taken down
  // finds its token gone.
  sourceToken_ = std::make_shared<const int>(0);
  scriptHost.ClearInput();
  source_.reset();
}

void MetadataModule::SetSourceError(const std::string& text) {
  metadataStatus->status = kMetadataError;
  metadataStatus->error = true;
  metadataStatus->source_error = text;
  scriptHost.ClearInput();
}

void MetadataModule::SetSourceRunning() {
  metadataStatus->status = kMetadataRunning;
  metadataStatus->error = false;
  metadataStatus->source_error.clear();
}

void MetadataModule::ApplySourceSettings(MetadataSettings& applied, bool enabled) {
  // Kept before the overwrite, because the decisions below compare the old settings with the new.
  const MetadataSettings previous = applied;
  applied = *metadataSettings;
  if (!enabled) applied.on = false;
  if (noUi) return;

  if (!applied.set_known_scripts.empty()) {
    std::string text = LoadMetadataScriptText(parser, applied.set_known_scripts);
    if (!text.empty()) {
      applied.script = text;
      // The loaded text also goes into the live settings, as the next application copies them
      // again and would otherwise bring back the old script. An empty result keeps the current
      // script.
      metadataSettings->script = std::move(text);
    }
  }
  metadataSettings->set_known_scripts.clear();

  if (applied.on != previous.on || applied.script != previous.script) {
    scriptHost.ClearScript();
    if (!applied.on) {
      scriptSet = false;
      metadataStatus->script_error.clear();
      metadataStatus->status = kMetadataOff;
      {
        std::lock_guard lock(documentMutex);
        metadataDocument.reset();
      }
      // Withdraws the last published script document, if there is one.
      PublishScriptDocument({});
      StopSources();
      restartPending = true;
      return;
    }
    scriptHost.SetScriptText(applied.script);
    scriptSet = true;
    restartPending = true;
  } else {
    // Reached when neither the switch nor the script changed, for example when metadata was off
    // and stays off.
    if (!scriptSet) {
      StopSources();
      restartPending = true;
      return;
    }
    const bool unchanged = applied.metamode == previous.metamode && applied.path == previous.path &&
                           applied.port == previous.port && SameNumber(applied.polltime, previous.polltime) &&
                           applied.user == previous.user && applied.password == previous.password;
    // Keeps a running source and its connection through refreshes that concern other settings,
    // such as the one RdsDuration requests.
    if (unchanged && !restartPending) return;
  }

  StopSources();
  // Without services the settings are only recorded; SetContext asks for the
  // application that starts them.
  if (!servicesContext) return;
  // Set before the factory runs, so that whatever the new source reports replaces these texts.
  if (!previous.on) {
    metadataStatus->source_error = "not configured";
    metadataStatus->script_error = "not configured";
    metadataStatus->status = kMetadataError;
  }
  switch (applied.metamode) {
    case 1: source_ = StartFileSource(*this, applied); break;
    case 2: source_ = StartUrlSource(*this, applied); break;
    case 0: source_ = StartTcpServerSource(*this, applied); break;
    default: break;
  }
  // Cleared even if the factory returned null, so another start waits for a changed setting or for
  // Refresh. The return without services above leaves it set.
  restartPending = false;
}

void MetadataModule::OnSourceEvent(SourceEvent event, std::string_view data, std::string_view text) {
  if (event == SourceFailed) {
    SetSourceError(std::string(text));
    return;
  }
  // Every event except a failure, SourceClosed included, marks the source as running and clears an
  // earlier error. A failure is not passed to the script host as an event; SetSourceError only
  // clears its input.
  SetSourceRunning();
  scriptHost.OnEvent(event, data);
}

}  // namespace brelvox
