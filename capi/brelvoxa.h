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

/* Logging bridge of the web server: text is UTF-8 of the given length (not
 * NUL-terminated; null only when length is 0). DEBUG records are dropped. */
BRELVOXA_API void plog_any(int32_t severity, const char* text, size_t length);
BRELVOXA_API int32_t plog_getseverity(void);

#ifdef __cplusplus
}
#endif

#endif /* BRELVOXA_H */
