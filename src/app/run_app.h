// Start-up: assembles the application on the window shell and runs its event loop.
#pragma once

namespace vorlu::app {

// Main thread. Never returns: the process ends when the event loop does.
[[noreturn]] void run_app(int argc, char** argv);

} // namespace vorlu::app
