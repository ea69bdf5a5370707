// The window shell of the platform built, as start-up assembles it. Which shell that is, is
// chosen by the platform's composition root (Linux: src/shell/linux) and the build.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/command.h"
#include "shell/shell.h"
#include "support/result.h"

namespace vorlu::shell {

// What the shell serves under the program's own origin: the asset for a path ("/index.html").
using AssetLookup = std::function<std::optional<std::string>(const std::string& path)>;

// The window shell together with what start-up gives it before its event loop runs.
class PlatformShell {
public:
    virtual ~PlatformShell() = default;

    // The shell the rest of the program uses, once installed. Any thread.
    virtual Shell& shell() = 0;

    // Main thread, before run().
    virtual void set_command_handler(CommandHandler handler) = 0;
    virtual void set_assets(AssetLookup lookup) = 0;
    // Reads the window-state file from `folder` (nothing remembered when it is missing or
    // unusable) and writes it there on exit.
    virtual void load_window_state(std::optional<std::filesystem::path> folder) = 0;

    // Runs the event loop on the main thread; `setup` runs once when the loop starts, and a
    // failure ends the process with "Failed to setup app: " and the error. Returns the exit code.
    virtual int run(std::function<Status()> setup) = 0;
};

// Main thread, at the start of the program before any other thread exists: prepares the process
// for the platform's shell (Linux: keeps the GL driver out of this process).
void prepare_platform_process();

// Builds the platform's shell; the calling thread becomes the main thread. Fails when there is
// no display.
Result<std::unique_ptr<PlatformShell>> make_platform_shell(int argc, char** argv);

} // namespace vorlu::shell
