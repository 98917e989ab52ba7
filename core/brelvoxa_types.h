/* Types of the C interface (capi/brelvoxa.h, which includes this header) that
 * the library's inner layers hold too: the opaque option map and the host's
 * event-tracing provider with its activity identifiers. */
#ifndef BRELVOXA_TYPES_H
#define BRELVOXA_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque option map. */
typedef struct brelvoxa_parameters brelvoxa_parameters;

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

#ifdef __cplusplus
}
#endif

#endif
