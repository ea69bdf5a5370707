// Phone numbers from outside: texts from the panel, call links and the HTTP query, and the lines
// a caller-ID modem sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "callerid/callerid.h"

namespace {

// The normal form: 5 to 13 ASCII digits.
void check_normal_form(const std::optional<std::string>& number) {
    if (!number) {
        return;
    }
    if (number->size() < 5 || number->size() > 13 ||
        number->find_first_not_of("0123456789") != std::string::npos) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_normal_form(vorlu::callerid::normalize_phone(bytes));
    // The modem reader gets the line without its line end, as the serial reader splits them.
    std::string_view rest = bytes;
    for (;;) {
        const std::size_t end = rest.find_first_of("\r\n");
        check_normal_form(vorlu::callerid::parse_modem_line(rest.substr(0, end)));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return 0;
}
