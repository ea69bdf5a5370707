/*
 * Checks how serial ports become JSON entries for a port picker, and that the live listing matches
 * those entries. Each entry keeps the device path as its name and carries a label. The machine
 * test enumerates the real ports once, then requires list_serial_ports to answer exactly the
 * serialized entries for that same list.
 */
#include "app/serial_ports.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vorlu::app {
namespace {

// --- serial ports --------------------------------------------------------------------------------

TEST(SerialPorts, EntriesAndLabels) {
    using Kind = os::SerialPortInfo::Kind;
    EXPECT_EQ(serial_port_entries({}).dump(), "[]");

    std::vector<os::SerialPortInfo> ports(5);
    ports[0] = {"/dev/ttyUSB0", Kind::Usb, 0x10c4, 0xea60, "0001", "Silicon Labs", "USB UART"};
    ports[1] = {"/dev/ttyACM0", Kind::Usb, 0x2341, 0x0043, std::nullopt, "Arduino", std::nullopt};
    ports[2] = {"/dev/rfcomm0", Kind::Bluetooth, 0, 0, std::nullopt, std::nullopt, std::nullopt};
    ports[3] = {"/dev/ttyS0", Kind::Other, 0, 0, std::nullopt, std::nullopt, std::nullopt};
    ports[4] = {"/dev/ttyUSB1", Kind::Usb, 0, 0, std::nullopt, std::nullopt, ""};
    // The label is built as follows. A USB port with a product gets the path, a middle dot and the
    // product. A USB port with no product gets the word USB. A present but empty product still
    // adds the separator with nothing after it. Bluetooth and other ports get the bare path.
    EXPECT_EQ(serial_port_entries(ports).dump(),
              "[{\"name\":\"/dev/ttyUSB0\",\"label\":\"/dev/ttyUSB0 \u00b7 USB UART\"},"
              "{\"name\":\"/dev/ttyACM0\",\"label\":\"/dev/ttyACM0 \u00b7 USB\"},"
              "{\"name\":\"/dev/rfcomm0\",\"label\":\"/dev/rfcomm0\"},"
              "{\"name\":\"/dev/ttyS0\",\"label\":\"/dev/ttyS0\"},"
              "{\"name\":\"/dev/ttyUSB1\",\"label\":\"/dev/ttyUSB1 \u00b7 \"}]");
}

TEST(SerialPorts, ListsThisMachine) {
    auto ports = os::enumerate_serial_ports();
    ASSERT_TRUE(ports) << ports.error();
    auto answer = list_serial_ports();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, serial_port_entries(*ports).dump());
    for (const auto& port : *ports) {
        // rfind starting at position 0 can only match at the start, so this asserts that every
        // enumerated path begins with /dev/.
        EXPECT_EQ(port.path.rfind("/dev/", 0), 0u) << port.path;
    }
}

} // namespace
} // namespace vorlu::app
