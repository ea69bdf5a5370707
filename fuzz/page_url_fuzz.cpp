// Page URLs as the bridge reports them: only the panel's exact origin may ever match.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/permissions.h"

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    if (!vorlu::config::url_matches_origin(url, "https://biz.vorlu.ir")) {
        return 0;
    }
    // A match is "https:", slashes (a URL parser accepts any number of them), the host itself,
    // then the end, a port, a path, a query or a fragment.
    const std::string text = lower(url);
    if (text.rfind("https:", 0) != 0) {
        std::abort();
    }
    std::size_t at = 6;
    while (at < text.size() && (text[at] == '/' || text[at] == '\\')) {
        ++at;
    }
    constexpr std::string_view kHost = "biz.vorlu.ir";
    if (text.compare(at, kHost.size(), kHost) != 0) {
        std::abort();
    }
    at += kHost.size();
    if (at < text.size() && std::string_view("/?#:").find(text[at]) == std::string_view::npos) {
        std::abort();
    }
    return 0;
}
