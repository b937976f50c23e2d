// The main loop: polls the main screen, keeps the copy state in step with
// its items, applies the rules between the copy options, and runs the seven
// main commands until the user quits.
#pragma once

namespace trevilon {

// Returns when `QuitRequested` is set.
void MainLoop();
// One pass of the loop.
void MainLoopPass();
// Main command 1: the copy command, repeated while error messages are off
// and a copy ended with a suppressed error.
void CopyWrapper();
// Shows the information box and returns after a key or click.
void InfoBox();

}  // namespace trevilon
