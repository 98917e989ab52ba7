/* The C interface of brelvoxcore. Every object it returns belongs to the
 * caller until it is passed to the matching release function. */
#ifndef BRELVOXA_H
#define BRELVOXA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BRELVOXA_API __attribute__((visibility("default")))
#else
#define BRELVOXA_API
#endif

/* Log severities: a record is written when its severity is at or below the level. */
enum {
  BRELVOXA_LOG_NONE = 0,
  BRELVOXA_LOG_FATAL = 1,
  BRELVOXA_LOG_ERROR = 2,
  BRELVOXA_LOG_WARN = 3,
  BRELVOXA_LOG_INFO = 4,
  BRELVOXA_LOG_VERB = 5,
  BRELVOXA_LOG_VERB2 = 6,
  BRELVOXA_LOG_VERB3 = 7,
  BRELVOXA_LOG_VERB4 = 8,
  BRELVOXA_LOG_VERB5 = 9,
  BRELVOXA_LOG_DEBUG = 10
};

/* Opaque option map. */
typedef struct brelvoxa_parameters brelvoxa_parameters;

/* Receives the severity and one UTF-8 line (the writer's log tag, then the
 * message; no date, no severity name). The text is valid during the call. */
typedef void (*brelvoxa_log_callback)(int32_t severity, const char* text);

/* A 16-byte tracing activity identifier. */
typedef struct brelvoxa_activity_id {
  uint8_t bytes[16];
} brelvoxa_activity_id;

/* A host's event-tracing provider: the library writes its activity events
 * (start and stop, with the instance name) through write_event. */
typedef struct brelvoxa_tracing_provider {
  void* context;
  void (*write_event)(void* context, const char* event_name, int32_t level, uint64_t keyword,
                      int32_t opcode, const brelvoxa_activity_id* activity,
                      const brelvoxa_activity_id* related_activity, const char* inst_name);
  /* Kept current by the host, read by the library with relaxed loads: an
   * event of level l and keyword k is written when l <= level, k & keyword_any
   * is not 0 and keyword_all & ~k is 0. */
  int32_t level;
  uint64_t keyword_any;
  uint64_t keyword_all;
} brelvoxa_tracing_provider;

enum { BRELVOXA_TRACE_START = 1, BRELVOXA_TRACE_STOP = 2 };

typedef struct brelvoxa_process_info {
  int32_t size; /* sizeof(brelvoxa_process_info) */
  const char* display_name;
  const char* api_prefix;
  const char* short_name;
  const char* version;
} brelvoxa_process_info;

BRELVOXA_API const brelvoxa_process_info* TEVORA_GetProcessInfo(void);
BRELVOXA_API const char* brelvoxa_GetVersion(void);

/* Option maps. A new map holds SETUP_USER, SETUP_SECRET, ADMIN_USER,
 * ADMIN_SECRET (empty), SSL_CERTIFICATE_PATH ("certificate.pem") and
 * SSL_PRIVATE_PATH ("privatekey.pem"), each overridden by a non-empty
 * environment variable of the same name. */
BRELVOXA_API brelvoxa_parameters* brelvoxa_NewParameters(void);
BRELVOXA_API void brelvoxa_SetParameter(brelvoxa_parameters* parameters, const char* key, const char* value);
/* A copy of the value ("" when the key is absent), released with
 * brelvoxa_FreeParameterValue; null for a missing map or key. */
BRELVOXA_API char* brelvoxa_GetParameter(brelvoxa_parameters* parameters, const char* key);
BRELVOXA_API void brelvoxa_FreeParameterValue(char* value);
BRELVOXA_API void brelvoxa_FreeParameters(brelvoxa_parameters* parameters);

/* Logging and tracing. */
BRELVOXA_API void brelvoxa_SetLogSeverity(int32_t level);
/* Null removes the callback; library lines then go to standard error. The
 * callback must not call brelvoxa_SetLoggerCallback. */
BRELVOXA_API void brelvoxa_SetLoggerCallback(brelvoxa_log_callback callback);
/* The provider must stay valid while instances created from the map live. */
BRELVOXA_API void brelvoxa_SetInstanceTracing(brelvoxa_parameters* parameters,
                                              const brelvoxa_tracing_provider* provider,
                                              brelvoxa_activity_id activity);

/* Sample formats. Float samples are 32-bit IEEE floats in the machine's byte
 * order, full scale -1.0 to +1.0, interleaved by frame. Every float pointer
 * must be a multiple of 64; pointers to PCM bytes need no alignment.
 * PCM to float: 16-bit codes times the float nearest 1/32767, 24- and 32-bit
 * codes divided by 2^23 and 2^31. Float to PCM: x times 32767, 8388607 or
 * 2147483520 in single precision, truncated toward zero, clipped to plus or
 * minus that value; NaN gives 0. Float formats keep their bits. */
enum {
  BRELVOXA_FORMAT_NONE = 0,
  BRELVOXA_FORMAT_S16_LE = 1,
  BRELVOXA_FORMAT_S16_BE = 2,
  BRELVOXA_FORMAT_S24_LE = 3, /* 3 bytes per sample */
  BRELVOXA_FORMAT_S24_BE = 4,
  BRELVOXA_FORMAT_S32_LE = 5,
  BRELVOXA_FORMAT_S32_BE = 6,
  BRELVOXA_FORMAT_F32_LE = 7,
  BRELVOXA_FORMAT_F32_BE = 8
};

/* The canonical name ("S16_LE" ... "F32_BE", never freed); null outside 1..8. */
BRELVOXA_API const char* brelvoxa_GetFormatName(int32_t format);
/* Also accepts "S16", "S24", "S32", "F32", "FLOAT", "FLOAT_LE", "FLOAT_BE";
 * case-sensitive; 0 for null or an unknown name. */
BRELVOXA_API int32_t brelvoxa_GetFormatFromName(const char* name);
/* 2, 3 or 4; 0 for an unknown format. */
BRELVOXA_API int32_t brelvoxa_GetBytesFromFormat(int32_t format);

/* samples = frames x channels. */
BRELVOXA_API void brelvoxa_AudioConvertFrom(const void* source, float* destination, uint32_t samples, int32_t format);
BRELVOXA_API void brelvoxa_AudioConvertTo(const float* source, void* destination, uint32_t samples, int32_t format);

/* mono = (left + right) x 0.5; mono to both channels. frames <= 0 does nothing. */
BRELVOXA_API void brelvoxa_StereoToMono(const float* stereo, float* mono, int32_t frames);
BRELVOXA_API void brelvoxa_MonoToStereo(const float* mono, float* stereo, int32_t frames);
BRELVOXA_API void brelvoxa_StereoToMono_Planar(const float* left, const float* right, float* mono, int32_t frames);
BRELVOXA_API void brelvoxa_MonoToStereo_Planar(const float* mono, float* left, float* right, int32_t frames);

/* A live-stereo packet: 12 frames of S24_BE left and right, 72 bytes; 12 mono floats. */
BRELVOXA_API void brelvoxa_AudioMonoFromLiveStereo(const void* packet, float* mono);
BRELVOXA_API void brelvoxa_AudioMonoToLiveStereo(const float* mono, void* packet);

/* Format converter modes, for a PCM stream of C channels and a channel offset O. */
enum {
  BRELVOXA_CONVERTER_ALL = 0,            /* all C channels as C float channels; O = 0 */
  BRELVOXA_CONVERTER_ONE = 1,            /* channel O as mono */
  BRELVOXA_CONVERTER_PAIR = 2,           /* channels O and O + 1 as stereo */
  BRELVOXA_CONVERTER_PAIR_TO_MONO = 3,   /* that pair mixed to mono; back: mono into both */
  BRELVOXA_CONVERTER_ONE_TO_STEREO = 4   /* channel O on both float channels; back: their mix */
};

typedef struct brelvoxa_audio_converter brelvoxa_audio_converter;

/* A converter of one block of frames; released with brelvoxa_FreeAudioConverter.
 * Null for an unknown mode or format, or a channel count or offset the mode
 * cannot take. One converter must not be used by two threads at once. */
BRELVOXA_API brelvoxa_audio_converter* brelvoxa_GetAudioConverter(uint32_t format, uint32_t frames,
                                                                  uint32_t channels, uint32_t offset,
                                                                  uint32_t mode);
/* source: frames x C PCM samples. */
BRELVOXA_API void brelvoxa_AudioConverter_From(brelvoxa_audio_converter* converter, const void* source,
                                               float* destination);
/* Writes only the used channels of each destination frame. */
BRELVOXA_API void brelvoxa_AudioConverter_To(brelvoxa_audio_converter* converter, const float* source,
                                             void* destination);
BRELVOXA_API void brelvoxa_FreeAudioConverter(brelvoxa_audio_converter* converter);

/* Logging bridge of the web server: text is UTF-8 of the given length (not
 * NUL-terminated; null only when length is 0). DEBUG records are dropped. */
BRELVOXA_API void plog_any(int32_t severity, const char* text, size_t length);
BRELVOXA_API int32_t plog_getseverity(void);

#ifdef __cplusplus
}
#endif

#endif /* BRELVOXA_H */
