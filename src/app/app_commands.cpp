/*
 * Implements command `show_main` by asking the shell to focus the main window.
 */
#include "app/app_commands.h"

#include "shell/shell.h"

namespace vorlu::app {

void show_main() {
    shell::focus_main_window();
}

} // namespace vorlu::app
