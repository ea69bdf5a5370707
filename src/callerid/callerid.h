// Caller ID: phone numbers, delivery to the panel, and the sources (modem, local HTTP port).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "support/result.h"

namespace vorlu::callerid {

// The normal form of a phone number (5 to 13 ASCII digits), or none when the text holds no
// usable number. Any thread.
std::optional<std::string> normalize_phone(std::string_view text);

// The caller number in one line from a caller-ID modem (without its line end), or none.
// Any thread.
std::optional<std::string> parse_modem_line(std::string_view line);

// The last delivered number and when it was delivered, under one lock.
class LastCall {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Stores (number, now) and returns true unless `number` was delivered less than 20 whole
    // seconds ago, which leaves the stored pair untouched and returns false. Any thread.
    bool claim(const std::string& number);
    void clear();
    // The monotonic clock the rule reads; a test puts its own in place.
    void set_clock(Clock clock);

private:
    std::mutex mutex_;
    std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> last_;
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
};

// The process's LastCall (managed state).
LastCall& last_call();

// Delivers an incoming call: suppresses a repeat within 20 s, brings the main window to the
// front when asked, and emits "caller-id". Any thread.
void emit_caller_id(const std::string& number, std::string_view source, bool bring_to_front);

// Bumped by every start_caller_id; a source thread runs while it still holds its own value.
inline std::atomic<std::uint64_t> CALLER_ID_GENERATION{0};

// Starts the source the settings choose; an earlier source ends by itself. Any thread.
void start_caller_id(const settings::CallerIdSettings& config);

// Command `callerid_test` (main thread).
Status callerid_test(const std::string& number);

// The bodies of the source threads.
void run_http_caller_id(std::uint64_t generation, std::uint16_t port, bool bring_to_front);
void run_serial_caller_id(std::string path, std::uint64_t generation, std::uint32_t baud_rate,
                          bool bring_to_front);

namespace detail {
// The open connections an HTTP listener started now keeps: room for every real client (software
// on this machine that reports a call now and then) many times over, a quarter of the process's
// descriptor limit and no more than 1024 (no fewer than 128); beyond it an idle one makes way, so
// a flood of idle connections can neither use up the process's descriptors nor lock out a caller.
// Any thread.
std::size_t http_connection_limit();
// Wakes the HTTP listeners started before `current_generation` so that they end at once.
void wake_outdated_http_listeners(std::uint64_t current_generation);
// Source threads that have been started and have not ended yet.
std::size_t running_sources();
// The pause between two attempts to open the modem (5 s); a test shortens it.
void set_serial_retry_delay(std::chrono::milliseconds delay);
// Serves the one connection open on the stream socket `fd`, which it takes over and closes, as
// the HTTP listener serves an accepted connection, and returns when the connection ends.
void serve_http_connection(int fd, bool bring_to_front);
} // namespace detail

} // namespace vorlu::callerid
