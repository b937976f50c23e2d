#pragma once
namespace trevilon {
// The main program: start-up, main loop, shutdown. Does not return.
[[noreturn]] void RunProgram();
}
