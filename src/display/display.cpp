#include "display/display.h"

namespace vorlu::display {

Status open_second_screen(const std::string&, const std::optional<std::string>&) {
    return make_error("not built yet");
}
void open_display_on_start() {}
void open_display_from_tray() {}
Result<nlohmann::json> list_monitors() { return make_error("not built yet"); }
Status open_display(const std::optional<std::string>&) { return make_error("not built yet"); }
void close_display() {}

} // namespace vorlu::display
