// The application's own commands: `app_info`, `show_main`, `get_autostart`, `set_autostart`
// and `list_serial_ports`, with the pure rules behind them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace vorlu::app {

// --- app_info --------------------------------------------------------------------------------

// `osVersion` from what the system's version query read: "14.5" → "14.5.0"; none or empty →
// "Unknown"; any text that is not one to three numbers comes through unchanged.
std::string os_version_text(const std::optional<std::string>& raw);
// VERSION_ID of an os-release file's content, quotes removed; none when absent.
std::optional<std::string> os_release_version_id(std::string_view content);
// The system's version query: VERSION_ID of the first os-release file that can be read,
// /etc/os-release, else /usr/lib/os-release.
std::optional<std::string> query_os_version();
// Points the version query at other os-release files (tests); an empty list restores the
// system's. Main thread, as `app_info`.
void set_os_release_files(std::vector<std::filesystem::path> files);

// Command `app_info` (main thread): the `AppInfo` object as compact JSON text, keys in order.
std::string app_info();

// --- show_main -------------------------------------------------------------------------------

// Command `show_main` (main thread).
void show_main();

// --- start at login --------------------------------------------------------------------------

// The start-at-login entry: the file whose presence means enabled, in a folder that enabling
// creates (that folder only), pointing at `executable` with the argument "--hidden".
struct AutostartEntry {
    std::filesystem::path folder;
    std::string file_name;
    std::filesystem::path executable;
};

// The launch-agent property list that starts `executable` with "--hidden" at login.
std::string launch_agent_plist(std::string_view label, std::string_view executable);
// The XDG autostart desktop entry that starts `executable` with "--hidden" at login.
std::string autostart_desktop_entry(std::string_view name, std::string_view executable);
// `executable` as one argument of a desktop entry's Exec key, escaped for the key's value.
std::string desktop_exec_argument(std::string_view executable);

// The entry of this user and this program; "Failed to find home directory" without a home.
Result<AutostartEntry> autostart_entry();

bool autostart_enabled(const AutostartEntry& entry);
Status enable_autostart(const AutostartEntry& entry);
Status disable_autostart(const AutostartEntry& entry);

// Commands (main thread).
Result<bool> get_autostart();
Result<bool> set_autostart(bool enabled);

// --- list_serial_ports -----------------------------------------------------------------------

// A serial port as the enumeration yields it.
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

// The answer of `list_serial_ports`: a `SerialPortEntry` {name, label} per port, in order.
nlohmann::ordered_json serial_port_entries(const std::vector<SerialPortInfo>& ports);
// The machine's serial ports, or the enumeration's error text.
Result<std::vector<SerialPortInfo>> enumerate_serial_ports();

// Command `list_serial_ports` (main thread): compact JSON text.
Result<std::string> list_serial_ports();

} // namespace vorlu::app
