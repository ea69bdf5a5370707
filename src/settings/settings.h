// The user's settings: the record, its JSON forms, the settings file and the store that owns it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"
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

// Owns the settings file's path and the current settings under a lock, and tells whoever
// listens once a change is in place.
class SettingsStore {
public:
    // Hears the settings before and after a change that was saved and put in place.
    using Listener = std::function<void(const Settings& before, const Settings& after)>;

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

    // Adds a listener, called in the order added. Main thread, before any command can change
    // the settings.
    void add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }
    // Calls every listener, without the lock held. Main thread.
    void tell_listeners(const Settings& before, const Settings& after) const {
        for (const auto& listener : listeners_) {
            listener(before, after);
        }
    }

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Settings settings_;
    std::vector<Listener> listeners_;
};

// Reads the settings file from the data folder (defaults when missing or invalid) and returns
// the store. Main thread, once, in the set-up step. Never fails and never writes the file.
std::unique_ptr<SettingsStore> load_settings();

// The registered store (managed state). register_store is called by the set-up step or a test.
void register_store(std::unique_ptr<SettingsStore> store);
SettingsStore* store();

// A copy of the current settings, taken under the store's lock; defaults when no store exists.
Settings current_settings();

// Commands (main thread). The JSON-value forms keep nlohmann's sorted key order; the page must
// receive the settings in their fixed key order, so the dispatcher answers through the
// Responder forms, which send the compact text.
nlohmann::json get_settings();
Result<nlohmann::json> set_settings(const nlohmann::json& patch);
void get_settings(const shell::Responder& responder);
void set_settings(const nlohmann::json& patch, const shell::Responder& responder);

// `set_settings` without the answer: merges, validates, saves, puts in place and tells the
// store's listeners, before it returns. Returns the new settings or the error text. Main thread.
Result<Settings> apply_settings_patch(const nlohmann::json& patch);

// --- the JSON forms --------------------------------------------------------------------------

CallerIdSettings default_caller_id_settings();

// Reads a JSON value (keys in ascending byte order) by the reading rules; the error is the
// reader's message, e.g. "invalid value: integer `70000`, expected u16".
Result<Settings> settings_from_value(const nlohmann::json& value);

// Reads the settings file's text: standard JSON whose value is an object or an array, keys read
// in the order of the text (a repeated key is an error), nothing but white space around it.
Result<Settings> settings_from_text(std::string_view text);

// Every key of every part; an optional text that is none becomes null.
nlohmann::json settings_to_value(const Settings& settings);

// The compact form (the commands' answers) and the pretty form (the file), keys in fixed order.
std::string write_settings_compact(const Settings& settings);
std::string write_settings_pretty(const Settings& settings);

// Replaces the file at `path` with `text`: written to a temporary file in the same folder,
// flushed to disk and renamed over `path`, so the file always holds either the old or the new
// text. The error is the operating system's error text.
Status save_settings_file(const std::filesystem::path& path, std::string_view text);

// Merges `patch` into `base` in place: objects key by key, anything else replaces.
void merge_json(nlohmann::json& base, const nlohmann::json& patch);

// The patch's top-level keys in ascending byte order, joined with commas; empty for a patch
// that is not an object.
std::string patch_keys(const nlohmann::json& patch);

} // namespace vorlu::settings
