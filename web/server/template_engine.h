// The template engine's headers. Its string reference uses strlen without
// including <cstring>, so that comes first.
#pragma once

#include <cstring>

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>
#include <ctemplate/template_dictionary.h>
