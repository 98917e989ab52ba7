/* The C interface of brelvoxcore. Every object it returns belongs to the
 * caller until it is passed to the matching release function. */
#ifndef BRELVOXA_H
#define BRELVOXA_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

/* The option map, the tracing types and the preset storage callbacks, shared
 * with the library's inner layers; found by its path from this file, so a
 * program needs only capi/ on its include path. */
#include "../core/brelvoxa_types.h"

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

/* Receives the severity and one UTF-8 line (the writer's log tag, then the
 * message; no date, no severity name; line feeds, carriage returns and other
 * control bytes but the tab, C1 controls as their two bytes, written as \n,
 * \r and \xNN). The text is valid during the call. */
typedef void (*brelvoxa_log_callback)(int32_t severity, const char* text);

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
 * callback must not call brelvoxa_SetLoggerCallback; a line that its own
 * library calls log goes to standard error. */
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

/* Processing instances. */
typedef struct brelvoxa_instance brelvoxa_instance;
/* A JSON client of an instance. */
typedef struct brelvoxa_client brelvoxa_client;

/* Creates an instance on a storage directory (UTF-8; null or empty: presets
 * and state in memory only; otherwise it must hold a "state" directory) with
 * frames per chunk 32, 48, 64, 128, 240 or 256 (0: 64). The map is copied.
 * Null on failure, logged. */
BRELVOXA_API brelvoxa_instance* brelvoxa_InitProcess3(const char* storage, brelvoxa_parameters* parameters,
                                                      int32_t frames);
BRELVOXA_API brelvoxa_instance* brelvoxa_InitProcess2(const char* storage, brelvoxa_parameters* parameters);
BRELVOXA_API brelvoxa_instance* brelvoxa_InitProcess(const char* storage);
/* Stops every plugin: 0, or the first negative result of a plugin; -1 on failure. */
BRELVOXA_API int32_t brelvoxa_TerminateProcess(brelvoxa_instance* instance);
/* Stops the update loop, waits for it (VQ_EXITPROCESS_WAIT_MS, default
 * 10000 ms), saves and frees the instance. When the loop does not end in
 * time, the instance frees itself when its update thread ends. The handle is
 * invalid afterwards in both cases. */
BRELVOXA_API void brelvoxa_ExitProcess(brelvoxa_instance* instance);

/* Runs the instance's update loop on the calling thread until it is stopped;
 * json_port 0: no JSON TCP server. */
BRELVOXA_API void brelvoxa_StartUpdateThread(brelvoxa_instance* instance, uint16_t json_port);
/* 0 when the loop runs (or has stopped after a stop request), else -1. */
BRELVOXA_API int32_t brelvoxa_WaitUpdateThreadReady(brelvoxa_instance* instance, int32_t timeout_ms);
/* Requests the stop; does not wait for the loop to end. */
BRELVOXA_API void brelvoxa_StopUpdateThread(brelvoxa_instance* instance);

/* One conversation in the JSON command protocol with an instance. Delete
 * every client before the instance is released. */
typedef struct brelvoxa_client brelvoxa_client;
BRELVOXA_API brelvoxa_client* brelvoxa_NewClient(brelvoxa_instance* instance);
BRELVOXA_API void brelvoxa_DeleteClient(brelvoxa_client* client);
/* Runs one JSON request on the update loop (waits at most 5 s; an empty
 * answer after a time-out). need_save, when given, gets 1 when the answer
 * asks for a later brelvoxa_SaveState, else 0. Free the answer with
 * brelvoxa_FreeJsonAnswer; null on failure. */
BRELVOXA_API char* brelvoxa_ProcessJson(brelvoxa_client* client, const char* request, int32_t* need_save);
BRELVOXA_API void brelvoxa_FreeJsonAnswer(char* answer);
/* Saves what changed on the update loop: 0 saved (or nothing to save), -1 no
 * save or a part failed, 1 without an instance. */
BRELVOXA_API int32_t brelvoxa_SaveState(brelvoxa_instance* instance);

/* The related activity of the instance's audio events; all zero: none. Set it
 * while no chunk of the instance is being processed. */
BRELVOXA_API void brelvoxa_SetInstanceTracingProcessActivity(brelvoxa_instance* instance,
                                                             brelvoxa_activity_id activity);

/* Audio. One chunk is N interleaved stereo float frames at 48000 Hz; float
 * pointers must be multiples of 64. Null pointers stand for the instance's
 * own buffers; input and output may be the same buffer. */
BRELVOXA_API void brelvoxa_ProcessAudio(brelvoxa_instance* instance, const float* input, float* output);
/* chunks chunks of N frames one after the other (input and output hold
 * chunks x N frames; neither may be null), with the output bytes of as many
 * brelvoxa_ProcessAudio calls. done, when not null, is called with context
 * and the chunk's index after each chunk, while the auxiliary outputs hold
 * that chunk. The instance may run several chunks through each stage before
 * the next one, so the host sees a whole call's input consumed before any
 * output; meant for processing files faster than real time. */
typedef void (*brelvoxa_chunk_done)(void* context, int chunk);
BRELVOXA_API void brelvoxa_ProcessAudioChunks(brelvoxa_instance* instance, const float* input, float* output,
                                              int32_t chunks, brelvoxa_chunk_done done, void* context);
/* Two planes (left, right) of N floats on each side; no alignment needed. */
BRELVOXA_API void brelvoxa_ProcessAudio_Planar(brelvoxa_instance* instance, const float* const* input,
                                               float* const* output);
/* The instance's 64-byte aligned buffers of 256 frames, valid until its release. */
BRELVOXA_API float* brelvoxa_GetBufferIn(brelvoxa_instance* instance);
BRELVOXA_API float* brelvoxa_GetBufferOut(brelvoxa_instance* instance);
BRELVOXA_API int32_t brelvoxa_GetProcessChunkFrames(brelvoxa_instance* instance);
/* The main output's delay in frames at 48000 Hz, rounded up. */
BRELVOXA_API int32_t brelvoxa_GetEstimatedDelay(brelvoxa_instance* instance);
/* 32, 48, 64, 128, 240, 256, then 0; never freed. */
BRELVOXA_API const int32_t* brelvoxa_GetPossibleChunkSizeInFrames(void);
BRELVOXA_API int32_t brelvoxa_GetChunkSizeInFrames(void);
BRELVOXA_API int32_t brelvoxa_GetSampleRate(void);
BRELVOXA_API int32_t brelvoxa_GetChannelCount(void);
BRELVOXA_API int32_t brelvoxa_GetAudioInputCount(void);
BRELVOXA_API int32_t brelvoxa_GetAudioOutputCount(void);

/* Queued audio: stereo packets of any frame count in a format 1..8. Returns
 * the frames at the end of the payload not taken (offer them again after
 * fetching output); all of them for an invalid format. */
BRELVOXA_API uint32_t brelvoxa_AddAudio(brelvoxa_instance* instance, const void* payload, uint32_t frames,
                                        int32_t format);
/* Completes the waiting partial chunk with silence: the frames added; 0 when
 * nothing waits or the output queue has no room for a chunk. */
BRELVOXA_API uint32_t brelvoxa_AddPadAudio(brelvoxa_instance* instance);
/* Writes at most frames processed frames; the count written. */
BRELVOXA_API uint32_t brelvoxa_GetAudio(brelvoxa_instance* instance, void* payload, uint32_t frames,
                                        int32_t format);
BRELVOXA_API uint32_t brelvoxa_GetOutputCount(brelvoxa_instance* instance);
/* 4096: the most processed frames that can wait. */
BRELVOXA_API uint32_t brelvoxa_GetMaxPacketFrame(brelvoxa_instance* instance);

/* Metadata. A name without a dot goes to the instance and every plugin, ".x"
 * to the instance only, "p.x" to plugin p only (to the instance and every
 * plugin as x when no plugin p is loaded). A null value removes the name. */
BRELVOXA_API void brelvoxa_SetMetadata(brelvoxa_instance* instance, const char* name, const char* value);
/* (name, value) pointer pairs ended by a null name; the first pair of a name counts. */
BRELVOXA_API void brelvoxa_SetMetadataMulti(brelvoxa_instance* instance, const char* const* pairs);
/* name, description, ..., null; released with brelvoxa_FreeMetadataInfos. */
BRELVOXA_API char** brelvoxa_GetMetadataInfos(brelvoxa_instance* instance);
BRELVOXA_API void brelvoxa_FreeMetadataInfos(brelvoxa_instance* instance, char** infos);

/* Auxiliary outputs. */
typedef struct brelvoxa_aux_output_info {
  const char* id;
  const char* name;
  uint32_t sample_rate;
  uint32_t channels;
  float* buffer; /* owned by the instance; null when the output has none */
} brelvoxa_aux_output_info;

/* Null-terminated; released with brelvoxa_FreeAuxiliaryAudioInfos. */
BRELVOXA_API brelvoxa_aux_output_info** brelvoxa_GetAuxiliaryAudioOutputInfos(brelvoxa_instance* instance);
BRELVOXA_API void brelvoxa_FreeAuxiliaryAudioInfos(brelvoxa_aux_output_info** infos);
/* 0: active; 1: no such output (exact comparison), no buffer, or refused; -1 on failure.
 * Call it while no chunk of the instance is being processed (normally right
 * after creation): the instance re-applies all its settings to bind the output. */
BRELVOXA_API int32_t brelvoxa_ActivateAuxiliaryAudioID(brelvoxa_instance* instance, const char* id);
/* Frames at 48000 Hz, rounded up; a null id: the main output. */
BRELVOXA_API int32_t brelvoxa_GetAuxiliaryAudioEstimatedDelay(brelvoxa_instance* instance, const char* id);

/* Host preset storage: the callback types are in core/brelvoxa_types.h. */
/* Instances created from the map afterwards keep their files through the
 * callbacks; read_only non-zero: nothing is ever written (STORAGE_RO does not
 * clear it). Replaces a provider set before. A null map or a null callback
 * other than release_text is refused (logged) and changes nothing. The
 * callbacks and the context must stay valid while the map or an instance
 * created from it lives. */
BRELVOXA_API void brelvoxa_SetPresetManager(brelvoxa_parameters* parameters, brelvoxa_preset_read_file read_file,
                                            brelvoxa_preset_release_text release_text,
                                            brelvoxa_preset_write_file write_file,
                                            brelvoxa_preset_file_exists file_exists,
                                            brelvoxa_preset_list_files list_files,
                                            brelvoxa_preset_release_list release_list,
                                            brelvoxa_preset_remove_file remove_file,
                                            brelvoxa_preset_rename_file rename_file, int32_t read_only,
                                            void* context);
/* Tells a running instance created with host preset storage that a file
 * changed on the host's side: kind 1 created, 2 updated, 3 deleted. Waits
 * until the update loop has followed it (at most 5 s). Nothing happens for an
 * instance without host preset storage. */
BRELVOXA_API void brelvoxa_PresetManager_InformChange(brelvoxa_instance* instance, const char16_t* name,
                                                      int32_t kind);

/* Web server. Server ids are 0 or more; -1: none started. */
BRELVOXA_API int64_t brelvoxa_Webserver(int32_t http_port, int32_t https_port, brelvoxa_instance* instance);
BRELVOXA_API int64_t brelvoxa_Webserver_tcp(int32_t http_port, int32_t https_port, const char* ip,
                                            int32_t json_port);
BRELVOXA_API int64_t brelvoxa_Webserver_tcp2(int32_t http_port, int32_t https_port, const char* ip,
                                             int32_t json_port, brelvoxa_parameters* parameters);
/* 0 when stopped and removed, else -1. */
BRELVOXA_API int32_t brelvoxa_Webserver_Stop(int64_t server, int32_t timeout_ms);
/* Bit 0: the HTTP listener runs; bit 1: the HTTPS listener runs. */
BRELVOXA_API int32_t brelvoxa_Webserver_Status(int64_t server);
/* The reply of the "/apphealth" route; null pointers are skipped. The texts
 * are released with brelvoxa_Webserver_FreeString. */
BRELVOXA_API void brelvoxa_Webserver_GetAppHealth(brelvoxa_instance* instance, int32_t* code, char** content_type,
                                                  char** body);
/* Null texts store empty texts. */
BRELVOXA_API void brelvoxa_Webserver_SetAppHealth(brelvoxa_instance* instance, int32_t code,
                                                  const char* content_type, const char* body);
BRELVOXA_API void brelvoxa_Webserver_FreeString(char* text);

/* Logging bridge of the web server: text is UTF-8 of the given length (not
 * NUL-terminated; null only when length is 0). DEBUG records are dropped. */
BRELVOXA_API void plog_any(int32_t severity, const char* text, size_t length);
BRELVOXA_API int32_t plog_getseverity(void);

#ifdef __cplusplus
}
#endif

#endif /* BRELVOXA_H */
