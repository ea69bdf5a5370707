// The application: start-up, the set-up step, the dispatcher and the application commands.
#pragma once

#include "shell/command.h"
#include "support/result.h"

namespace vorlu::app {

// The program's handler for the panel's 17 commands. Main thread.
bool dispatch_command(shell::CommandRequest&& request);

// The set-up step: settings, main window, tray, caller ID, links, start-up threads, updates.
// Main thread, once.
Status setup_app();

} // namespace vorlu::app
