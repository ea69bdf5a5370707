/*
 * Routes a command request by its name to the code that answers it, and returns false only for
 * names it does not know. Most commands read their arguments, run, and answer on the calling
 * thread through `answer`, `answer_text` or the responder directly. `print_raw`, `check_update`
 * and `install_update` instead hand the request to a task that owns it from then on. An argument
 * error is rejected through `read_ok`, and the command itself then does not run.
 */
#include <memory>
#include <string_view>

#include "app/app.h"
#include "app/app_commands.h"
#include "app/args.h"
#include "callerid/callerid.h"
#include "display/display.h"
#include "notify/notify.h"
#include "printing/printing.h"
#include "settings/settings.h"
#include "support/runtime.h"
#include "updates/updates.h"

namespace vorlu::app {
namespace {

using shell::CommandRequest;

// A successful `Status` resolves with null, since such commands have no value to return.
void answer(const CommandRequest& request, const Status& status) {
    if (status) {
        request.responder.resolve(nullptr);
    } else {
        request.responder.reject(status.error());
    }
}

template <class T> void answer(const CommandRequest& request, const Result<T>& result) {
    if (result) {
        request.responder.resolve(*result);
    } else {
        request.responder.reject(result.error());
    }
}

// For results already written as JSON text: the text is passed on as it is, not parsed into a
// value again.
void answer_text(const CommandRequest& request, const Result<std::string>& compact_json) {
    if (compact_json) {
        request.responder.resolve_json_text(*compact_json);
    } else {
        request.responder.reject(compact_json.error());
    }
}

// Answers the argument error and says whether the value is there.
template <class T> bool read_ok(const CommandRequest& request, const Result<T>& value) {
    // Rejects with the argument error, so the caller only checks the returned flag and stops.
    if (!value) {
        request.responder.reject(value.error());
    }
    return value.ok();
}

// Commands that run as tasks read their own arguments, so their argument errors are answered
// from the task too. The print job itself runs on the blocking pool, and the answer follows it
// there: the task does not wait for it.
void start_print_raw(std::shared_ptr<CommandRequest> request) {
    // The request is shared between the task and the print job's completion callback. It therefore
    // outlives `dispatch_command` and stays alive until the answer is given, on whichever thread
    // that happens.
    runtime::spawn([request] {
        auto printer = args::read_text(*request, "printer");
        if (!read_ok(*request, printer)) {
            return;
        }
        // Arguments are read in order, so when both are bad only the printer's error is answered.
        auto base64 = args::read_text(*request, "base64");
        if (!read_ok(*request, base64)) {
            return;
        }
        printing::start_print_raw(*printer, *base64,
                                  [request](const Status& result) { answer(*request, result); });
    });
}

} // namespace

bool dispatch_command(shell::CommandRequest&& request) {
    const std::string_view name = request.name;

    if (name == "print_raw") {
        // Moved into shared ownership here; `request` must not be used after this branch.
        start_print_raw(std::make_shared<CommandRequest>(std::move(request)));
    } else if (name == "check_update") {
        updates::spawn_check_update(std::move(request));
    } else if (name == "install_update") {
        updates::spawn_install_update(std::move(request));
    } else if (name == "app_info") {
        // `app_info` returns text with no error case, so it is resolved directly.
        request.responder.resolve_json_text(app_info());
    } else if (name == "callerid_test") {
        auto number = args::read_text(request, "number");
        if (read_ok(request, number)) {
            answer(request, callerid::callerid_test(*number));
        }
    } else if (name == "close_display") {
        display::close_display();
        request.responder.resolve(nullptr);
    } else if (name == "get_autostart") {
        answer(request, get_autostart());
    } else if (name == "get_settings") {
        settings::get_settings(request.responder);
    } else if (name == "list_monitors") {
        answer_text(request, display::list_monitors_json());
    } else if (name == "list_printers") {
        answer_text(request, printing::list_printers_text());
    } else if (name == "list_serial_ports") {
        answer_text(request, list_serial_ports());
    } else if (name == "notify") {
        // Read in the page's own member order, so that the error names the first bad field.
        auto text = args::read_value_text(request, "input");
        if (!read_ok(request, text)) {
            // Still returns true: the command was recognised and answered with its error.
            return true;
        }
        auto input = notify::read_notify_input_text(*text);
        if (!input) {
            // A message from the notify reader is wrapped with the "input" key, as the readers in
            // `args` wrap their own messages.
            request.responder.reject(args::wrap_error(request, "input", input.error()).text);
            return true;
        }
        answer(request, notify::notify(*input));
    } else if (name == "open_display") {
        // A missing key gives none, which is passed on to `open_display` as is.
        auto monitor = args::read_optional_text(request, "monitor");
        if (read_ok(request, monitor)) {
            answer(request, display::open_display(*monitor));
        }
    } else if (name == "set_autostart") {
        auto enabled = args::read_flag(request, "enabled");
        if (read_ok(request, enabled)) {
            answer(request, set_autostart(*enabled));
        }
    } else if (name == "set_badge") {
        auto count = args::read_u32(request, "count");
        if (read_ok(request, count)) {
            notify::set_badge(*count);
            request.responder.resolve(nullptr);
        }
    } else if (name == "set_settings") {
        auto patch = args::read_json(request, "patch");
        if (read_ok(request, patch)) {
            settings::set_settings(*patch, request.responder);
        }
    } else if (name == "show_main") {
        show_main();
        request.responder.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

} // namespace vorlu::app
