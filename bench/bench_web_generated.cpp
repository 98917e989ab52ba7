// One whole page generation from the built-in description with the link's
// answers already in memory: the parse, the initialisation, the interface
// description, the builders, the script and the request-level template
// parse. Page requests wait on the generator's lock for the part after the
// initialisation (InstallPages).
#include <benchmark/benchmark.h>

#include "commands/builtin_pictures.h"
#include "instance/process_description.h"
#include "web/server/auth/auth_mux.h"
#include "web/server/global_data.h"
#include "web/server/json/base64.h"
#include "web/server/pages/generated_html.h"
#include "web/server/template_data.h"
#include "web/ui/vars/xml.h"

namespace brelvox::bench {
namespace {

struct Generator {
  web::GlobalData global;
  web::auth::AuthMux accounts{web::auth::AskThrough(nullptr), ""};
  web::GeneratedHTML pages{nullptr, global, accounts, std::make_shared<web::TemplateData>(), false};
  std::string logo = web::Base64Decode(BuiltinLogoBase64()).value_or("");
  std::string icon = web::Base64Decode(BuiltinIconBase64()).value_or("");
};

void BM_GeneratedPages_WholeGeneration(benchmark::State& state) {
  Generator generator;
  const std::string xml = GetProcessXml();
  for (auto _ : state) {
    vars::Process process = vars::ReadProcess(xml);
    process.Initialize("");
    const web::GenerateResult result = generator.pages.InstallPages(process, generator.logo, generator.icon, "mem");
    if (!result.ok()) state.SkipWithError(result.error.c_str());
  }
}
BENCHMARK(BM_GeneratedPages_WholeGeneration)->Unit(benchmark::kMillisecond);

void BM_GeneratedPages_InstallUnderLock(benchmark::State& state) {
  Generator generator;
  vars::Process process = vars::ReadProcess(GetProcessXml());
  process.Initialize("");
  for (auto _ : state) {
    const web::GenerateResult result = generator.pages.InstallPages(process, generator.logo, generator.icon, "mem");
    if (!result.ok()) state.SkipWithError(result.error.c_str());
  }
}
BENCHMARK(BM_GeneratedPages_InstallUnderLock)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvox::bench
