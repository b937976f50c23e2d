// trevilon: host options, the virtual PC, the program.
#include "host/session.h"

int main(int argc, char** argv) { return host::Main(argc, argv); }
