/* Drives the shared library through its public header only. */
#include <brelvoxa.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Exercises the C interface from plain C and turns the result into an exit status. A failed CHECK
   adds to one counter and execution goes on; main returns 1 if the counter is not zero. The
   logging steps in main depend on order, since each builds on the callback, severity and count
   left by the one before. The callback stores what it receives in static variables, which main
   compares after the call. A complete instance with its loop on a second thread is run last. */
static int failures = 0;
/* The do-while makes the macro a single statement, so it also fits an if without braces. It does
   not leave the function, so code that needs the condition tests it again, as run_instance does
   for a null instance. */
#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      fprintf(stdout, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

/* Gives the loop the signature pthread_create wants. The call occupies this thread until
   brelvoxa_StopUpdateThread. */
static void* update_loop(void* instance) {
  brelvoxa_StartUpdateThread((brelvoxa_instance*)instance, 0);
  return NULL;
}

/* An instance on a storage directory whose loop runs on a pthread: metadata,
 * 2 s of sine through the instance's own buffers, then the release. */
static void run_instance(void) {
  /* mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
     to a literal. */
  char storage[] = "/tmp/brelvoxa-st-XXXXXX";
  CHECK(mkdtemp(storage) != NULL);
  char state[64];
  snprintf(state, sizeof state, "%s/state", storage);
  CHECK(mkdir(state, 0700) == 0);
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  brelvoxa_SetParameter(parameters, "LOG_HEADER", "[c]");
  brelvoxa_instance* instance = brelvoxa_InitProcess3(state, parameters, 64);
  brelvoxa_FreeParameters(parameters);
  CHECK(instance != NULL);
  if (!instance) return;
  pthread_t thread;
  CHECK(pthread_create(&thread, NULL, update_loop, instance) == 0);
  CHECK(brelvoxa_WaitUpdateThreadReady(instance, 5000) == 0);
  brelvoxa_SetMetadata(instance, "title", "C program");
  /* Names and values alternate, and NULL ends the list. */
  const char* pairs[] = {"artist", "Brelvox", "DURATION", "00:03:00", NULL};
  brelvoxa_SetMetadataMulti(instance, pairs);
  float* in = brelvoxa_GetBufferIn(instance);
  float* out = brelvoxa_GetBufferOut(instance);
  /* An address whose low six bits are zero is a multiple of 64. */
  CHECK(in && out && ((uintptr_t)in & 63) == 0 && ((uintptr_t)out & 63) == 0);
  /* Bad samples are counted and checked once, so a broken chain prints one line and not thousands. */
  int bad = 0;
  for (int chunk = 0; chunk < 2 * 48000 / 64; ++chunk) {
    for (int i = 0; i < 64; ++i) {
      /* The phase comes from the frame's index in the whole run, so the sine has no jump between
         chunks. Chunk 1 starts at frame 64. */
      float x = 0.7f * sinf(2.0f * 3.14159265f * 1000.0f * (float)(chunk * 64 + i) / 48000.0f);
      in[2 * i] = x;
      in[2 * i + 1] = -x;
    }
    brelvoxa_ProcessAudio(instance, NULL, NULL);
    /* The isfinite test is needed because a NaN compares false with the limit and would pass it. */
    for (int i = 0; i < 128; ++i)
      if (!isfinite(out[i]) || fabsf(out[i]) > 0.99884939f) ++bad;
  }
  CHECK(bad == 0);
  CHECK(brelvoxa_GetEstimatedDelay(instance) > 0);
  /* Stop, join, release: the loop thread holds the instance pointer until its call returns, so the
     instance must outlive the join. */
  brelvoxa_StopUpdateThread(instance);
  CHECK(pthread_join(thread, NULL) == 0);
  brelvoxa_ExitProcess(instance);
  char command[96];
  snprintf(command, sizeof command, "rm -rf '%s'", storage);
  CHECK(system(command) == 0);
}

static int received_count = 0;
static int received_severity = -1;
static char received_text[256];

static void callback(int32_t severity, const char* text) {
  ++received_count;
  received_severity = severity;
  snprintf(received_text, sizeof received_text, "%s", text);
}

/* "YYYY-MM-DD HH:MM:SS.mmm " */
static int is_time_prefix(const char* s) {
  /* A 'd' stands for one digit and other characters for themselves. A string that is too short
     fails at its terminator, which matches neither. */
  const char* shape = "dddd-dd-dd dd:dd:dd.ddd ";
  for (size_t i = 0; shape[i]; ++i) {
    if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return 0;
  }
  return 1;
}

int main(void) {
  /* Both are read back below as defaults, which a value from the caller's environment would
     replace. */
  unsetenv("SSL_CERTIFICATE_PATH");
  unsetenv("ADMIN_USER");

  /* The share client and the libraries it needs load only at a share read. */
  CHECK(dlopen("libsmbclient.so.0", RTLD_LAZY | RTLD_NOLOAD) == NULL);

  /* Removing a callback that was never installed creates no logger. */
  brelvoxa_SetLoggerCallback(NULL);
  CHECK(plog_getseverity() == 0);

  brelvoxa_SetLoggerCallback(callback);
  CHECK(plog_getseverity() == BRELVOXA_LOG_INFO);
  plog_any(3, "x", 1);
  CHECK(received_count == 1 && received_severity == 3 && strcmp(received_text, "x") == 0);

  /* Larger numbers are less severe: at threshold 3 a line of severity 3 passes and one of severity
     4 is dropped. */
  brelvoxa_SetLogSeverity(3);
  plog_any(4, "not shown", 9);
  CHECK(received_count == 1);
  CHECK(plog_getseverity() == 3);

  /* Without a callback the line goes to standard error. */
  brelvoxa_SetLoggerCallback(NULL);
  char path[] = "/tmp/brelvoxa-stderr-XXXXXX";
  int file = mkstemp(path);
  CHECK(file >= 0);
  fflush(stderr);
  int saved = dup(2);
  /* Standard error is swapped at descriptor level, which catches the line whether the library
     writes through stdio or directly. */
  dup2(file, 2);
  plog_any(3, "x", 1);
  plog_any(4, "dropped", 7);
  dup2(saved, 2);
  close(saved);
  char line[256] = {0};
  lseek(file, 0, SEEK_SET);
  ssize_t n = read(file, line, sizeof line - 1);
  close(file);
  unlink(path);
  /* 24 characters of time and 8 of "WARN  x" with its newline; the line of severity 4 adds
     nothing. */
  CHECK(n == 32);
  CHECK(is_time_prefix(line));
  CHECK(strcmp(line + 24, "WARN  x\n") == 0);
  CHECK(strchr(line, '\x1b') == NULL);
  CHECK(received_count == 1);

  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  CHECK(parameters != NULL);
  char* value = brelvoxa_GetParameter(parameters, "SSL_CERTIFICATE_PATH");
  CHECK(value && strcmp(value, "certificate.pem") == 0);
  brelvoxa_FreeParameterValue(value);
  value = brelvoxa_GetParameter(parameters, "ADMIN_USER");
  CHECK(value && value[0] == 0);
  brelvoxa_FreeParameterValue(value);
  brelvoxa_SetParameter(parameters, "LOG_HEADER", "[studio]");
  value = brelvoxa_GetParameter(parameters, "LOG_HEADER");
  CHECK(value && strcmp(value, "[studio]") == 0);
  brelvoxa_FreeParameterValue(value);
  /* An unknown name gives an empty string and not NULL, and that string is freed like the others. */
  value = brelvoxa_GetParameter(parameters, "NOT_THERE");
  CHECK(value && value[0] == 0);
  brelvoxa_FreeParameterValue(value);
  brelvoxa_FreeParameters(parameters);
  brelvoxa_FreeParameters(NULL);
  brelvoxa_FreeParameterValue(NULL);

  const brelvoxa_process_info* info = TEVORA_GetProcessInfo();
  CHECK(info == TEVORA_GetProcessInfo());
  CHECK(info->size == (int32_t)sizeof(brelvoxa_process_info));
  CHECK(strcmp(info->display_name, "TEVORA BRELVOXA") == 0 && strcmp(info->api_prefix, "brelvoxa_") == 0);
  CHECK(info->version == brelvoxa_GetVersion() && strcmp(brelvoxa_GetVersion(), "2.0.2") == 0);

  /* Sample formats and converters. */
  CHECK(brelvoxa_GetFormatFromName("FLOAT_BE") == BRELVOXA_FORMAT_F32_BE);
  CHECK(brelvoxa_GetFormatFromName("s16_le") == BRELVOXA_FORMAT_NONE);
  CHECK(strcmp(brelvoxa_GetFormatName(BRELVOXA_FORMAT_S24_LE), "S24_LE") == 0);
  CHECK(brelvoxa_GetBytesFromFormat(BRELVOXA_FORMAT_S24_BE) == 3);
  /* The size, 256 bytes, is a multiple of the alignment, as aligned_alloc asks. */
  float* floats = aligned_alloc(64, 64 * sizeof(float));
  CHECK(floats != NULL);
  floats[0] = 1.0f;
  floats[1] = -1.0f;
  floats[2] = NAN;
  floats[3] = 0.5f;
  unsigned char s32[16];
  /* Little-endian words: 1.0 gives 0x7FFFFF80, -1.0 its negative, NaN zero and 0.5 gives
     0x3FFFFFC0. */
  const unsigned char s32_expected[16] = {0x80, 0xFF, 0xFF, 0x7F, 0x80, 0x00, 0x00, 0x80,
                                          0x00, 0x00, 0x00, 0x00, 0xC0, 0xFF, 0xFF, 0x3F};
  brelvoxa_AudioConvertTo(floats, s32, 4, BRELVOXA_FORMAT_S32_LE);
  CHECK(memcmp(s32, s32_expected, sizeof s32) == 0);
  brelvoxa_AudioConvertFrom(s32, floats, 4, BRELVOXA_FORMAT_S32_LE);
  /* Full scale does not return as 1.0: 0x7FFFFF80 divided by 2^31 is 1 - 2^-24. */
  CHECK(floats[0] == 0.99999994039535522f && floats[1] == -0.99999994039535522f);
  CHECK(floats[2] == 0.0f && floats[3] == 0.5f - 0x1p-25f);

  /* Channels 2 and 3 of four S16_LE channels, folded to mono and back. */
  brelvoxa_audio_converter* converter =
      brelvoxa_GetAudioConverter(BRELVOXA_FORMAT_S16_LE, 2, 4, 2, BRELVOXA_CONVERTER_PAIR_TO_MONO);
  CHECK(converter != NULL);
  int16_t pcm[8] = {1, 2, 32767, 32767, 3, 4, 16384, -16384};
  brelvoxa_AudioConverter_From(converter, pcm, floats);
  /* Each pair is averaged: 16384 and -16384 cancel to 0. */
  CHECK(floats[0] == 1.0f && floats[1] == 0.0f);
  floats[0] = 0.5f;
  floats[1] = -1.0f;
  brelvoxa_AudioConverter_To(converter, floats, pcm);
  /* 0.5 times 32767 is 16383.5 and loses its fraction. Channels 0 and 1 keep 1, 2, 3 and 4. */
  const int16_t pcm_expected[8] = {1, 2, 16383, 16383, 3, 4, -32767, -32767};
  CHECK(memcmp(pcm, pcm_expected, sizeof pcm) == 0);
  brelvoxa_FreeAudioConverter(converter);

  /* A misaligned float pointer is refused with a log line, and nothing is written. */
  received_count = 0;
  brelvoxa_SetLoggerCallback(callback);
  /* Index 5 is the second sample the refused call would write, so the marker shows any write. */
  floats[5] = 7.0f;
  brelvoxa_AudioConvertFrom(s32, floats + 4, 4, BRELVOXA_FORMAT_S32_LE);
  CHECK(floats[5] == 7.0f);
  CHECK(received_count == 1 && received_severity == BRELVOXA_LOG_ERROR);
  CHECK(strcmp(received_text, "brelvoxa_AudioConvertFrom with unaligned output pointer") == 0);
  brelvoxa_SetLoggerCallback(NULL);
  free(floats);

  run_instance();

  if (failures) printf("%d checks failed\n", failures);
  /* Not the count itself, since an exit status keeps only eight bits and 256 failures would read
     as success. */
  return failures ? 1 : 0;
}
