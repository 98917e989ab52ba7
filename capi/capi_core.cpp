// Product information, option maps, logging and tracing entry points.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "capi/text_copy.h"
#include "core/barrier.h"
#include "core/log_callback.h"
#include "core/text.h"
#include "instance/host_parameters.h"

using namespace brelvox;

namespace {

// Serves the host calls around product data, options, logging and tracing. A host gets an option
// map from brelvoxa_NewParameters, changes it by key, hands it to a creation call and frees it
// itself. Building, reading and changing the map run inside Barrier, which is given the value to
// return when the work fails. The severity and logging calls share the default logger, which may
// not exist yet, so each of them tests it for null.
constexpr char kVersion[] = "2.0.2";
constexpr brelvoxa_process_info kProcessInfo{sizeof(brelvoxa_process_info), "TEVORA BRELVOXA", "brelvoxa_",
                                             "brelvoxa", kVersion};

}  // namespace

extern "C" {

// Points to static data, as brelvoxa_GetVersion does, so the host must not free the result.
BRELVOXA_API const brelvoxa_process_info* TEVORA_GetProcessInfo(void) { return &kProcessInfo; }

BRELVOXA_API const char* brelvoxa_GetVersion(void) { return kVersion; }

BRELVOXA_API brelvoxa_parameters* brelvoxa_NewParameters(void) {
  return Barrier("brelvoxa_NewParameters", Via::kDefault, static_cast<brelvoxa_parameters*>(nullptr), [] {
    log::EnsureLogging();
    auto parameters = std::make_unique<CHostParameters>();
    CParameters& options = parameters->options;
    for (const char* key : {"SETUP_USER", "SETUP_SECRET", "ADMIN_USER", "ADMIN_SECRET"})
      options.SetDefault(key, key, "");
    options.SetDefault("SSL_CERTIFICATE_PATH", "SSL_CERTIFICATE_PATH", "certificate.pem");
    options.SetDefault("SSL_PRIVATE_PATH", "SSL_PRIVATE_PATH", "privatekey.pem");
    // Ownership leaves the unique_ptr only here, so a throw while the defaults are set frees the
    // map. From now on the host owes one call to brelvoxa_FreeParameters.
    return ToHandle(parameters.release());
  });
}

BRELVOXA_API void brelvoxa_SetParameter(brelvoxa_parameters* parameters, const char* key, const char* value) {
  constexpr const char* kName = "brelvoxa_SetParameter";
  Barrier(kName, Via::kDefault, [&] {
    if (!parameters || !key) return LogCheckFailure(Via::kDefault, kName, " without valid parameters or name");
    // The key was tested one line earlier, since building a std::string from a null pointer is
    // undefined.
    if (!value) throw std::invalid_argument("null value for key " + std::string(key));
    FromHandle(parameters)->options.Set(key, value);
  });
}

BRELVOXA_API char* brelvoxa_GetParameter(brelvoxa_parameters* parameters, const char* key) {
  constexpr const char* kName = "brelvoxa_GetParameter";
  return Barrier(kName, Via::kDefault, static_cast<char*>(nullptr), [&]() -> char* {
    if (!parameters || !key) {
      LogCheckFailure(Via::kDefault, kName, " without valid parameters or name");
      return nullptr;
    }
    // The host gets its own copy and returns it through brelvoxa_FreeParameterValue. A key that is
    // not set takes the fallback text, so it is not reported as a failed check.
    return capi::CopyText(FromHandle(parameters)->options.GetString(key, ""));
  });
}

BRELVOXA_API void brelvoxa_FreeParameterValue(char* value) { std::free(value); }

BRELVOXA_API void brelvoxa_FreeParameters(brelvoxa_parameters* parameters) { delete FromHandle(parameters); }

BRELVOXA_API void brelvoxa_SetLogSeverity(int32_t level) {
  // Stored first and without a condition, so the level is kept even when no default logger exists
  // yet.
  log::SetDefaultLevel(level);
  if (log::Logger* defaultLogger = log::GetLogger(log::kDefaultLogger)) {
    defaultLogger->SetLevel(level);
    if (log::Logger* ringLogger = log::GetLogger(log::kRingLogger)) ringLogger->SetLevel(level);
  }
}

BRELVOXA_API void brelvoxa_SetLoggerCallback(brelvoxa_log_callback callback) {
  Barrier("brelvoxa_SetLoggerCallback", Via::kDefault,
          [&] { log::CLogCallbackAppender::Instance().SetCallback(callback, log::DefaultLevel()); });
}

// Keeps the bare provider pointer. CreateInstance later copies it into the traces of the instance,
// so the provider must outlive every instance made from these parameters.
BRELVOXA_API void brelvoxa_SetInstanceTracing(brelvoxa_parameters* parameters,
                                              const brelvoxa_tracing_provider* provider,
                                              brelvoxa_activity_id activity) {
  if (!parameters) return LogCheckFailure(Via::kDefault, "brelvoxa_SetInstanceTracing", " without valid parameters");
  FromHandle(parameters)->tracingProvider = provider;
  FromHandle(parameters)->tracingActivity = activity;
}

BRELVOXA_API void brelvoxa_SetInstanceTracingProcessActivity(brelvoxa_instance* instance,
                                                             brelvoxa_activity_id activity) {
  if (!instance)
    return LogCheckFailure(Via::kDefault, "brelvoxa_SetInstanceTracingProcessActivity", capi::kWithoutInstance);
  CProcessingInstance& processing = capi::FromHandle(instance)->Processing();
  // Only the audio trace and the plugins' blocks change here; the loop trace keeps the activity it
  // got at creation.
  SetTraceActivityId(processing.AudioTrace(), activity);
  processing.SetPluginsBlockActivity(activity);
}

BRELVOXA_API void plog_any(int32_t severity, const char* text, size_t length) {
  if (severity == kDebug) return;
  log::Logger* logger = log::GetLogger(log::kDefaultLogger);
  // Higher numbers are more verbose: at level 3 a record of severity 3 is written and one of
  // severity 4 is dropped.
  if (!logger || severity > logger->Level()) return;
  std::string_view bytes = text ? std::string_view(text, length) : std::string_view();
  // Text ends at the first NUL inside the given length: "ab\0cd" with length 5 gives "ab". Without
  // a NUL, find returns npos and substr keeps everything.
  bytes = bytes.substr(0, bytes.find('\0'));
  try {
    std::string message = SanitizeUtf8(bytes);
    log::LogRecord record;
    log::FillRecordHeader(record, severity);
    record.function = "";
    record.file = "";
    record.message = message;
    logger->Write(record);
  } catch (...) {
    // The bridge reports nothing; a record that cannot be built is dropped.
  }
}

BRELVOXA_API int32_t plog_getseverity(void) {
  log::Logger* logger = log::GetLogger(log::kDefaultLogger);
  return logger ? logger->Level() : 0;
}

}  // extern "C"
