// Outside input of the link and hand-over code: URL texts (links from the command line, the
// open-URL event, a second launch) and hand-over messages from another process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/links.h"
#include "app/single_instance.h"
#include "support/text.h"
#include "support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // A serialised URL reads back as itself.
    if (const auto url = vorlu::url::parse(bytes)) {
        const std::string href = url->serialize();
        const auto again = vorlu::url::parse(href);
        if (!again || again->serialize() != href) {
            std::abort();
        }
        if (url->query) {
            for (const auto& [name, value] : vorlu::url::form_pairs(*url->query)) {
                if (!vorlu::text::is_valid_utf8(name) || !vorlu::text::is_valid_utf8(value)) {
                    std::abort();
                }
            }
        }
    }
    (void)vorlu::app::detail::call_link_candidate(bytes);

    // A message that was read is exactly the one its parts would build.
    if (const auto handover = vorlu::app::parse_handover_message(bytes)) {
        if (handover->args.empty()) {
            std::abort();
        }
        if (bytes.find(std::string_view("\0\0", 2)) != std::string_view::npos &&
            vorlu::app::build_handover_message(handover->working_folder, handover->args) != bytes) {
            std::abort();
        }
    }
    return 0;
}
