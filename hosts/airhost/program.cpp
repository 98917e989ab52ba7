#include "hosts/airhost/program.h"

#include "capi/brelvoxa.h"

namespace airhost {

int AirhostMain(int, char**) { return 255; }

}  // namespace airhost
