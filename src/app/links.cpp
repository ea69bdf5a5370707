#include "app/links.h"

namespace vorlu::app {

void handle_deep_link(const std::string&) {}
void on_deep_link_event(const std::string&) {}
std::optional<std::string> find_link_argument(const std::vector<std::string>&) {
    return std::nullopt;
}
void deliver_startup_deep_link(std::string) {}

} // namespace vorlu::app
