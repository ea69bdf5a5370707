// The application's own commands: `app_info`, `show_main`, `get_autostart`, `set_autostart`
// and `list_serial_ports`, with the pure rules behind them.
#pragma once

#include "app/app_info.h"
#include "app/autostart.h"
#include "app/serial_ports.h"

namespace vorlu::app {

// Command `show_main` (main thread).
void show_main();

} // namespace vorlu::app
