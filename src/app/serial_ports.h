// The command `list_serial_ports` and its answer's rules.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/os/serial_ports.h"
#include "support/result.h"

namespace vorlu::app {

// The answer of `list_serial_ports`: a `SerialPortEntry` {name, label} per port, in order. Any
// thread.
nlohmann::ordered_json serial_port_entries(const std::vector<os::SerialPortInfo>& ports);

// Command `list_serial_ports` (main thread): compact JSON text.
Result<std::string> list_serial_ports();

} // namespace vorlu::app
