// Caller ID: phone numbers, delivery to the panel, and the sources (modem, local HTTP port).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "support/result.h"

namespace vorlu::callerid {

// The normal form of a phone number, or none when the text holds no usable number.
std::optional<std::string> normalize_phone(std::string_view text);

// Delivers an incoming call: suppresses a repeat within 20 s, brings the main window to the
// front when asked, and emits "caller-id". Any thread.
void emit_caller_id(const std::string& number, std::string_view source, bool bring_to_front);

// Starts the source the settings choose; an earlier source ends by itself. Any thread.
void start_caller_id(const settings::CallerIdSettings& config);

// Command `callerid_test` (main thread).
Status callerid_test(const std::string& number);

} // namespace vorlu::callerid
