#include "frame/startup.h"

#include "platform/dos.h"

namespace trevilon {
void RunProgram() { platform::dos::Exit(0); }
}
