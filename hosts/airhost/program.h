// The entry of airhost: settings, logging, tracing, signals, one mode object
// run on the main thread, shutdown and the exit status.
#pragma once

namespace airhost {

int AirhostMain(int argc, char** argv);

}  // namespace airhost
