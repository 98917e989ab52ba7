/* The merge functions as the plugin host calls them, from C, against the
   shared library: argv[1] is the built-in description's file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "web/ui/varsmuxer/varsmuxer.h"

static int failures = 0;

#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

static char* ReadFile(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* text = malloc((size_t)size + 1);
  if (text && fread(text, 1, (size_t)size, f) != (size_t)size) {
    free(text);
    text = NULL;
  }
  if (text) text[size] = 0;
  fclose(f);
  return text;
}

static const char* kPlugin =
    "<process><objects><object id=\"gate\"><preset><var id=\"thr\"/></preset></object></objects>"
    "<preset><object id=\"gate\" object=\"gate\" title=\"Gate\"/></preset>"
    "<settings><object id=\"gateset\" object=\"gate\"/></settings>"
    "<presetbar><onoff var=\"/preset.gate.thr\"/></presetbar>"
    "<statusbar><metertext var=\"/vu.gate.x\"/></statusbar>"
    "<vutable><vutableitem title=\"Gate\"/></vutable>"
    "<channelbar><led var=\"/vu.gate.led\"/></channelbar>"
    "<options><gate/></options></process>";

static const char* kBadPlugin =
    "<process><statusbar><metertext var=\"/vu.bad.x\" pos=\"middle\"/></statusbar></process>";

/* Position of the text in the haystack, or -1. */
static long Find(const char* haystack, const char* needle) {
  const char* at = strstr(haystack, needle);
  return at ? (long)(at - haystack) : -1;
}

/* The count of occurrences. */
static int Count(const char* haystack, const char* needle) {
  int n = 0;
  for (const char* at = haystack; (at = strstr(at, needle)) != NULL; at += strlen(needle)) ++n;
  return n;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char* builtin = ReadFile(argv[1]);
  if (!builtin) return 2;

  uintptr_t vars = MuxVarsCreate(builtin);
  CHECK(vars != 0);
  CHECK(MuxVarsError(vars) == NULL);

  /* A failed merge keeps its message; the next good one clears it. */
  uintptr_t config = MuxConfigNew();
  CHECK(config != 0 && config != vars);
  CHECK(MuxVarsAdd(vars, "bad", kBadPlugin, config) == -1);
  CHECK(MuxVarsError(vars) != NULL &&
        strcmp(MuxVarsError(vars), "StatusBar Control /bad.vu.bad.x has bad position middle") == 0);
  CHECK(MuxVarsAdd(vars, "fm0", kPlugin, config) == 0);
  CHECK(MuxVarsError(vars) == NULL);
  MuxConfigDelete(config);
  MuxVarsDelete(vars);

  vars = MuxVarsCreate(builtin);
  config = MuxConfigNew();
  CHECK(MuxVarsAdd(vars, "", kPlugin, config) == -1);
  CHECK(MuxVarsError(vars) && strcmp(MuxVarsError(vars), "Both objects have same path ?") == 0);
  MuxVarsDelete(vars);

  /* One configuration serves two merges; the first keeps its position. */
  vars = MuxVarsCreate(builtin);
  MuxConfigSetPos(config, 16);
  MuxConfigAddOption(config, "workonly", "1");
  MuxConfigAddOption(config, "WorkOnly", "");
  CHECK(MuxVarsAdd(vars, "fm1", kPlugin, config) == 0);
  CHECK(MuxVarsError(vars) == NULL);
  MuxConfigSetPos(config, 0);
  CHECK(MuxVarsAdd(vars, "fm2", kPlugin, config) == 0);
  MuxConfigDelete(config);

  const char* first = MuxVarsGet(vars);
  CHECK(first != NULL);
  char* copy = strdup(first);
  const char* second = MuxVarsGet(vars);
  CHECK(second != NULL && second != first);
  CHECK(strcmp(copy, second) == 0);
  free(copy);

  /* fm1 stands before both output insert points, fm2 at the ends. */
  const char* entry = "<object id=\"gate\" object=\"fm1_gate\" title=\"Gate\" pos=\"PLUGIN_INSERTPOS_OUTPUT\" "
                      "_modulename=\"fm1\" />\n    <insertpoint id=\"PLUGIN_INSERTPOS_OUTPUT\" />";
  CHECK(Count(second, entry) == 1);
  CHECK(Count(second, "<object id=\"gateset\" object=\"fm1_gate\" pos=\"PLUGIN_INSERTPOS_OUTPUT\" "
                      "_modulename=\"fm1\" />\n    <insertpoint id=\"PLUGIN_INSERTPOS_OUTPUT\" />") == 1);
  CHECK(Find(second, "<object id=\"gate\" object=\"fm2_gate\" title=\"Gate\" _modulename=\"fm2\" />\n  </preset>") > 0);
  /* WorkOnly: the bars, the VU table and the options are the built-in's. */
  CHECK(Find(second, "gate.thr") < 0);
  CHECK(Find(second, "gate.x") < 0);
  CHECK(Find(second, "gate.led") < 0);
  CHECK(Find(second, "<vutable />") > 0);
  CHECK(Find(second, "<options />") > 0);
  MuxVarsDelete(vars);

  /* NoOptions with "false" still sets the flag; "workonly" is no option, so
     the bars and the VU table are merged. */
  vars = MuxVarsCreate(builtin);
  config = MuxConfigNew();
  MuxConfigAddOption(config, "NoOptions", "false");
  MuxConfigAddOption(config, "workonly", "");
  CHECK(MuxVarsAdd(vars, "fm1", kPlugin, config) == 0);
  const char* merged = MuxVarsGet(vars);
  CHECK(Find(merged, "<options />") > 0);
  CHECK(Find(merged, "/fm1.preset.gate.thr") > 0);
  CHECK(Find(merged, "<vutableitem title=\"Gate\" />") > 0);
  MuxConfigDelete(config);
  MuxVarsDelete(vars);

  /* Failures and invalid handles. */
  CHECK(MuxVarsCreate("<x") == 0);
  CHECK(MuxVarsError(vars) == NULL);
  CHECK(MuxVarsGet(0) == NULL);
  CHECK(MuxVarsAdd(vars, "fm1", kPlugin, config) == -1);
  uintptr_t other = MuxConfigNew();
  CHECK(MuxVarsGet(other) == NULL);
  MuxConfigDelete(other);
  MuxConfigDelete(other);
  MuxVarsDelete(0);

  free(builtin);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
