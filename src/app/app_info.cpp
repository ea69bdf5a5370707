#include "app/app_info.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/identity.h"
#include "config/process_values.h"
#include "support/log.h"
#include "support/os/os_version.h"
#include "support/text.h"

namespace vorlu::app {
namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string os_version_text(const std::optional<std::string>& raw) {
    if (!raw || text::trim_ascii_blank(*raw).empty()) {
        return "Unknown";
    }
    std::string_view rest = text::trim_ascii_blank(*raw);
    std::uint64_t numbers[3] = {0, 0, 0};
    for (int i = 0;; ++i) {
        if (i == 3) {
            return *raw; // a fourth part
        }
        const auto dot = rest.find('.');
        if (!parse_number(rest.substr(0, dot), numbers[i])) {
            return *raw;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest = rest.substr(dot + 1);
    }
    return fmt::format("{}.{}.{}", numbers[0], numbers[1], numbers[2]);
}

std::string app_info() {
    log::info(log::kTargetLib, "panel asked app_info");
    using ordered_json = nlohmann::ordered_json;
    const auto compact = [](const ordered_json& value) {
        return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    };
    // Only the system's version can change while the program runs; the members around it are
    // written out once.
    static const std::string before_os = [&] {
        const semver::Version& version = config::kPackage.version;
        ordered_json head;
        head["versionName"] = semver::to_string(version);
        head["versionCode"] = semver::version_code(version);
        head["os"] = config::kOsName;
        std::string text = compact(head);
        text.pop_back(); // the closing brace
        return text + ",\"osVersion\":";
    }();
    // Read on every call: a system upgraded while the program runs answers its new version.
    const std::string os_version = compact(os_version_text(os::query_os_version()));
    // The first call builds the installation id, after the system's version has been asked.
    static const std::string after_os = [&] {
        ordered_json tail;
        tail["arch"] = config::arch();
        tail["installationId"] = config::installation_id();
        tail["panelUrl"] = config::panel_url_value();
        tail["debug"] = false;
        std::string text = compact(tail);
        text.front() = ','; // in place of the opening brace
        return text;
    }();
    std::string answer;
    answer.reserve(before_os.size() + os_version.size() + after_os.size());
    answer += before_os;
    answer += os_version;
    answer += after_os;
    return answer;
}

} // namespace vorlu::app
