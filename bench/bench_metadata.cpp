// Metadata input from the update thread through the script runner process:
// the start of a runner with its script, one 2 KB XML connection through the
// dispatcher and the parser engine, in microseconds, and a 16 MiB stream in
// 4 KiB pieces that each end in ">" (each piece is attempted as a document),
// in milliseconds. Each ends when the runner has answered everything.
#include <benchmark/benchmark.h>
#include <event2/event.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/options.h"
#include "metadata/metadata_module.h"
#include "metadata/metadata_owner.h"
#include "metadata/metadata_store.h"
#include "params/settings.h"
#include "params/status_records.h"
#include "services/event_services.h"
#include "services/library_setup.h"

namespace brelvox::bench {
namespace {

constexpr char kXmlScript[] =
    R"x(UseXmlParser() function OnXMLParsed() meta:Set("artist", XPath("string(artist)")) )x"
    R"x(meta:Set("title", XPath("string(title)")) end)x";

class Owner final : public IMetadataOwner {
 public:
  const CParameters& Options() const override { return options; }
  void RequestSettingsRefresh() override {}
  CMetadataStore& MetadataStore() override { return store; }
  CParameters options;
  CMetadataStore store;
};

struct MetadataRun {
  MetadataRun() {
    static const bool once = (services::LibraryInitB(), true);
    (void)once;
    services->Start();
    live.metadata.on = true;
    live.metadata.metamode = 9;  // no source: the bench is the source
    live.metadata.script = kXmlScript;
    live.rds.on = true;
    module = InitChainMember33(&owner, &live.rds, &status.rds, &live.metadata, &status.metadata);
    module->SetContext(services);
    module->ApplyChangedSettings();
  }
  ~MetadataRun() {
    Settle();
    module.reset();
    services->Stop();
  }
  // Runs the loop on this thread until the runner has answered.
  void Settle() {
    while (module->scriptHost.Busy()) event_base_loop(services->Base(), EVLOOP_ONCE);
  }
  Owner owner;
  ProcessorSettings live;
  SettingsStatus status;
  std::shared_ptr<services::CEventServices> services = std::make_shared<services::CEventServices>();
  std::unique_ptr<MetadataModule> module;
};

// A song document of about 2 KB: artist, title and padding elements.
std::string SongDocument(int n) {
  std::string text = "<song><artist>Artist " + std::to_string(n) + "</artist><title>Title</title>";
  while (text.size() < 2000) text += "<extra kind=\"padding\">some text of the automation system</extra>";
  return text + "</song>";
}

void BM_MetadataXmlConnection(benchmark::State& state) {
  MetadataRun run;
  int n = 0;
  for (auto _ : state) {
    const std::string document = SongDocument(n++ & 1);
    run.module->OnSourceEvent(SourceConnected, "bench", {});
    run.module->OnSourceEvent(SourceData, document, {});
    run.module->OnSourceEvent(SourceClosed, {}, {});
    run.Settle();
    run.owner.store.Find("xml_metadata", true);
  }
}
BENCHMARK(BM_MetadataXmlConnection)->Unit(benchmark::kMicrosecond);

// A new runner: the process, the script's state and its first connection.
void BM_MetadataRunnerStart(benchmark::State& state) {
  MetadataRun run;
  for (auto _ : state) {
    run.module->scriptHost.SetScriptText(kXmlScript);
    run.module->OnSourceEvent(SourceConnected, "bench", {});
    run.Settle();
  }
}
BENCHMARK(BM_MetadataRunnerStart)->Unit(benchmark::kMicrosecond);

void BM_MetadataStream16MiB(benchmark::State& state) {
  MetadataRun run;
  std::string piece(4096, 'x');
  piece.front() = '<';
  piece.back() = '>';
  const size_t pieces = (size_t{16} << 20) / piece.size();
  for (auto _ : state) {
    run.module->OnSourceEvent(SourceConnected, "bench", {});
    for (size_t i = 0; i < pieces; ++i) {
      run.module->OnSourceEvent(SourceData, piece, {});
      event_base_loop(run.services->Base(), EVLOOP_NONBLOCK);
    }
    run.module->OnSourceEvent(SourceClosed, {}, {});
    run.Settle();
  }
}
BENCHMARK(BM_MetadataStream16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace brelvox::bench
