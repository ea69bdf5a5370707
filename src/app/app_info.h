// The command `app_info` and the rule of its `osVersion`.
#pragma once

#include <optional>
#include <string>

namespace vorlu::app {

// `osVersion` from what the system's version query read: "14.5" → "14.5.0"; none or empty →
// "Unknown"; any text that is not one to three numbers comes through unchanged. Any thread.
std::string os_version_text(const std::optional<std::string>& raw);

// Command `app_info` (main thread): the `AppInfo` object as compact JSON text, keys in order.
std::string app_info();

} // namespace vorlu::app
