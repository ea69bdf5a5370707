// The user's settings: the record, its JSON forms, the settings file and the store that owns it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace vorlu::settings {

struct CallerIdSettings {
    std::string source = "off";
    std::optional<std::string> serial_port;
    std::uint32_t baud_rate = 9600;
    std::uint16_t http_port = 47115;
    bool bring_to_front = true;
    bool operator==(const CallerIdSettings&) const = default;
};

struct PrinterSettings {
    std::optional<std::string> name;
    std::uint16_t paper_mm = 80;
    bool auto_print = false;
    bool operator==(const PrinterSettings&) const = default;
};

struct DisplaySettings {
    std::optional<std::string> monitor;
    bool open_on_start = false;
    bool operator==(const DisplaySettings&) const = default;
};

struct Settings {
    bool sound = true;
    CallerIdSettings caller_id;
    PrinterSettings printer;
    DisplaySettings display;
    bool operator==(const Settings&) const = default;
};

// Owns the settings file's path and the current settings under a lock.
class SettingsStore {
public:
    SettingsStore(std::filesystem::path file, Settings settings)
        : file_(std::move(file)), settings_(std::move(settings)) {}

    const std::filesystem::path& file() const { return file_; }
    Settings copy() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    std::mutex& mutex() const { return mutex_; }
    // Caller holds mutex().
    Settings& settings_locked() { return settings_; }

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Settings settings_;
};

// Reads the settings file from the data folder (defaults when missing or invalid) and returns
// the store. Main thread, once, in the set-up step.
std::unique_ptr<SettingsStore> load_settings();

// The registered store (managed state). register_store is called by the set-up step or a test.
void register_store(std::unique_ptr<SettingsStore> store);
SettingsStore* store();

// A copy of the current settings, taken under the store's lock; defaults when no store exists.
Settings current_settings();

// Commands (main thread).
nlohmann::json get_settings();
Result<nlohmann::json> set_settings(const nlohmann::json& patch);

} // namespace vorlu::settings
