/* A C program against the shared library alone: the test plugin is found
 * next to libbrelvoxcore.so without a configured plugin directory, and its
 * metadata variable joins the instance's list. */
#include <stdio.h>
#include <string.h>

#include "brelvoxa.h"

int main(void) {
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS", "tp=testplug");
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_NODEFAULT", "1");
  brelvoxa_instance* instance = brelvoxa_InitProcess3(NULL, parameters, 64);
  brelvoxa_FreeParameters(parameters);
  if (!instance) {
    fprintf(stderr, "no instance\n");
    return 1;
  }
  int found = 0;
  char** infos = brelvoxa_GetMetadataInfos(instance);
  for (char** info = infos; info && *info; info += 2)
    if (strcmp(*info, "tp.station") == 0) found = 1;
  brelvoxa_FreeMetadataInfos(instance, infos);
  _Alignas(64) float in[128] = {0};
  _Alignas(64) float out[128];
  brelvoxa_ProcessAudio(instance, in, out);
  brelvoxa_ExitProcess(instance);
  if (!found) {
    fprintf(stderr, "the plugin's variable is missing\n");
    return 1;
  }
  return 0;
}
