// The machine's serial ports, as the operating system lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace vorlu::os {

// A serial port as the listing yields it.
struct SerialPortInfo {
    enum class Kind { Usb, Bluetooth, Other };
    std::string path;
    Kind kind = Kind::Other;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial_number;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
};

// The machine's serial ports (Linux: through libserialport), or the listing's error text. Any
// thread.
Result<std::vector<SerialPortInfo>> enumerate_serial_ports();

} // namespace vorlu::os
