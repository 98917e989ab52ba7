/* Types of the C interface (capi/brelvoxa.h, which includes this header) that
 * the library's inner layers hold too: the opaque option map and the host's
 * event-tracing provider with its activity identifiers, and the callbacks of
 * the host's preset storage. */
#ifndef BRELVOXA_TYPES_H
#define BRELVOXA_TYPES_H

#include <stdint.h>
#include <uchar.h>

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

/* Host preset storage: the host keeps the preset files, the state file and
 * the on-air file itself. Names are NUL-terminated UTF-16 file names
 * ("Rock.pst", "state.json"); contents are NUL-terminated UTF-8 texts. Every
 * callback receives the context last, on the thread that creates the instance
 * and then on its update thread. A text or list the host returns stays the
 * host's; the library copies it and hands it back to the release callback. */
/* The file's text; null when it cannot be read. */
typedef const char* (*brelvoxa_preset_read_file)(const char16_t* name, void* context);
/* May be null: then nothing is handed back. */
typedef void (*brelvoxa_preset_release_text)(const char* text, void* context);
/* 0 when the whole text is stored under the name; anything else fails the save. */
typedef int32_t (*brelvoxa_preset_write_file)(const char16_t* name, const char* text, void* context);
/* 0 when the file is stored. */
typedef int32_t (*brelvoxa_preset_file_exists)(const char16_t* name, void* context);
/* Every stored name, ended by a null pointer; null counts as an empty list. */
typedef const char16_t* const* (*brelvoxa_preset_list_files)(void* context);
typedef void (*brelvoxa_preset_release_list)(const char16_t* const* list, void* context);
/* 0 when the file was removed. */
typedef int32_t (*brelvoxa_preset_remove_file)(const char16_t* name, void* context);
/* 0 when the file now has the new name; a file stored under it is replaced. */
typedef int32_t (*brelvoxa_preset_rename_file)(const char16_t* from, const char16_t* to, void* context);

#ifdef __cplusplus
}
#endif

#endif
