/*
 * Scans os-release content line by line, keeps the value of the last line starting VERSION_ID=
 * after trimming, and removes one layer of quoting from it.
 */
#include "support/os_release.h"

#include "support/text.h"

namespace vorlu::os_release {

std::optional<std::string> version_id(std::string_view content) {
    std::optional<std::string> found;
    while (!content.empty()) {
        const auto end = content.find('\n');
        std::string_view view = text::trim_ascii_blank(content.substr(0, end));
        // With no newline left, end is npos and the whole rest is consumed, which ends the loop.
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
            // Stops at the matching quote and drops anything after it; an unclosed quote takes the
            // rest of the line.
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
        // A later VERSION_ID line overwrites an earlier one, so the last one wins.
        found = std::move(value);
    }
    return found;
}

} // namespace vorlu::os_release
