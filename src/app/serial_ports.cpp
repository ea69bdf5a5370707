/*
 * Turns the enumerated serial ports into the answer of list_serial_ports: one {name, label} object
 * per port, in enumeration order, written as single-line JSON text.
 */
#include "app/serial_ports.h"

#include <fmt/format.h>

namespace vorlu::app {

nlohmann::ordered_json serial_port_entries(const std::vector<os::SerialPortInfo>& ports) {
    auto entries = nlohmann::ordered_json::array();
    for (const os::SerialPortInfo& port : ports) {
        nlohmann::ordered_json entry;
        entry["name"] = port.path;
        if (port.kind == os::SerialPortInfo::Kind::Usb) {
            // A USB port's label adds its product name after a middle dot, or "USB" when the
            // product is unknown.
            entry["label"] = fmt::format("{} \u00b7 {}", port.path, port.product.value_or("USB"));
        } else {
            entry["label"] = port.path;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<std::string> list_serial_ports() {
    auto ports = os::enumerate_serial_ports();
    if (!ports) {
        return Error{ports.error()};
    }
    // Invalid UTF-8 in a path or product name is replaced rather than throwing.
    return serial_port_entries(*ports).dump(-1, ' ', false,
                                            nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace vorlu::app
