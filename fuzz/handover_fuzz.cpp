// A hand-over from another process on the single-instance socket, from the message's bytes to
// what the running instance does with it: a call, a link for the panel, or the main window
// brought to the front.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/links.h"
#include "app/single_instance.h"
#include "callerid/callerid.h"
#include "fake_shell.h"
#include "quiet_fake_shell.h"
#include "shell/shell.h"
#include "support/text.h"

namespace {

vorlu::testing::FakeShell* g_shell = nullptr;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_shell = install_quiet_fake_shell();
    // The program is up: hand-overs are handled as they come, not kept for later.
    vorlu::app::start_handling_second_instances();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto handover = vorlu::app::parse_handover_message(bytes);
    if (!handover) {
        return 0;
    }
    vorlu::callerid::last_call().clear();
    g_shell->emitted.clear();
    g_shell->calls.clear();

    vorlu::app::on_second_instance(handover->args, handover->working_folder);

    // At most one event, and a link reaches the page as it came.
    check(g_shell->emitted.size() <= 1);
    const auto link = vorlu::app::find_link_argument(handover->args);
    for (const auto& event : g_shell->emitted) {
        check(link.has_value());
        if (event.event == "deep-link") {
            check(event.payload.at("url") == *link);
        } else {
            check(event.event == "caller-id");
            const std::string& number = event.payload.at("number").get_ref<const std::string&>();
            check(number.size() >= 5 && number.size() <= 13 &&
                  number.find_first_not_of("0123456789") == std::string::npos);
        }
    }
    // Without a link the main window comes to the front.
    check(link || !g_shell->calls.empty());
    return 0;
}
