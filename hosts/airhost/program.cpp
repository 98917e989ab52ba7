/*
 * Takes the host from start to exit status on the main thread. AirhostMain gathers the environment
 * and command line into one HostOptions, sets up logging and tracing, and hands the settings to
 * RunSelectedMode, which builds one mode, runs it and tears it down. Stop signals stay blocked
 * during setup and are unblocked just before Run, which gets StopFlag to watch. Setup errors
 * return a status at once, while exceptions from the mode are caught in AirhostMain and become
 * kFailureStatus.
 */
#include "hosts/airhost/program.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "capi/brelvoxa.h"
#include "core/log.h"
#include "core/standard_streams.h"
#include "hosts/airhost/address.h"
#include "hosts/airhost/command_line.h"
#include "hosts/airhost/host_log.h"
#include "hosts/airhost/instance_holder.h"
#include "hosts/airhost/raw_mode.h"
#include "hosts/airhost/rtp_stream_mode.h"
#include "hosts/airhost/test_mode.h"
#include "hosts/airhost/test_signal.h"
#include "hosts/airhost/tracing.h"

namespace airhost {

std::atomic<bool> StopFlag{false};
// OnStopSignal stores to StopFlag, and a signal handler may use an atomic only when it is
// lock-free: a lock held by the interrupted thread would hang it.
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {

using namespace brelvox;

constexpr int kFailureStatus = 255;  // the exit status -1
constexpr uint16_t kLivewirePort = 5004;
constexpr uint8_t kLivewirePayload = 96;

std::function<void(int32_t, const std::string&)> g_forwardLibraryLog;

// Library messages keep their severity in the host's log, except debug ones, which are dropped
// here whatever the log level is.
void ForwardLibraryLog(int32_t severity, const std::string& text) {
  if (severity == kDebug) return;
  BVX_LOG(severity) << text;
}

// A null text becomes an empty one, since a std::string cannot be built from null. Messages that
// arrive while no forwarder is set are dropped.
void LibraryLogCallback(int32_t severity, const char* text) {
  std::string copy(text ? text : "");
  if (g_forwardLibraryLog) g_forwardLibraryLog(severity, copy);
}

// SA_RESETHAND resets just the signal that was delivered, so the handler resets the others itself:
// after a SIGINT, a SIGTERM ends the process too.
void OnStopSignal(int) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGABRT, &fallback, nullptr);
  struct sigaction hangup {};
  // SIGHUP is reset only while this handler is still installed for it, so that an ignored hangup
  // stays ignored.
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler == OnStopSignal) sigaction(SIGHUP, &fallback, nullptr);
  sigaction(SIGINT, &fallback, nullptr);
  sigaction(SIGTERM, &fallback, nullptr);
  StopFlag.store(true, std::memory_order_relaxed);
}

std::string Dotted(uint32_t network) { return IPv4ToText(ntohl(network)); }

HostSettings MakeHostSettings(const HostOptions& options, AuxiliaryResult* auxiliary, const HostTracing& tracing) {
  HostSettings settings;
  // Assigns just the InstanceOptions part; the fields that belong to the host alone are set below.
  static_cast<InstanceOptions&>(settings) = options;
  // The instance's chunk follows the packets RTP mode will send.
  if (options.mode == RunMode::kRtp)
    settings.framesPerOutputPacket = RtpFramesWithinPayload(
        options.framesPerOutputPacket,
        RtpFormatOf(options.payloadType, options.channels, options.sampleFormat, 48000));
  // A pointer, not a copy: the caller's object must outlive the settings and the callback made
  // from them.
  settings.auxiliary = auxiliary;
  settings.tracing = tracing.Provider();
  settings.activity = tracing.Activity();
  return settings;
}

// Builds and configures the mode; null (logged) when the
// configuration failed.
std::shared_ptr<ProcessingWorker> BuildMode(const HostOptions& options, const InstanceCallback& callback,
                                            const AuxiliaryResult& auxiliary) {
  if (options.mode == RunMode::kRtp) {
    auto rtp = std::make_shared<RtpStreamMode>(callback);
    // The options hold addresses in network byte order and Configure is given host order; an unset
    // address, 0, is the same in both.
    const int32_t status =
        rtp->Configure(ntohl(options.sourceAddress), options.sourcePort, ntohl(options.destinationAddress),
                       options.destinationPort, options.channels, options.sampleFormat, options.payloadType,
                       options.outputPayloadType, 48000, options.framesPerOutputPacket,
                       ntohl(options.inputBindAddress), ntohl(options.outputBindAddress));
    if (status != 0) {
      BVX_LOG(kError) << "Error configuring input, quitting";
      return nullptr;
    }
    SetHighestThreadPriority();
    return rtp;
  }
  if (options.mode == RunMode::kTest) {
    auto test = std::make_shared<TestSignalMode>(callback);
    test->SetTestNumber(options.testNumber);
    return test;
  }
  auto raw = std::make_shared<RawStreamMode>(callback);
  // A duration of 0 or more selects file mode, which reads several chunks at once; a negative one
  // keeps the chunk-by-chunk loop.
  raw->SetFileMode(options.duration >= 0);
  int32_t status;
  if (!options.auxiliaryRequested) {
    status = raw->SetDescriptors(0, 1, -1);
  } else {
    // Standard output carries the auxiliary samples in place of the main output, so the two are
    // not mixed in one stream.
    status = raw->SetDescriptors(0, -1, 1);
    // Checked only after the constructor above has waited for the first creation, which was given
    // this object through the settings.
    if (auxiliary.samplesPerChunk == 0) {
      BVX_LOG(kError) << "Auxiliary output ID '" << options.auxiliaryId << "' does not exist (outputs: "
                      << (auxiliary.available.empty() ? "none" : auxiliary.available) << ")";
      return nullptr;
    }
    raw->SetAuxiliaryBuffer(auxiliary.buffer, auxiliary.samplesPerChunk);
  }
  if (status != 0) {
    BVX_LOG(kError) << "Error configuring input, quitting";
    return nullptr;
  }
  return raw;
}

// Builds, configures and runs the mode, then shuts it down; answers the exit
// status: failure when the mode had no instance or its run failed.
int RunSelectedMode(const HostOptions& options, const HostSettings& settings, AuxiliaryResult& auxiliary,
                    HostTracing& tracing) {
  InstanceCallback callback = MakeInstanceCallback(settings);
  std::shared_ptr<ProcessingWorker> mode = BuildMode(options, callback, auxiliary);
  if (!mode) return kFailureStatus;
  int32_t status = -1;
  if (mode->HasInstance()) {
    // The worker and the library's threads keep the stop signals blocked, so
    // they reach this thread and interrupt its reads.
    UnblockStopSignals();
    // A stop signal that came during the creation is still pending and is delivered by the
    // unblocking, so Run then starts with StopFlag already set.
    status = mode->Run(&StopFlag);
  }
  StopFlag.store(true, std::memory_order_relaxed);
  BVX_LOG(kVerb5) << "MAIN stopping";
  // The mode goes first, which joins its worker and releases its instance, then the callback with
  // its copy of the settings; the tracing loop stops last, so it still runs during that teardown.
  mode.reset();
  callback = nullptr;
  tracing.StopLoop();
  BVX_LOG(kInfo) << "Audio ended status " << status;
  return status < 0 ? kFailureStatus : 0;
}

}  // namespace

void InstallStopSignals() {
  // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE, so WriteAll can log it and
  // the mode can shut down in order instead of the process being killed.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESETHAND;  // and no SA_RESTART: a blocked read returns EINTR
  // A hangup (the terminal or session gone) stops as SIGTERM does, so that
  // the unsaved changes are saved; a hangup ignored by the launcher (nohup)
  // stays ignored.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
}

namespace {
// Blocking and unblocking share this one set, so no signal can be blocked and then forgotten.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Must run before MakeHostSettings and BuildMode, which work out packet size and stream format
// from the payload type and sample format set here.
void ApplyLivewireRules(HostOptions& o) {
  if (o.sourceIsLivewire && o.sourcePort != kLivewirePort) {
    o.sourcePort = kLivewirePort;
    BVX_LOG(kVerb) << "Livewire input: force port to " << kLivewirePort;
  }
  if (o.destinationIsLivewire && o.destinationPort != kLivewirePort) {
    o.destinationPort = kLivewirePort;
    BVX_LOG(kVerb) << "Livewire output: force port to " << kLivewirePort;
  }
  if (o.sourceIsLivewire && o.payloadType != kLivewirePayload) {
    BVX_LOG(kVerb) << "Livewire: force input payload_type to " << kLivewirePayload;
    o.payloadType = kLivewirePayload;
  }
  if (o.destinationIsLivewire) {
    BVX_LOG(kVerb) << "Livewire: force output payload_type to " << kLivewirePayload;
    o.outputPayloadType = kLivewirePayload;
    if (o.sampleFormat != BRELVOXA_FORMAT_S24_BE) {
      BVX_LOG(kVerb) << "Livewire: force sample format to " << brelvoxa_GetFormatName(BRELVOXA_FORMAT_S24_BE);
      o.sampleFormat = BRELVOXA_FORMAT_S24_BE;
    }
  } else {
    // 0 means no separate output type: LogRtpConfiguration then reports the input's payload type
    // for both.
    o.outputPayloadType = 0;
  }
}

void LogRtpConfiguration(const HostOptions& o) {
  if (o.sourceAddress) BVX_LOG(kVerb) << "Using RTP source ip   " << Dotted(o.sourceAddress);
  if (o.inputBindAddress) BVX_LOG(kVerb) << "  Bind input RTP ip   " << Dotted(o.inputBindAddress);
  if (o.sourcePort) BVX_LOG(kVerb) << "Using RTP source port " << o.sourcePort;
  if (o.destinationAddress) BVX_LOG(kVerb) << "Using RTP dest   ip   " << Dotted(o.destinationAddress);
  if (o.outputBindAddress) BVX_LOG(kVerb) << "  Bind output RTP ip   " << Dotted(o.outputBindAddress);
  if (o.destinationPort) BVX_LOG(kVerb) << "Using RTP dest   port " << o.destinationPort;
  const char* format = brelvoxa_GetFormatName(o.sampleFormat);
  BVX_LOG(kVerb) << "Using sample format " << (format ? format : "");
  // Input 96 with output 97 gives two lines; output 0 or 96 gives the single one.
  if (o.outputPayloadType != 0 && o.outputPayloadType != o.payloadType) {
    BVX_LOG(kVerb) << "Using input payload " << o.payloadType;
    BVX_LOG(kVerb) << "Using output payload " << o.outputPayloadType;
  } else {
    BVX_LOG(kVerb) << "Using payload " << o.payloadType;
  }
  if (o.framesPerOutputPacket) BVX_LOG(kVerb) << "Using send frames " << o.framesPerOutputPacket;
  BVX_LOG(kVerb) << "Using sample rate " << 48000;
}

// Raising the priority needs a privilege the process may lack, so a failure is only logged and
// returned; BuildMode carries on either way.
bool SetHighestThreadPriority() {
  // On Linux a nice value set through the thread id applies to that thread only.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10) == 0) {
    BVX_LOG(kVerb5) << "Priority set to Highest";
    return true;
  }
  BVX_LOG(kVerb5) << "Can not change thread priority";
  return false;
}

int AirhostMain(int argc, char** argv) {
  // Comes before other descriptors are opened: raw mode uses 0 and 1 by number, and a file opened
  // while those are closed would take their place.
  brelvox::OpenMissingStandardStreams();
  BlockStopSignals();
  SetUpHostLog();
  SetHostLogLevel(kInfo);

  HostOptions options;
  options.storageDirectory = DefaultStorageDirectory();
  // Both readers fill the same options, the command line last. Any status other than kContinue is
  // the exit status.
  if (int status = ReadEnvironment(options); status != kContinue) return status;
  if (int status = ParseCommandLine(argc, argv, options, stdout); status != kContinue) return status;

  SetHostLogLevel(options.logLevel);
  brelvoxa_SetLogSeverity(options.logLevel);
  // Set before the callback is registered, so that the library's first message already finds its
  // way to the log.
  g_forwardLibraryLog = ForwardLibraryLog;
  brelvoxa_SetLoggerCallback(LibraryLogCallback);

  options.jsonPort = JsonPortInUse(options);
  BVX_LOG(kInfo) << "TEVORA BRELVOXA Version " << brelvoxa_GetVersion();
  for (const std::string& line : options.environmentLines) BVX_LOG(kVerb2) << line;

  if (options.mode == RunMode::kRtp) {
    ApplyLivewireRules(options);
    LogRtpConfiguration(options);
    if (options.auxiliaryRequested) {
      BVX_LOG(kError) << "Auxiliary output can only be used with raw or test mode";
      return kFailureStatus;
    }
  } else {
    options.outputPayloadType = 0;
    if (options.mode == RunMode::kTest) options.duration = TestingSeconds();
  }

  // Declared before the settings, which hold its provider and activity, so it is destroyed after
  // them.
  HostTracing tracing;
  tracing.Register();
  tracing.StartLoop();

  AuxiliaryResult auxiliary;
  HostSettings settings = MakeHostSettings(options, &auxiliary, tracing);
  // Has to come before RunSelectedMode unblocks the signals; a pending one would otherwise meet
  // the default action and end the process without a teardown.
  InstallStopSignals();

  int status;
  try {
    status = RunSelectedMode(options, settings, auxiliary, tracing);
  } catch (const std::exception& error) {
    BVX_LOG(kFatal) << "Can not create the processing mode: " << error.what();
    status = kFailureStatus;
  } catch (...) {
    BVX_LOG(kFatal) << "Can not create the processing mode: unknown exception";
    status = kFailureStatus;
  }
  return status;
}

}  // namespace airhost
