/*
 * Lists the serial ports libserialport finds and turns each into a SerialPortInfo. Each entry has
 * its device path and transport kind, and USB ports also get their ids and text fields. A PortList
 * owns the library's list, so the list is freed on every return path, the error return included. A
 * failed listing becomes an error whose text serial_error_text picks from the library's code.
 */
#include "support/os/serial_ports.h"

#include <libserialport.h>

#include "support/text.h"

namespace vorlu::os {
namespace {

// The library gives null for a field the device does not report; that becomes none rather than
// empty text.
std::optional<std::string> optional_text(const char* text) {
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

// The failure text of a libserialport call.
std::string serial_error_text(sp_return code) {
    switch (code) {
    case SP_ERR_FAIL: {
        // For SP_ERR_FAIL the library keeps an OS error code; zero means there is no OS error to
        // describe, so the generic text is used.
        const int error = sp_last_error_code();
        if (error != 0) {
            return text::os_error_text(error);
        }
        return "Listing the serial ports failed";
    }
    case SP_ERR_MEM:
        return "Out of memory";
    case SP_ERR_SUPP:
        return "Listing serial ports is not supported on this system";
    default:
        return "Listing the serial ports failed";
    }
}

struct PortList {
    sp_port** ports = nullptr;
    ~PortList() {
        if (ports != nullptr) {
            sp_free_port_list(ports);
        }
    }
};

} // namespace

Result<std::vector<SerialPortInfo>> enumerate_serial_ports() {
    PortList list;
    const sp_return listed = sp_list_ports(&list.ports);
    if (listed != SP_OK) {
        return make_error(serial_error_text(listed));
    }
    std::vector<SerialPortInfo> out;
    // The list ends at its first null entry; a null list yields no ports.
    for (sp_port** it = list.ports; it != nullptr && *it != nullptr; ++it) {
        sp_port* port = *it;
        SerialPortInfo info;
        const char* name = sp_get_port_name(port);
        info.path = name != nullptr ? name : "";
        switch (sp_get_port_transport(port)) {
        case SP_TRANSPORT_USB: {
            info.kind = SerialPortInfo::Kind::Usb;
            int vendor = 0;
            int product = 0;
            if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
                // The ids come back as int, and only the low 16 bits, the width of a USB id, are
                // kept.
                info.vendor_id = static_cast<std::uint16_t>(vendor & 0xFFFF);
                info.product_id = static_cast<std::uint16_t>(product & 0xFFFF);
            }
            info.serial_number = optional_text(sp_get_port_usb_serial(port));
            info.manufacturer = optional_text(sp_get_port_usb_manufacturer(port));
            info.product = optional_text(sp_get_port_usb_product(port));
            break;
        }
        case SP_TRANSPORT_BLUETOOTH:
            info.kind = SerialPortInfo::Kind::Bluetooth;
            break;
        default:
            info.kind = SerialPortInfo::Kind::Other;
        }
        out.push_back(std::move(info));
    }
    return out;
}

} // namespace vorlu::os
