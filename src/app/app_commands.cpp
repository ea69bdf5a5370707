#include "app/app_commands.h"

#include "shell/shell.h"

namespace vorlu::app {

std::string app_info() {
    return "null";
}
void show_main() {
    shell::focus_main_window();
}
Result<bool> get_autostart() {
    return make_error("not built yet");
}
Result<bool> set_autostart(bool) {
    return make_error("not built yet");
}
Result<std::string> list_serial_ports() {
    return make_error("not built yet");
}

} // namespace vorlu::app
