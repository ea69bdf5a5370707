#include "support/os_release.h"

namespace vorlu::os_release {
namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::optional<std::string> version_id(std::string_view content) {
    std::optional<std::string> found;
    while (!content.empty()) {
        const auto end = content.find('\n');
        std::string_view view = trim(content.substr(0, end));
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        constexpr std::string_view kKey = "VERSION_ID=";
        if (view.substr(0, kKey.size()) != kKey) {
            continue;
        }
        view.remove_prefix(kKey.size());
        std::string value;
        if (!view.empty() && (view.front() == '"' || view.front() == '\'')) {
            const char quote = view.front();
            view.remove_prefix(1);
            for (std::size_t i = 0; i < view.size() && view[i] != quote; ++i) {
                // In double quotes a backslash escapes the next character, as in a shell.
                if (quote == '"' && view[i] == '\\' && i + 1 < view.size()) {
                    ++i;
                }
                value += view[i];
            }
        } else {
            value = std::string(view);
        }
        found = std::move(value);
    }
    return found;
}

} // namespace vorlu::os_release
