// One instance per user: a second launch hands its arguments to the running one and exits.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlu::app {

// Called first while the application is built. When another instance runs, hands this
// process's arguments over and exits with status 0; otherwise starts listening for hand-overs,
// which reach `on_second_instance` (links.h).
void acquire_single_instance(int argc, char** argv);

// --- the parts, for the start-up code above and for tests ------------------------------------

// "/tmp/" + the identifier with every "." and "-" made "_" + "_si.sock".
std::string single_instance_socket_path(std::string_view identifier);

// Where the instances of this user meet instead while a file of another user holds the path
// above: a socket of the same file name in the user's data folder `data_folder`. A name in the
// sticky /tmp can be taken first by any other user, who would then keep this user's guard off
// for good; the user's own folder is one no other user can create anything in. It rests on
// nothing but the data folder and the identifier, so every start of the user finds it, however
// it was started ($XDG_RUNTIME_DIR is missing under su, cron or a service, and a start with it
// and one without would not meet). Any thread.
std::string own_single_instance_socket_path(const std::filesystem::path& data_folder,
                                            std::string_view identifier);

// One hand-over: the second process's working folder and its arguments, program path first.
struct Handover {
    std::string working_folder;
    std::vector<std::string> args;
};

// The working folder, two NUL bytes, then the arguments joined by one NUL; invalid UTF-8 in
// any of them replaced by U+FFFD.
std::string build_handover_message(std::string_view working_folder,
                                   const std::vector<std::string>& args);

// Reads a whole message: none when it is not valid UTF-8. Without the two-NUL separator both
// parts are empty, so the list holds one empty argument.
std::optional<Handover> parse_handover_message(std::string_view message);

// The largest hand-over the listener reads; a longer one is dropped unread past this point.
// The kernel caps a process's arguments and environment together at a few MiB, and a real
// hand-over is a path and a link or two.
inline constexpr std::size_t kMaxHandoverBytes = 1024 * 1024;

// A connection that has not ended its message this long after it was accepted is closed unread.
// A real second launch writes its message whole right after connecting.
inline constexpr std::chrono::seconds kHandoverDeadline{10};

// The most connections read at a time; one more closes the one open longest. A connection that
// stalls can then never keep a real second launch out, however many of them there are.
inline constexpr std::size_t kMaxOpenHandovers = 16;

enum class GuardOutcome {
    FirstInstance, // listening for hand-overs
    Unguarded,     // neither handed over nor listening (other users' files, a system error)
};

using SecondInstanceHandler = std::function<void(Handover)>;

// The guard on the socket at `socket_path`, or at `own_socket_path` when a file of another user
// holds `socket_path` (a start that finds nobody at `socket_path` still hands over to an instance
// at `own_socket_path`). The folder of `own_socket_path` is made when missing; when it cannot be,
// or `own_socket_path` is empty or too long for a socket address even when named through its
// folder, that move leaves the guard off.
// When an instance of the same user accepts there, sends `args` and the working folder and ends the
// process with status 0 (never returns). Otherwise becomes the first instance: replaces a stale
// socket file, listens (the socket file readable and writable by this user only), and calls
// `handler` for every hand-over of this user, on the async runtime, one at a time in the order the
// messages ended. The connections are read on the listener's own thread, never on the runtime. Main
// thread, before any window exists.
GuardOutcome acquire_single_instance(const std::string& socket_path,
                                     const std::string& own_socket_path,
                                     const std::vector<std::string>& args,
                                     SecondInstanceHandler handler);

} // namespace vorlu::app
