/* The merge of variable descriptions, for the plugin host: a description
   handle holds the description being merged, a configuration handle the
   options of one merge. Handles are never 0 and never reused. Texts given
   are copied; texts returned belong to the description handle: the error
   until the next MuxVarsAdd or MuxVarsDelete, the output until the next
   MuxVarsGet or MuxVarsDelete. An invalid handle logs an ERROR and gives 0,
   -1 or NULL. */
#ifndef BRELVOX_WEB_UI_VARSMUXER_VARSMUXER_H
#define BRELVOX_WEB_UI_VARSMUXER_VARSMUXER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRELVOX_VARSMUXER_API __attribute__((visibility("default")))

/* Reads and initialises the description (UTF-8 XML); 0 on failure (logged). */
BRELVOX_VARSMUXER_API uintptr_t MuxVarsCreate(const char* xml);
/* Reads the module's description, initialises it under the module name and
   merges it with a copy of the configuration: 0 merged, -1 failed (see
   MuxVarsError). */
BRELVOX_VARSMUXER_API int32_t MuxVarsAdd(uintptr_t vars, const char* name, const char* xml, uintptr_t config);
/* The error of the last MuxVarsAdd, or NULL when it succeeded or none was made. */
BRELVOX_VARSMUXER_API const char* MuxVarsError(uintptr_t vars);
/* The merged description as XML text. */
BRELVOX_VARSMUXER_API const char* MuxVarsGet(uintptr_t vars);
BRELVOX_VARSMUXER_API void MuxVarsDelete(uintptr_t vars);

/* A configuration at position 0 with every option off. */
BRELVOX_VARSMUXER_API uintptr_t MuxConfigNew(void);
BRELVOX_VARSMUXER_API void MuxConfigDelete(uintptr_t config);
BRELVOX_VARSMUXER_API void MuxConfigSetPos(uintptr_t config, int32_t pos);
/* Options: Flavor, WorkOnly, NoOptions, NoVuTable, TitlePrefix, TitleSuffix,
   WorkspaceID, NoPresetBar, NoStatusBar, NoChannelBar (exact names); an
   unknown name logs a WARN and changes nothing. */
BRELVOX_VARSMUXER_API void MuxConfigAddOption(uintptr_t config, const char* name, const char* value);

#ifdef __cplusplus
}
#endif

#endif
