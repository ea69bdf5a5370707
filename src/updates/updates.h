// Signed self-update: check, download, verify, install, restart, and the background loop.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/command.h"
#include "support/result.h"

namespace vorlu::updates {

// The answer of `check_update`.
struct UpdateCheckResult {
    bool available = false;
    std::optional<std::string> version; // normal semantic-version text, exactly when available
    std::optional<std::string> notes;   // as the update host sent them
};

// The answer's wire form: compact JSON with the keys in the order available, version, notes,
// absent values as null.
std::string to_json_text(const UpdateCheckResult& result);

// The dispatcher's entries for the two commands: each starts its work on a thread of the
// updates, or joins the check or install already in flight there, and returns at once; that
// thread answers through the request's responder. Any thread.
void spawn_check_update(shell::CommandRequest&& request);
void spawn_install_update(shell::CommandRequest&& request);

// A check against the compiled-in update endpoint, shared with any check in flight; waits for
// it. Any thread except the main thread.
Result<UpdateCheckResult> check_for_update();

// Checks and, when there is something newer, downloads, verifies and installs it, leaves the
// start-hidden marker when `hidden` is set, and restarts the program: it does not return then.
// False when there was nothing newer; the error text when any step failed. Runs on a thread of
// its own, one install at a time, and waits for it. Any thread except the main thread.
Result<bool> install_available_update(bool hidden);

// The path of the start-hidden marker, when there is a data folder.
std::optional<std::filesystem::path> start_hidden_marker_path();

// Writes "1" as the whole marker file; does nothing without a data folder, ignores failures.
void write_start_hidden_marker();

// The background loop, started on a thread of its own by the set-up step; never returns.
void run_update_loop();

// Waits `duration` on the calling thread: the loop's own, which nothing else needs.
void sleep_on_thread(std::chrono::nanoseconds duration);

} // namespace vorlu::updates
