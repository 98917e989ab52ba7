/*
 * Starts airhost and returns its exit status to the system.
 */
#include "hosts/airhost/program.h"

int main(int argc, char** argv) { return airhost::AirhostMain(argc, argv); }
