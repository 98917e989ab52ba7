/* The plugin interface of brelvoxcore: the only header a plugin includes.
 *
 * A plugin with the short name S is the shared library "tevora.S.so". It
 * exports one C function, TEVORA_Plugin_Init, that returns its function table
 * (or null when it cannot work). The table belongs to the plugin and must stay
 * valid and unchanged until the process ends; the host never unloads a plugin.
 *
 * Conventions: texts are NUL-terminated UTF-8; a bool is an int32_t, non-zero
 * meaning true; the host copies what it keeps of a plugin's texts and lists,
 * and what it passes is valid only during the call (except the host table,
 * the log function and the services object). `size` is sizeof the table the
 * plugin was built with; `version` gates the later members: the host reads a
 * member only when `version` reaches it and `size` covers it, and a table of
 * version V must fill every member of the versions up to V (IsReady may be
 * null: never ready). The auxiliary output members carry no version gate; a
 * null one means the plugin has no outputs.
 *
 * Calls are made on three threads, as noted per member:
 *   [create] the thread that creates the processing instance;
 *   [update] the instance's update thread (metadata and output members also
 *            arrive on host threads that set metadata or ask for delays);
 *   [audio]  the audio thread.
 * The host takes no lock around plugin calls: a plugin keeps its own state
 * safe between its audio and other entries.
 *
 * Order over the life of a plugin: TEVORA_Plugin_Init, SetLogCallback,
 * SetLogLevel, StaticInit (once per process); per instance: AcceptHost,
 * CreateConfig and SetConfigValue per option, SetPresetManager,
 * CreateInstanceFrames (CreateInstance below version 2), SetTraceProvider and
 * SetActivityId, GetInstanceVarsXml (GetVarsXml below version 8), LoadState;
 * on the update thread AttachServices at its start, OnUpdateThreadStopping
 * before its final drain run, OnUpdateThreadStop after it; SaveState; at the
 * instance's exit FreeConfig and DestroyInstance; StaticTerminate once at the
 * library's shutdown.
 *
 * Entries must not throw. The host catches a C++ exception that leaves an
 * entry, logs it and treats the call as failed (an exception in ProcessAudio
 * bypasses the plugin for that block), but a crash inside a plugin is not
 * contained: it takes the whole process down. */
#ifndef TEVORA_PLUGIN_H
#define TEVORA_PLUGIN_H

#include <stdint.h>

#include "../core/brelvoxa_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Insertion points (taps) of the stage chain, one bit each. Audio blocks are
 * N interleaved stereo frames at 48 kHz (2N floats) at taps 1 to 16, and 4N
 * mono MPX samples at 192 kHz at tap 32 (listen-only). */
enum {
  TEVORA_INSERTPOS_NONE = 0,
  TEVORA_INSERTPOS_BEFOREINPUT = 1,
  TEVORA_INSERTPOS_INPUT = 2,
  TEVORA_INSERTPOS_BEFORECLIP = 4,
  TEVORA_INSERTPOS_BEFOREOUTPUT = 8,
  TEVORA_INSERTPOS_OUTPUT = 16,
  TEVORA_INSERTPOS_MPX = 32
};

/* Bits of `flags`. */
enum {
  TEVORA_FLAG_LIVE = 1,          /* works in live mode */
  TEVORA_FLAG_FILE = 2,          /* works in file mode */
  TEVORA_FLAG_RATE_MULTIPLE = 4, /* the sample rate may be a whole multiple of 48000 Hz */
  TEVORA_FLAG_ANY_CHANNELS = 8,  /* any channel count; otherwise `channels` must be 2 */
  TEVORA_FLAG_JSON = 16          /* the plugin has a JSON interface */
};

/* Two texts: a metadata name and its value or description. A list of them
 * ends with a record whose first text is null. */
typedef struct tevora_pair {
  const char* first;
  const char* second;
} tevora_pair;

/* One auxiliary audio output of a plugin. The buffer stays valid while the
 * plugin instance lives. */
typedef struct tevora_aux_output {
  const char* id;
  const char* description;
  int32_t sample_rate;
  int32_t channels;
  float* buffer;
} tevora_aux_output;

/* Severity on the host's scale (1 FATAL ... 10 DEBUG); DEBUG is dropped. */
typedef void (*tevora_log_function)(int32_t severity, const char* text);

/* A preset callback of the host application, passed through unchanged. */
typedef void (*tevora_preset_callback)(void);

/* An entry of the host table; its own signature comes with the host services. */
typedef void (*tevora_host_entry)(void);

/* The host's table: a descriptor in the layout that opens
 * PluginFunctionTable, then the host's service entries. The same static
 * table reaches every plugin; a plugin treats it as read-only. */
typedef struct HostInterfaceTable {
  uint32_t size;
  uint8_t version;
  uint8_t insert_pos;
  uint16_t flags;
  const char* name;
  uint32_t version_number;
  const char* version_text;
  int32_t frame_count;
  int32_t channels;
  int32_t reads_audio;
  int32_t writes_audio;
  int32_t sample_rate;
  tevora_host_entry entries[39]; /* null until the host provides its services */
} HostInterfaceTable;

typedef struct PluginFunctionTable {
  /* Version 1. */
  uint32_t size;
  uint8_t version;
  uint8_t insert_pos; /* default taps, TEVORA_INSERTPOS_* bits */
  uint16_t flags;     /* TEVORA_FLAG_* */
  const char* name;
  uint32_t version_number;
  const char* version_text;
  int32_t frame_count; /* the one block size of a version-1 plugin */
  int32_t channels;
  int32_t reads_audio;
  int32_t writes_audio;
  int32_t sample_rate;
  int32_t (*StaticInit)(void);                           /* once per process; false: not loaded */
  void (*StaticTerminate)(void);                         /* once, at the host library's shutdown */
  int32_t (*AcceptHost)(const HostInterfaceTable* host); /* [create] false: skipped */
  void (*SetLogCallback)(tevora_log_function log);       /* once, at first load */
  void (*SetLogLevel)(int32_t level);                    /* once, at first load */
  void* (*CreateConfig)(void);                           /* [create] */
  void (*FreeConfig)(void* cfg);                         /* at release */
  void (*SetConfigValue)(void* cfg, const char* key, const char* value); /* [create] */
  void* reserved1[2];
  void* (*CreateInstance)(const HostInterfaceTable* host, const char* storage_dir, void* cfg); /* [create] v1 */
  int32_t (*TerminateInstance)(void* inst); /* host thread of brelvoxa_TerminateProcess; negative: failure */
  void (*DestroyInstance)(void* inst);      /* at release */
  void (*SetMetadata)(void* inst, const char* name, const char* value); /* value null: cleared */
  const tevora_pair* (*GetMetadataInfos)(void* inst);
  void (*FreeMetadataInfos)(void* inst, const tevora_pair* infos);
  void (*AttachServices)(void* inst, void* services); /* [update] at its start */
  void (*OnUpdateThreadStopping)(void* inst);          /* [update] before the final drain run */
  void* reserved2;
  /* [audio] in and out are the same block; tap is one TEVORA_INSERTPOS_* bit. */
  void (*ProcessAudio)(void* inst, const float* in, float* out, uint8_t tap);
  int32_t (*GetDelay)(void* inst); /* samples at 48000 Hz; any thread that asks for delays */
  void* (*OpenJson)(void* inst);
  void (*CloseJson)(void* json);
  const char* (*ProcessJson)(void* json, const char* request, int32_t* status);
  void (*FreeJsonAnswer)(const char* answer);
  int32_t (*LoadState)(void* inst); /* 1: success, 0: failure */
  int32_t (*SaveState)(void* inst); /* 1: success, 0: failure */
  const char* (*GetVarsXml)(void);  /* below version 8 */
  int32_t (*IsReady)(void* inst);   /* may be null: never ready */
  /* Version 2. */
  void* (*CreateInstanceFrames)(const HostInterfaceTable* host, const char* storage_dir, void* cfg, int32_t frames);
  const int32_t* (*SupportedFrameCounts)(void); /* ended by 0 */
  void* reserved3;
  void (*SetPresetManager)(void* cfg, const char* plugin_name, tevora_preset_callback cb1,
                           tevora_preset_callback cb2, tevora_preset_callback cb3, tevora_preset_callback cb4,
                           tevora_preset_callback cb5, tevora_preset_callback cb6, tevora_preset_callback cb7,
                           tevora_preset_callback cb8, uint8_t flag, void* context);
  /* Version 3. */
  void (*SetMetadataList)(void* inst, const tevora_pair* values);
  /* Version 4: after each ProcessAudio, greater than 0 when the block was written. */
  int32_t (*HasAudioOutput)(void* inst);
  /* Version 5. */
  void (*OnUpdateThreadStop)(void* inst); /* [update] after the final drain run */
  /* Version 6. */
  void (*SetTraceProvider)(void* inst, const brelvoxa_tracing_provider* provider);
  void (*SetBlockActivityId)(void* inst, brelvoxa_activity_id activity); /* [audio], or the host's thread */
  void (*SetActivityId)(void* inst, brelvoxa_activity_id activity);
  /* Any version; null: no outputs. */
  tevora_aux_output* const* (*GetAuxOutputs)(void* inst); /* ended by a null pointer */
  void (*FreeAuxOutputs)(void* inst, tevora_aux_output* const* outputs);
  int32_t (*ActivateAuxOutput)(void* inst, const char* id, int32_t on); /* 0: success */
  int32_t (*HasAuxOutput)(void* inst, const char* id);
  int32_t (*GetAuxOutputDelay)(void* inst, const char* id); /* samples at 48000 Hz */
  /* Version 8. */
  const char* (*GetInstanceVarsXml)(void* inst);
  void* reserved4[2];
} PluginFunctionTable;

/* The entry point of a plugin library. */
typedef const PluginFunctionTable* (*TEVORA_Plugin_Init_Function)(void);

#ifdef __cplusplus
}
#endif

#endif /* TEVORA_PLUGIN_H */
