#pragma once

namespace chromule::ui {

// The program: opens the display, shows the main window and runs the loop
// until the window closes. Returns the process's exit code.
int RunProgram(int argc, char** argv);

} // namespace chromule::ui
