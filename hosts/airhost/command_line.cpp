/*
 * Fills HostOptions from environment variables and then from command-line options, and prints the
 * help text. ReadEnvironment and ParseCommandLine write into the same structure, so the
 * environment has to be read first for an option to override it. Both return kContinue when
 * start-up may go on and 1 when a value is refused; ParseCommandLine also returns 0 after printing
 * the version or the help. Address texts go through ResolveAddress on either path, but numbers are
 * checked more strictly on the command line than in the environment.
 */
#include "hosts/airhost/command_line.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "core/credentials.h"
#include "core/log.h"
#include "hosts/airhost/address.h"
#include "hosts/airhost/secrets.h"
#include "hosts/airhost/test_signal.h"

namespace airhost {
namespace {

using namespace brelvox;

// A variable that is set but empty counts as unset, so an empty entry in a service definition
// leaves the default alone. The pointer belongs to the environment and is not to be freed.
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The decimal number at the start of a text after optional blanks and sign;
// 0 when there is none.
long LeadingNumber(const char* text) { return std::strtol(text, nullptr, 10); }

// An option's decimal argument: a text that is no number gives 0.
unsigned long OptionNumber(const char* text) { return std::strtoul(text, nullptr, 10); }

// A numeric option: only decimal digits, from lowest to highest; anything
// else is refused with an ERROR naming the option and what it means (a typo
// would otherwise run with another value without a word).
template <class T>
bool NumberOption(char letter, const char* text, unsigned long long lowest, unsigned long long highest,
                  const char* meaning, T& out) {
  const size_t length = std::strlen(text);
  // The length limit keeps strtoull below from overflowing. For a highest value of 65535 it allows
  // five characters, so 00080 passes and 000080 is refused.
  bool digits = length > 0 && length <= std::to_string(highest).size();
  // Testing the characters here also refuses what strtoull would accept by itself: leading blanks,
  // a plus or minus sign, and trailing text.
  for (size_t i = 0; digits && i < length; ++i) digits = text[i] >= '0' && text[i] <= '9';
  const unsigned long long value = digits ? std::strtoull(text, nullptr, 10) : 0;
  if (!digits || value < lowest || value > highest) {
    BVX_LOG(kError) << "Bad parameter -" << letter << " " << text << ": " << meaning << " from " << lowest << " to "
                    << highest;
    return false;
  }
  // out is written only on success, so a refused option leaves the earlier value in place. The
  // caller must choose highest so that it fits T, as the cast does not check.
  out = static_cast<T>(value);
  return true;
}

// lowest is 1 for ports that must be real and 0 where zero has a meaning of its own, as for the
// JSON and web ports.
bool PortOption(char letter, const char* text, unsigned long lowest, uint16_t& port) {
  return NumberOption(letter, text, lowest, 65535, "a port is a number", port);
}

// The word that held an unrecognised long option, without its "=" argument.
std::string UnknownLongOption(int argc, char** argv) {
  // getopt_long has already moved optind past the word it rejected, so the word is one place back.
  // The range test keeps the program name and anything beyond argv from being reported.
  const int index = optind - 1;
  if (index <= 0 || index >= argc || !argv[index]) return {};
  std::string word = argv[index];
  // Without an equals sign find gives npos and substr returns the whole word. With one, the
  // argument stays out of the message.
  return word.substr(0, word.find('='));
}

std::string NetworkToText(uint32_t network) { return IPv4ToText(ntohl(network)); }

// An environment address: any resolvable text, or, for bind addresses, no
// Livewire channel.
bool ReadAddressVariable(const char* name, const char* label, bool bindOnly, uint32_t& address, bool& livewire,
                         HostOptions& options) {
  const char* text = Env(name);
  // An unset variable is a success that leaves address and livewire as they were, so the defaults
  // in options survive.
  if (!text) return true;
  // With a label given, ResolveAddress logs the refusal itself, so nothing is added here.
  if (ResolveAddress(text, address, livewire, label, &options.environmentLines) != 0) return false;
  if (bindOnly && livewire) {
    BVX_LOG(kError) << label << " '" << text << "' is invalid";
    return false;
  }
  return true;
}

bool SplitPair(const char* text, char letter, std::vector<TextPair>& pairs) {
  // The first equals sign splits the text, so a value may contain more of them: a=b=c gives key a
  // and value b=c.
  const char* equals = std::strchr(text, '=');
  if (!equals) {
    std::fprintf(stderr, " option %c needs key=value format\n", letter);
    return false;
  }
  std::string key(text, equals - text);
  // The value has to be copied before the masking below, which overwrites the argument in place.
  // The asterisks keep the length of the value, and parsing the same argv a second time would read
  // them instead of it.
  pairs.emplace_back(key, std::string(equals + 1));
  // The command line is readable by every local user: keep no secret there.
  if (IsCredentialKey(key)) std::memset(const_cast<char*>(equals + 1), '*', std::strlen(equals + 1));
  return true;
}

// The null flag field makes getopt_long return the letter in the last field, so the long and short
// spellings share one case in ParseCommandLine. The row of nulls ends the table and must stay
// last.
const option kLongOptions[] = {
    {"version", no_argument, nullptr, 'V'},    {"help", no_argument, nullptr, 'h'},
    {"srcip", required_argument, nullptr, 'i'}, {"srcport", required_argument, nullptr, 'p'},
    {"dstip", required_argument, nullptr, 'I'}, {"dstport", required_argument, nullptr, 'P'},
    {"srcbind", required_argument, nullptr, 'B'}, {"dstbind", required_argument, nullptr, 'G'},
    {"payload", required_argument, nullptr, 't'}, {"format", required_argument, nullptr, 'F'},
    {"bytes", required_argument, nullptr, 'b'}, {"frames", required_argument, nullptr, 'f'},
    {"channels", required_argument, nullptr, 'c'}, {"jsonport", required_argument, nullptr, 'j'},
    {"jsonbind", required_argument, nullptr, 'J'}, {"store", required_argument, nullptr, 'D'},
    {"state", required_argument, nullptr, 'N'}, {"onair", required_argument, nullptr, 'O'},
    {"param", required_argument, nullptr, 'a'}, {"meta", required_argument, nullptr, 'm'},
    {"storero", no_argument, nullptr, 'R'},     {"statero", no_argument, nullptr, 'S'},
    {"http", required_argument, nullptr, 'w'},  {"https", required_argument, nullptr, 's'},
    {"raw", no_argument, nullptr, 'r'},         {"duration", required_argument, nullptr, 'd'},
    {"test", required_argument, nullptr, 'T'},  {"verbose", no_argument, nullptr, 'v'},
    {"auxout", required_argument, nullptr, 'X'}, {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt report a missing argument as ':' instead of '?', which lets the
// two errors have separate messages. A colon after a letter marks an option that takes an
// argument. A new option needs its letter here, a row in kLongOptions and a case in the switch.
const char kShortOptions[] = ":Vhi:p:I:P:B:G:t:F:b:f:c:j:J:D:N:O:a:m:RSw:s:rd:T:vX:";

// -i, -I: any address or channel; -B, -G, -J: no channel.
bool OptionAddress(char letter, const char* text, bool bindOnly, uint32_t& address, bool* livewireOut) {
  bool livewire = false;
  // The null label keeps ResolveAddress from logging the refusal under a label, and the message
  // below names the option letter instead. The null lines pointer means that no descriptive line
  // is recorded for an option.
  if (ResolveAddress(text, address, livewire, nullptr, nullptr) != 0 || (bindOnly && livewire)) {
    BVX_LOG(kError) << "Bad parameter -" << letter << " " << text;
    return false;
  }
  if (livewireOut) *livewireOut = livewire;
  return true;
}

}  // namespace

// A row holds the id, the sample rate in Hz and the channel count. PrintHelp builds its list from
// these rows, so the help follows a change made here.
const BuiltInAuxiliaryOutput kBuiltInAuxiliaryOutputs[3] = {
    {"FM", 96000, 2}, {"DMPX", 96000, 2}, {"MPX", 192000, 1}};

// A JSON port that was set explicitly wins. Otherwise the default port is used only while both web
// ports are 0, and the result 0 means no JSON port. With an HTTP port of 8080 and no JSON port the
// result is 0; because 0 also stands for not set, -j 0 without a web port still gives the default.
uint16_t JsonPortInUse(const HostOptions& options) {
  if (options.jsonPort != 0) return options.jsonPort;
  return options.httpPort == 0 && options.httpsPort == 0 ? kDefaultJsonPort : 0;
}

// The first variable that is set decides: STATE_DIR, then PWD. The relative name at the end serves
// a process started with neither.
std::filesystem::path DefaultStorageDirectory() {
  if (const char* dir = std::getenv("STATE_DIR")) return dir;
  if (const char* pwd = std::getenv("PWD")) return pwd;
  return "state";
}

// The text must be spelled like the option, dash included: -v gives kVerb and -vvv gives kVerb +
// 2. A text such as 3 or vvv matches nothing, logs a warning and falls back to kInfo, so a bad
// verbosity does not stop the start.
int32_t VerbosityFromText(const char* text) {
  if (!text || !*text) return kInfo;
  static const char* const kTexts[] = {"-v", "-vv", "-vvv", "-vvvv", "-vvvvv", "-vvvvvv"};
  for (int i = 0; i < 6; ++i)
    if (std::strcmp(text, kTexts[i]) == 0) return kVerb + i;
  BVX_LOG(kWarn) << "ENV PROC_VERB unknown " << text;
  return kInfo;
}

// Stops at the first refused value and returns 1; fields read before that keep their new values.
// The descriptive lines are collected in options.environmentLines and not logged here.
int ReadEnvironment(HostOptions& options) {
  std::vector<std::string>& lines = options.environmentLines;
  if (!ReadAddressVariable("RTP_SRC_IP", "ENV RTP source", false, options.sourceAddress, options.sourceIsLivewire,
                           options))
    return 1;
  // A throwaway for the bind addresses: ReadAddressVariable fails when one of them is a channel,
  // so the flag carries no news on success.
  bool livewire = false;
  if (!ReadAddressVariable("RTP_BIND_IP", "ENV RTP bind IP", true, options.inputBindAddress, livewire, options))
    return 1;
  if (!ReadAddressVariable("RTP_OUT_BIND_IP", "ENV RTP out bind IP", true, options.outputBindAddress, livewire,
                           options))
    return 1;
  if (const char* text = Env("RTP_SRC_PORT")) {
    options.sourcePort = static_cast<uint16_t>(LeadingNumber(text));
    lines.push_back(std::string("ENV RTP source port ") + text);
  }
  if (!ReadAddressVariable("RTP_DEST_IP", "ENV RTP dest", false, options.destinationAddress,
                           options.destinationIsLivewire, options))
    return 1;
  if (const char* text = Env("RTP_DEST_PORT")) {
    options.destinationPort = static_cast<uint16_t>(LeadingNumber(text));
    lines.push_back(std::string("ENV RTP dest port ") + text);
  }
  if (const char* text = Env("RTP_PAYLOAD")) {
    options.payloadType = static_cast<uint8_t>(LeadingNumber(text));
    lines.push_back(std::string("ENV RTP payload ") + text);
  }
  if (const char* text = Env("RTP_BYTES_PER_WORD")) {
    long bytes = LeadingNumber(text);
    // The values 3 and 4 select the 24-bit and 32-bit big-endian formats; 2 and anything else give
    // S16_BE.
    options.sampleFormat = bytes == 3 ? BRELVOXA_FORMAT_S24_BE : bytes == 4 ? BRELVOXA_FORMAT_S32_BE
                                                                            : BRELVOXA_FORMAT_S16_BE;
    lines.push_back(std::string("ENV RTP bytes per word ") + text);
  }
  // Read after RTP_BYTES_PER_WORD on purpose of order: when both are set, the named format
  // replaces the one derived from the word size.
  if (const char* text = Env("RTP_SAMPLE_FORMAT")) {
    lines.push_back(std::string("ENV RTP sample format ") + text);
    int32_t format = brelvoxa_GetFormatFromName(text);
    if (format == 0) {
      BVX_LOG(kError) << "Invalid Sample Format " << text;
      return 1;
    }
    options.sampleFormat = format;
  }
  if (const char* text = Env("RTP_FRAMES")) {
    options.framesPerOutputPacket = static_cast<uint16_t>(LeadingNumber(text));
    // The line shows both the text and the number kept, because they can differ: 48x is reported
    // as 48x -> 48.
    lines.push_back(std::string("ENV RTP frames ") + text + " -> " + std::to_string(options.framesPerOutputPacket));
  }
  if (const char* text = Env("RTP_CHANNELS")) {
    options.channels = static_cast<uint8_t>(LeadingNumber(text));
    lines.push_back(std::string("ENV RTP channels ") + text + " -> " + std::to_string(options.channels));
  }
  if (const char* text = Env("PROC_PORT")) {
    options.jsonPort = static_cast<uint16_t>(LeadingNumber(text));
    lines.push_back(std::string("ENV proc port ") + text);
  }
  // This outer test is needed although ReadAddressVariable makes the same one. For an unset
  // variable that call succeeds with address still 0, and the default bind address would be
  // replaced by 0.0.0.0.
  if (Env("PROC_BIND_IP")) {
    uint32_t address = 0;
    if (!ReadAddressVariable("PROC_BIND_IP", "ENV JSON bind IP", true, address, livewire, options)) return 1;
    // The JSON bind address is kept as dotted text, so an interface or host name is stored as the
    // address it resolved to at start.
    options.jsonBindAddress = NetworkToText(address);
  }
  if (const char* text = Env("HTTP_PORT")) {
    options.httpPort = static_cast<int32_t>(LeadingNumber(text));
    lines.push_back(std::string("ENV http port ") + text);
  }
  if (const char* text = Env("HTTPS_PORT")) {
    options.httpsPort = static_cast<int32_t>(LeadingNumber(text));
    lines.push_back(std::string("ENV https port ") + text);
  }
  const char* verbosity = Env("PROC_VERB");
  if (verbosity) lines.push_back(std::string("ENV PROC_VERB ") + verbosity);
  // Runs for an unset variable too; the null text then gives kInfo.
  options.logLevel = VerbosityFromText(verbosity);
  return kContinue;
}

// Options are applied from left to right on top of what options already holds, so a repeated
// option overrides its earlier value, while -a and -m add a pair each time. A refused option
// returns 1 at once, with the earlier ones already applied.
int ParseCommandLine(int argc, char** argv, HostOptions& options, std::FILE* out) {
  // Silences getopt's own messages; the ':' and default cases below print theirs.
  opterr = 0;
  // In glibc the value 0, unlike 1, also resets the scanner's hidden state, so a call after an
  // abandoned parse does not resume inside a group of short options.
  optind = 0;  // a full restart of the parser
  int letter;
  while ((letter = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    switch (letter) {
      case 'V':
        std::fprintf(out, "TEVORA BRELVOXA Version %s\n", brelvoxa_GetVersion());
        std::fflush(out);
        return 0;
      case 'h':
        // The help prints the values held at this moment, so options to the left of -h show up as
        // defaults: -p 6000 -h reports port 6000, while -h -p 6000 does not.
        PrintHelp(out, argv[0], options);
        std::fflush(out);
        return 0;
      case 'i':
        if (!OptionAddress('i', optarg, false, options.sourceAddress, &options.sourceIsLivewire)) return 1;
        break;
      case 'p':
        if (!PortOption('p', optarg, 1, options.sourcePort)) return 1;
        break;
      case 'I':
        if (!OptionAddress('I', optarg, false, options.destinationAddress, &options.destinationIsLivewire)) return 1;
        break;
      case 'P':
        if (!PortOption('P', optarg, 1, options.destinationPort)) return 1;
        break;
      case 'B':
        if (!OptionAddress('B', optarg, true, options.inputBindAddress, nullptr)) return 1;
        break;
      case 'G':
        if (!OptionAddress('G', optarg, true, options.outputBindAddress, nullptr)) return 1;
        break;
      case 'J': {
        uint32_t address = 0;
        // The address is resolved into a local because the field holds text, which is written only
        // after the check has passed.
        if (!OptionAddress('J', optarg, true, address, nullptr)) return 1;
        options.jsonBindAddress = NetworkToText(address);
        break;
      }
      case 't':
        options.payloadType = static_cast<uint8_t>(std::strtol(optarg, nullptr, 10));
        break;
      case 'F': {
        int32_t format = brelvoxa_GetFormatFromName(optarg);
        if (format == 0) {
          BVX_LOG(kError) << "Invalid Sample Format " << optarg;
          return 1;
        }
        options.sampleFormat = format;
        break;
      }
      case 'b': {
        long bytes = std::strtol(optarg, nullptr, 10);
        // The formula gives 2, 4 and 6 for 2, 3 and 4 bytes, the ids of the big-endian integer
        // formats. Other numbers leave the format as it was, whereas RTP_BYTES_PER_WORD turns them
        // into S16_BE.
        if (bytes >= 2 && bytes <= 4) options.sampleFormat = static_cast<int32_t>(2 * bytes - 2);
        break;
      }
      case 'f':
        // Zero is allowed and means packets of the same size as those received.
        if (!NumberOption('f', optarg, 0, 65535, "a frame count is a number", options.framesPerOutputPacket))
          return 1;
        break;
      case 'c':
        options.channels = static_cast<uint8_t>(OptionNumber(optarg));
        break;
      case 'j':
        if (!PortOption('j', optarg, 0, options.jsonPort)) return 1;
        break;
      case 'D':
        options.storageDirectory = optarg;
        break;
      case 'N':
        options.stateFileName = optarg;
        break;
      case 'O':
        options.onAirFileName = optarg;
        break;
      case 'a':
        if (!SplitPair(optarg, 'a', options.optionPairs)) return 1;
        break;
      case 'm':
        if (!SplitPair(optarg, 'm', options.metadataPairs)) return 1;
        break;
      case 'R':
        options.storageReadOnly = true;
        break;
      case 'S':
        options.stateReadOnly = true;
        break;
      case 'w':
      case 's': {
        // Both web options share this case. The checked port goes into a local first, and the
        // letter then picks the field.
        uint16_t port = 0;
        if (!PortOption(char(letter), optarg, 0, port)) return 1;
        (letter == 'w' ? options.httpPort : options.httpsPort) = port;
        break;
      }
      case 'r':
        // -r and -T set the same field, so the later one on the command line decides the mode.
        options.mode = RunMode::kRaw;
        break;
      case 'd':
        if (!NumberOption('d', optarg, 0, INT32_MAX, "a duration is a number of seconds", options.duration))
          return 1;
        break;
      case 'T':
        options.mode = RunMode::kTest;
        options.testNumber = static_cast<int32_t>(std::strtol(optarg, nullptr, 10));
        break;
      case 'v':
        // Counts up from the level that PROC_VERB set and stops at kDebug. getopt returns the
        // letters of -vvv one by one, so that raises the level by three steps.
        if (options.logLevel >= kInfo && options.logLevel < kDebug) ++options.logLevel;
        break;
      case 'X':
        // The mode is not changed here; -X does not imply -r.
        options.auxiliaryRequested = true;
        options.auxiliaryId = optarg;
        break;
      // optopt holds the letter of the option whose argument is missing, also when its long
      // spelling was used.
      case ':':
        std::fprintf(stderr, " option %c needs an agument\n", optopt);
        return 1;
      default:
        // For an unknown short option optopt is its letter. For an unknown long one it is 0, and
        // the word has to be fetched from argv.
        if (optopt > 0 && optopt < 256)
          std::fprintf(stderr, " option %c is unknown\n", optopt);
        else
          std::fprintf(stderr, " option %s is unknown\n", UnknownLongOption(argc, argv).c_str());
        return 1;
    }
  }
  // RTP audio is on air: file mode would drop its delays and stop following the store.
  if (options.mode == RunMode::kRtp && options.duration >= 0) {
    BVX_LOG(kError) << "Bad parameter -d " << options.duration << ": file mode is for raw mode (-r) only";
    return 1;
  }
  return kContinue;
}

// Reads the options without changing them, so what it shows as defaults are the current values,
// including those from the environment.
void PrintHelp(std::FILE* out, const char* program, const HostOptions& o) {
  // Returns a temporary string. The c_str() pointers taken from it below stay valid because the
  // temporary lives until the end of the whole fprintf statement, so do not store such a pointer
  // in a variable.
  auto dotted = [](uint32_t network) { return NetworkToText(network); };
  // The name can be null for an unknown id, and %s must not receive null, hence the empty string
  // used below. The same holds for the verbosity text.
  const char* format = brelvoxa_GetFormatName(o.sampleFormat);
  const char* verbosity = std::getenv("PROC_VERB");
  std::fprintf(out, "TEVORA BRELVOXA Version %s\n", brelvoxa_GetVersion());
  std::fprintf(out, "%s [-v] [-i srcip] [-p srcport] [-I dstip] [-P dstport] [-j json_port]\n", program);
  std::fprintf(out,
               "  -i, --srcip=ip|lwr            Livewire channel in or UDP listening specific IP (use for broadcast) "
               "(default RTP_SRC_IP=%s)\n",
               dotted(o.sourceAddress).c_str());
  std::fprintf(out, "  -p, --srcport=port            UDP listening port (default: RTP_SRC_PORT=%u)\n", o.sourcePort);
  std::fprintf(out,
               "  -I, --dstip=ip|lwr            Livewire channel out or Send back to this IP (default RTP_DEST_IP=%s)\n",
               dotted(o.destinationAddress).c_str());
  std::fprintf(out, "  -P, --dstport=port            Send back to this port (default: RTP_DEST_PORT=%u)\n",
               o.destinationPort);
  std::fprintf(out, "  -B, --srcbind=ip              IP or interface name to bind for input. (default RTP_BIND_IP=%s)\n",
               dotted(o.inputBindAddress).c_str());
  std::fprintf(out,
               "  -G, --dstbind=ip              IP or interface name to bind for output (default: RTP_OUT_BIND_IP=%s)\n",
               dotted(o.outputBindAddress).c_str());
  std::fprintf(out, "  -t, --payload=pt              Rcv/Send Payload Type (default: RTP_PAYLOAD=%u)\n", o.payloadType);
  std::fprintf(out, "  -F, --format=format           Sample format (default: RTP_SAMPLE_FORMAT=%s)\n",
               format ? format : "");
  std::fprintf(out, "                                (S16_LE, S16_BE, S24_LE, S24_BE, S32_LE, S32_BE, F32_LE, F32_BE)\n");
  // Zero frames has no number worth showing, so it gets its own wording.
  if (o.framesPerOutputPacket != 0)
    std::fprintf(out, "  -f, --frames=frames           Frames Per Output Packet (default: RTP_FRAMES=%u)\n",
                 o.framesPerOutputPacket);
  else
    std::fprintf(out, "  -f, --frames=frames           Frames Per Output Packet (default: same as received)\n");
  std::fprintf(out, "  -c, --channels=channels       Channels in RTP stream (default: RTP_CHANNELS=%u)\n", o.channels);
  std::fprintf(out, "  -v, --verbose                 Increase verbose level (default PROC_VERB=%s)\n",
               verbosity ? verbosity : "");
  // Shows the port that will really be used, default rule included, and not the raw field, which
  // may be 0 while the default applies.
  const uint16_t jsonPort = JsonPortInUse(o);
  if (jsonPort != 0)
    std::fprintf(out, "  -j, --jsonport=json_port      Port for TCP JSON (default: PROC_PORT=%u)\n", jsonPort);
  else
    std::fprintf(out,
                 "  -j, --jsonport=json_port      Port for TCP JSON (default: PROC_PORT=0, none while a web port is "
                 "set)\n");
  std::fprintf(out, "  -J, --jsonbind=ip             IP to bind for TCP JSON (default: PROC_BIND_IP=%s)\n",
               o.jsonBindAddress.c_str());
  std::fprintf(out, "  -D, --store=storepath         Storage path (default: STATE_DIR=%s)\n",
               o.storageDirectory.c_str());
  std::fprintf(out, "  -N, --state=statename         Storage state filename, if sharing storepath between instances\n");
  std::fprintf(out, "  -O, --onair=onairname         Storage onair filename, if sharing storepath between instances\n");
  std::fprintf(out, "  -a, --param=key=value         Add parameter\n");
  std::fprintf(out, "  -m, --meta=key=value          Add metadata\n");
  std::fprintf(out, "  -R, --storero                 Storage is read-only\n");
  std::fprintf(out, "  -S, --statero                 Storage state is read-only\n");
  std::fprintf(out, "  -w, --http=http_port          Port to listen for HTTP (current:%d)\n", o.httpPort);
  std::fprintf(out, "  -s, --https= https_port       Port to listen for HTTPS (current:%d)\n", o.httpsPort);
  std::fprintf(out,
               "\nSpecial I/O modes:\n"
               "  -r, --raw                     RAW mode, get audio from stdin in float32 native 48000Hz stereo\n"
               "  -X, --auxout=id               RAW mode only, select auxiliary audio output\n");
  std::fprintf(out, "                                (");
  for (size_t i = 0; i < std::size(kBuiltInAuxiliaryOutputs); ++i) {
    const BuiltInAuxiliaryOutput& output = kBuiltInAuxiliaryOutputs[i];
    // The separator goes before the second and later entries, giving FM 96000 Hz 2-ch, DMPX 96000
    // Hz 2-ch and so on inside one pair of parentheses.
    std::fprintf(out, "%s%s %u Hz %u-ch", i ? ", " : "", output.id, output.sampleRate, output.channels);
  }
  std::fprintf(out, "; plugins may add more: -vv lists them)\n");
  std::fprintf(out,
               "  -d, --duration=seconds        RAW mode only, set the duration for file mode (can be 0 for unknown)\n"
               "  -T, --test=testno             Test mode, for profiling: TESTING_SECONDS=%d seconds of test signal\n",
               TestingSeconds());
  // The closing 0 stands for the remaining test numbers and is labelled other.
  for (int32_t test : {1, 2, 3, 4, 0}) {
    const std::string_view text = TestSignalGenerator::Description(test);
    // Only the part in parentheses is printed, from the first opening to the last closing one, so
    // nested pairs stay whole. Both must be present in the description: the length and start below
    // are computed from the positions without a test for npos.
    const size_t open = text.find('('), close = text.rfind(')');
    // A string_view need not end in a null character, so the length is passed with %.*s. With the
    // parentheses at positions 5 and 12, 12 - 5 + 1 = 8 characters are printed.
    std::fprintf(out, "                                  %-5s %.*s\n", test ? std::to_string(test).c_str() : "other",
                 int(close - open + 1), text.data() + open);
  }
  std::fprintf(out,
               "\nInformation\n"
               "  -V, --version                 Show version\n"
               "  -h, --help                    This help\n");
  // The source port fills the %u of the first example and the program name the %s in the pipe
  // example, so the two arguments must keep this order. The second example has a fixed port.
  std::fprintf(out,
               "\nProvide audio with either\n"
               "    ffmpeg -re -i file.wav -af asetnsamples=n=48:p=0 -c:a pcm_s16be -ar 48000 -ac 2 -payload_type 96 "
               "-f rtp rtp://127.0.0.1:%u\n"
               "      (without -re will process as fast as possible)\n"
               "    ffmpeg -re -stream_loop -1 -i file.wav -af asetnsamples=n=48:p=0 -c:a pcm_s16be -ar 48000 -ac 2 "
               "-payload_type 96 -f rtp rtp://127.0.0.1:5000\n"
               "    Or raw audio (-r) with pipe:\n"
               "    ffmpeg -v error -i in.wav -f f32le -ar 48000 -ac 2 -\n"
               "    mkdir -p st && ffmpeg -v error -i in.wav -f f32le -ar 48000 -ac 2 - | %s -vvv -r -d 0 -D st | "
               "ffmpeg -v error -f f32le -ar 48000 -ac 2 -i - out.wav\n"
               "      (st: the storage directory, created first)\n",
               o.sourcePort, program);
  // The bind address, or loopback when the port listens on every address.
  const std::string host = o.jsonBindAddress == "0.0.0.0" ? "127.0.0.1" : o.jsonBindAddress;
  // Without a JSON port there is no address to connect to, so the sample requests are replaced by
  // a hint.
  if (jsonPort == 0) {
    std::fprintf(out, "\nTo JSON: give a port with -j (none while only a web port is set)\n");
  } else {
    // Host and port are passed twice, once for the interactive example and once for the single
    // request at the end.
    std::fprintf(out,
                 "\nTo JSON: nc %s %u   (one request per line)\n"
                 "      {\"_link\":{\"secret\":\"...\"}}                    first line: the secret of json-port.secret\n"
                 "      {\"get\":null}                                  gets full config\n"
                 "      {\"change\":null}                               gets only changes\n"
                 "      {\"set\":{\"settings\":{\"gain\":{\"in\":-30}}}}      set the gain to -30 dB\n"
                 "    or one request: echo '{\"get\":{\"settings\":{\"gain\":null}}}' | nc -N %s %u\n",
                 host.c_str(), jsonPort, host.c_str(), jsonPort);
  }
  std::fprintf(out,
               "\nMay run with -vvv -I 127.0.0.1 -P 5004\n"
               "  and listen to the RTP output with VLC on rtp://127.0.0.1:5004 (reduce its network caching to 10-50 "
               "ms)\n");
  std::fprintf(out,
               "\nTypical AES67 process (receive from 239.4.27.1, send to 239.4.83.1):\n"
               "   %s -i 239.4.27.1 -p 5004 -I 239.4.83.1 -P 5004 -F S24_BE\n"
               "Typical Livewire process (receive channel 1000, send to 2000):\n"
               "   %s -i 1000 -I 2000\n"
               "NOTE: both AES67 and livewire are not synchronized, they just ping-pong the packets processed.\n",
               program, program);
  std::fprintf(out,
               "\nWeb login:\n"
               "  You can define in ENV the variable SETUP_USER or ADMIN_USER, or login will be disabled.\n"
               "  You can define in ENV the variable SETUP_SECRET or ADMIN_SECRET, or a random secret is generated.\n");
  std::fprintf(out,
               "Other environment variables:\n"
               "    + STATE_DIR            : the directory to save the state\n"
               "    + SSL_CERTIFICATE_PATH : path to the SSL public certificate\n"
               "    + SSL_PRIVATE_PATH     : path to the SSL private certificate\n");
}

}  // namespace airhost
