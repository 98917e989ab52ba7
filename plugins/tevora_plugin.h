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
#ifndef __cplusplus
#include <uchar.h>
#endif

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

/* The host's services (see HostInterfaceTable). Handles are opaque; each is
 * made by its New entry, owned by the plugin and released exactly once by
 * its Free entry (which accepts null) before the plugin instance goes.
 * `services` is the pointer AttachServices received. Every callback gets
 * the context given with it first; what it is passed is valid only during
 * the call. */
typedef struct tevora_timer tevora_timer;
typedef struct tevora_trigger tevora_trigger;
typedef struct tevora_http_request tevora_http_request;
typedef struct tevora_file_watch tevora_file_watch;
typedef struct tevora_file_reader tevora_file_reader;
typedef struct tevora_tcp_listener tevora_tcp_listener;
typedef struct tevora_tcp_session tevora_tcp_session;
struct sockaddr;

typedef void (*tevora_timer_callback)(void* context);
typedef void (*tevora_trigger_callback)(void* context);
/* ok (StartHttpRequest: 1 success, 0 failure) or result (StartHttpRequestEx:
 * 0 success, 1 failure, 2 cancelled); status 0 without a response; headers
 * name, value, ... ended by null; body null when empty; message never null,
 * "" on success. */
typedef void (*tevora_http_callback)(void* context, int32_t ok_or_result, int32_t status, const char* const* headers,
                                     const char* body, int32_t body_length, const char* message);
/* kind: 1 created, 2 modified, 3 deleted, 4 error (then name is ""). */
typedef void (*tevora_watch_callback)(void* context, int32_t kind, const char16_t* name);
/* content never null; error null when there is no error text. */
typedef void (*tevora_read_callback)(void* context, int32_t ok, const char* content, int32_t length,
                                     const char* error);
/* The low byte non-zero: the plugin took the socket; 0: the listener closes
 * it and reports event 6 (rejected) with the text "connection rejected". */
typedef int32_t (*tevora_accept_callback)(void* context, int socket, const struct sockaddr* peer, int32_t length);
typedef void (*tevora_listener_callback)(void* context, int32_t event, int32_t code, const char* text,
                                         int32_t length);
/* event: 0 connected, 1 closed, 2 data, 3 drained, 5 error, 6 rejected, 7 gone. */
typedef void (*tevora_session_callback)(void* context, int32_t event, const char* text, int32_t length);

/* The host's table: a descriptor in the layout that opens
 * PluginFunctionTable, then the host's service entries. The same static
 * table reaches every plugin; a plugin treats it as read-only.
 *
 * Threads: FireTrigger, AddRunRef and ReleaseRunRef may be called from any
 * thread (the audio thread included); every other entry only on the update
 * thread, inside a plugin entry called there or inside a callback. Callbacks
 * run on the update thread, except those of a cancelled or released HTTP
 * request (inside that call), of the early HTTP failures (inside the start)
 * and of a reading that fails to start (inside ReadWholeFile). An entry
 * whose host object fails logs ERROR "Host entry <name>: unexpected
 * exception: <text>" and gives null or 0. */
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
  /* The update loop runs on while the keep-running count is above 0;
   * ReleaseRunRef takes exactly 1 and keeps the highest code. */
  void (*AddRunRef)(void* services, int32_t count);
  void (*ReleaseRunRef)(void* services, int32_t code);
  /* Timers: made stopped; StartTimer restarts a pending one. */
  tevora_timer* (*NewTimer)(void* services, int32_t repeat, tevora_timer_callback callback, void* context);
  void (*FreeTimer)(tevora_timer* timer);
  void (*StartTimer)(tevora_timer* timer, int32_t milliseconds);
  int32_t (*IsTimerPending)(tevora_timer* timer);
  void (*StopTimer)(tevora_timer* timer);
  /* Triggers: fires before the run coalesce into one run; pending from a
   * fire until its run starts. */
  tevora_trigger* (*NewTrigger)(void* services, tevora_trigger_callback callback, void* context);
  void (*FreeTrigger)(tevora_trigger* trigger);
  void (*FireTrigger)(tevora_trigger* trigger);
  int32_t (*IsTriggerPending)(tevora_trigger* trigger);
  /* HTTP: headers are name, value, ... ended by null (a name without a value
   * is dropped); the callback runs once per start. Free cancels first. */
  tevora_http_request* (*NewHttpRequest)(void* services);
  void (*FreeHttpRequest)(tevora_http_request* request);
  void (*SetHttpTimeout)(tevora_http_request* request, int32_t seconds);
  void (*StartHttpRequest)(tevora_http_request* request, const char* method, const char* url,
                           const char* const* headers, tevora_http_callback callback, void* context);
  /* File watches: a directory with its subtree, or one file. */
  tevora_file_watch* (*NewFileWatch)(void* services, const char16_t* path, tevora_watch_callback callback,
                                     void* context);
  void (*FreeFileWatch)(tevora_file_watch* watch);
  tevora_file_watch* (*NewFileWatchEx)(void* services, const char16_t* path, int32_t recursive,
                                       tevora_watch_callback callback, void* context);
  /* Whole-file readers: a reading started keeps going after FreeFileReader. */
  tevora_file_reader* (*NewFileReader)(void* services);
  void (*FreeFileReader)(tevora_file_reader* reader);
  void (*ReadWholeFile)(tevora_file_reader* reader, const char16_t* path, tevora_read_callback callback,
                        void* context);
  void (*SetFileReaderCredentials)(tevora_file_reader* reader, const char* user, const char* password);
  /* TCP: listeners and sessions of the update loop. */
  tevora_tcp_listener* (*NewTcpListener)(void* services);
  void (*FreeTcpListener)(tevora_tcp_listener* listener);
  int32_t (*IsTcpListening)(tevora_tcp_listener* listener);
  int32_t (*ListenTcpAddress)(tevora_tcp_listener* listener, const struct sockaddr* address, int32_t length,
                              tevora_accept_callback accept, tevora_listener_callback events, void* context);
  void (*CloseTcpListener)(tevora_tcp_listener* listener);
  tevora_tcp_session* (*NewTcpSession)(void* services);
  void (*FreeTcpSession)(tevora_tcp_session* session);
  int32_t (*IsTcpConnected)(tevora_tcp_session* session);
  /* mode 0 raw, 1 lines (a line feed is added to each send). */
  void (*AttachTcpSession)(tevora_tcp_session* session, int socket, int32_t mode, tevora_session_callback callback,
                           void* context);
  void (*SendTcp)(tevora_tcp_session* session, const char* bytes, int32_t length);
  void (*CloseTcpSession)(tevora_tcp_session* session);
  void (*SetHttpCredentials)(tevora_http_request* request, const char* user, const char* password);
  /* flags: 1 IPv4, 2 IPv6, 4 loopback only; addresses: literal addresses
   * ended by null, or null. */
  int32_t (*ListenTcpPort)(tevora_tcp_listener* listener, int32_t port, int32_t flags, const char* const* addresses,
                           tevora_accept_callback accept, tevora_listener_callback events, void* context);
  void (*CancelHttpRequest)(tevora_http_request* request);
  uintptr_t constant4; /* the value 4; not an entry */
  void (*StartHttpRequestEx)(tevora_http_request* request, const char* method, const char* url,
                             const char* const* headers, tevora_http_callback callback, void* context);
  void (*SetFileReaderNetworkShare)(tevora_file_reader* reader, int32_t flag);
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
