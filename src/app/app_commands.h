// The application's own commands in one header for the dispatcher: `app_info`, `get_autostart`,
// `set_autostart` and `list_serial_ports` from their own files, and `show_main`.
#pragma once

#include "app/app_info.h"
#include "app/autostart.h"
#include "app/serial_ports.h"

namespace vorlu::app {

// Command `show_main` (main thread).
void show_main();

} // namespace vorlu::app
