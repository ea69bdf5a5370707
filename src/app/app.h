// The application: start-up, the set-up step, the dispatcher and the application commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "shell/command.h"
#include "support/result.h"

namespace vorlu::app {

// The program's handler for the panel's 17 commands. Main thread.
bool dispatch_command(shell::CommandRequest&& request);

// The set-up step: settings, main window, tray, caller ID, links, start-up threads, updates.
// Main thread, once.
Status setup_app();

// Makes `store` the process's settings store and restarts caller ID whenever a change of the
// settings changes its part, before the change is answered. Main thread: the set-up step, or a
// test that stands in for it.
void register_settings_store(std::unique_ptr<settings::SettingsStore> store);

// The process's arguments, the program's path first. Set once by start-up; any thread.
void set_process_arguments(int argc, char** argv);
std::vector<std::string> process_arguments();

// Whether the program starts with its main window hidden: when the start-hidden marker existed,
// else when an argument equals "--hidden" exactly.
bool starts_hidden(bool marker_existed, const std::vector<std::string>& args);

// "window.__VORLU_TARGET__ = " + the panel URL as a JSON string + ";".
std::string panel_target_script(std::string_view panel_url);

// The tray menu's handler: "open", "display" and "quit". Main thread.
void on_tray_menu_event(const std::string& item_id);

} // namespace vorlu::app
