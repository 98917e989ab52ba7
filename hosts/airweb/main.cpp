// airweb: serves the browser interface of a processing instance that runs
// elsewhere, through the library's web server linked to the instance's JSON
// port, until SIGINT or SIGTERM.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <utility>
#include <vector>

#include "brelvoxa.h"
#include "core/credentials.h"
#include "core/standard_streams.h"

using brelvox::IsCredentialKey;

namespace {

volatile sig_atomic_t g_stop = 0;
int32_t g_level = BRELVOXA_LOG_INFO;

const char* SeverityName(int32_t severity) {
  static const char* const kNames[] = {"NONE",  "FATAL", "ERROR", "WARN",  "INFO", "VERB",
                                       "VERB2", "VERB3", "VERB4", "VERB5", "DEBUG"};
  return severity >= 0 && severity <= BRELVOXA_LOG_DEBUG ? kNames[severity] : "?";
}

// One line on the standard error: local time, severity, text.
void WriteLine(int32_t severity, const char* text) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = stamp;
  char millis[24];
  std::snprintf(millis, sizeof millis, ".%03ld ", static_cast<long>(now.tv_usec / 1000));
  line += millis;
  char name[8];
  std::snprintf(name, sizeof name, "%-5s ", SeverityName(severity));
  line += name;
  line += text ? text : "";
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

void Log(int32_t severity, const std::string& text) {
  if (severity <= g_level) WriteLine(severity, text.c_str());
}

void LibraryLog(int32_t severity, const char* text) { WriteLine(severity, text); }

void OnStopSignal(int) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGABRT, &fallback, nullptr);
  sigaction(SIGINT, &fallback, nullptr);
  sigaction(SIGTERM, &fallback, nullptr);
  g_stop = 1;
}

// No SA_RESTART: the main thread's sleep ends on the signal. The other stop
// signal waits while the handler runs, so that it meets the default action.
// SIGPIPE is ignored: a reader of the log output that goes away must not end
// the program.
void InstallStopHandler() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // A mask inherited from the parent may block them, and they would wait
  // there for good.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

// A decimal integer from the start of the text (leading blanks and a sign
// allowed), 0 when there is none; out-of-range values are clamped.
int32_t LeadingInteger(const char* text) {
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

struct Settings {
  std::string ip = "process";
  int32_t jsonPort = 5010;
  int32_t httpPort = 8080;
  int32_t httpsPort = 8443;
  std::vector<std::pair<std::string, std::string>> params;
};

int32_t VerbosityFromText(const char* text) {
  if (!text || !*text) return BRELVOXA_LOG_INFO;
  static const char* const kTexts[] = {"-v", "-vv", "-vvv", "-vvvv", "-vvvvv", "-vvvvvv"};
  for (int i = 0; i < 6; ++i)
    if (std::strcmp(text, kTexts[i]) == 0) return BRELVOXA_LOG_VERB + i;
  Log(BRELVOXA_LOG_WARN, std::string("ENV PROC_VERB unknown ") + text);
  return BRELVOXA_LOG_INFO;
}

void ReadEnvironment(Settings& settings) {
  if (const char* text = std::getenv("HTTP_PORT")) settings.httpPort = LeadingInteger(text);
  if (const char* text = std::getenv("HTTPS_PORT")) settings.httpsPort = LeadingInteger(text);
  if (const char* text = std::getenv("PROC_PORT")) settings.jsonPort = LeadingInteger(text);
  if (const char* text = std::getenv("PROC_IP")) settings.ip = text;
  g_level = VerbosityFromText(std::getenv("PROC_VERB"));
}

void PrintHelp(const char* program, const Settings& s) {
  const char* verbosity = std::getenv("PROC_VERB");
  std::printf("TEVORA BRELVOXA Version %s\n", brelvoxa_GetVersion());
  std::printf("%s [-v] [-i process_ip] [-p process_port] [-w http_port] [-s https_port]\n", program);
  std::printf("  -i, --ip=process_ip        IP adress of the process to connect to (current:%s)\n", s.ip.c_str());
  std::printf("  -p, --port=process_port    Port of the process to connect to (current:%d)\n", s.jsonPort);
  std::printf("  -w, --http=http_port       Port to listen for HTTP (current:%d)\n", s.httpPort);
  std::printf("  -s, --https=https_port     Port to listen for HTTPS (current:%d)\n", s.httpsPort);
  std::printf("  -a, --param=key=value      Add parameter\n");
  std::printf("  -v, --verbose              Increase verbose level (default PROC_VERB=%s)\n",
              verbosity ? verbosity : "");
  std::printf("  -V, --version              Show version\n");
  std::printf("  -h, --help                 This help\n");
  std::printf("\n");
  std::printf("You can use env vars PROC_IP, PROC_PORT, HTTP_PORT, HTTPS_PORT to set those parameters\n");
}

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
    {"ip", required_argument, nullptr, 'i'},    {"port", required_argument, nullptr, 'p'},
    {"http", required_argument, nullptr, 'w'},  {"https", required_argument, nullptr, 's'},
    {"verbose", no_argument, nullptr, 'v'},     {"param", required_argument, nullptr, 'a'},
    {nullptr, 0, nullptr, 0}};

void SetPort(const char* text, int32_t& port) {
  if (*text) port = LeadingInteger(text);
}

// The long name of the element getopt just refused, without "--" and "=…".
std::string RefusedLongName(char** argv) {
  std::string element = argv[optind - 1] ? argv[optind - 1] : "";
  if (element.rfind("--", 0) == 0) element.erase(0, 2);
  return element.substr(0, element.find('='));
}

constexpr int kContinue = -1;

// kContinue, or the exit status.
int ParseCommandLine(int argc, char** argv, Settings& settings) {
  opterr = 0;
  int letter;
  while ((letter = getopt_long(argc, argv, ":hVi:p:w:s:va:", kLongOptions, nullptr)) != -1) {
    switch (letter) {
      case 'h':
        PrintHelp(argv[0], settings);
        return 0;
      case 'V':
        std::printf("TEVORA BRELVOXA Version %s\n", brelvoxa_GetVersion());
        return 0;
      case 'i': {
        const char* start = optarg + std::strspn(optarg, " \t");
        const size_t length = std::strcspn(start, " \t");
        if (length > 0) settings.ip.assign(start, length);
        break;
      }
      case 'p':
        SetPort(optarg, settings.jsonPort);
        break;
      case 'w':
        SetPort(optarg, settings.httpPort);
        break;
      case 's':
        SetPort(optarg, settings.httpsPort);
        break;
      case 'v':
        if (g_level >= BRELVOXA_LOG_INFO && g_level < BRELVOXA_LOG_DEBUG) ++g_level;
        break;
      case 'a': {
        char* equals = std::strchr(optarg, '=');
        if (!equals) {
          std::fprintf(stderr, " option a needs key=value format\n");
          return 1;
        }
        std::string key(optarg, equals - optarg);
        settings.params.emplace_back(key, std::string(equals + 1));
        // The command line is readable by every local user: keep no secret there.
        if (IsCredentialKey(key)) std::memset(equals + 1, '*', std::strlen(equals + 1));
        break;
      }
      case ':':
        std::fprintf(stderr, " option %c needs an agument\n", optopt);
        return 1;
      default:
        if (optopt != 0)
          std::fprintf(stderr, " option %c is unknown\n", optopt);
        else
          std::fprintf(stderr, " option --%s is unknown\n", RefusedLongName(argv).c_str());
        return 1;
    }
  }
  return kContinue;
}

}  // namespace

int main(int argc, char** argv) {
  brelvox::OpenMissingStandardStreams();
  InstallStopHandler();
  Settings settings;
  ReadEnvironment(settings);
  if (int status = ParseCommandLine(argc, argv, settings); status != kContinue) return status;

  brelvoxa_SetLogSeverity(g_level);
  brelvoxa_SetLoggerCallback(LibraryLog);

  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  for (const auto& [key, value] : settings.params) {
    Log(BRELVOXA_LOG_VERB3, "Adding parameter " + key + "=" + (IsCredentialKey(key) ? "****" : value));
    brelvoxa_SetParameter(parameters, key.c_str(), value.c_str());
  }
  const int64_t server = brelvoxa_Webserver_tcp2(settings.httpPort, settings.httpsPort, settings.ip.c_str(),
                                                 settings.jsonPort, parameters);
  brelvoxa_FreeParameters(parameters);
  if (server == -1) return 1;

  const int32_t status = brelvoxa_Webserver_Status(server);
  int requested = 0, opened = 0;
  const std::pair<int32_t, int32_t> ports[] = {{settings.httpPort, 1}, {settings.httpsPort, 2}};
  for (const auto& [port, bit] : ports) {
    if (port == 0) continue;
    ++requested;
    if (status & bit) {
      ++opened;
      Log(BRELVOXA_LOG_VERB3, "Web server listening on port " + std::to_string(port));
    } else {
      Log(BRELVOXA_LOG_ERROR, "Web server failed to listen on port " + std::to_string(port));
    }
  }
  if (requested > 0 && opened == 0) {
    brelvoxa_Webserver_Stop(server, 5000);
    return 1;
  }

  while (!g_stop) sleep(1);
  return brelvoxa_Webserver_Stop(server, 5000);
}
