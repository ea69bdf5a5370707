#include "notify/notify.h"

namespace vorlu::notify {

Result<NotifyInput> read_notify_input(const nlohmann::json&) { return make_error("not built yet"); }
Status notify(const NotifyInput&) { return make_error("not built yet"); }
void set_badge(std::uint32_t) {}

void on_main_window_event(shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::CloseRequested) {
        event.prevent_close = true;
        (void)shell::current().hide_window(shell::kMainWindow);
    }
}

} // namespace vorlu::notify
