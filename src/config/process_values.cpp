/*
 * Builds the process-wide user-agent text and installation id once each, on first use, through
 * function-local statics. The detail builders hold the logic and take the version, OS name or file
 * as arguments. The id is read back from the data folder when a long-enough one is stored there;
 * otherwise a new UUID is written.
 */
#include "config/process_values.h"

#include <system_error>

#include <fmt/format.h>

#include "config/folders.h"
#include "config/identity.h"
#include "support/files.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vorlu::config {
namespace fs = std::filesystem;

namespace detail {
namespace {

// A stored id shorter than this once trimmed, such as a 16-byte leftover, is treated as absent and
// replaced.
constexpr size_t kMinimumIdBytes = 32;

} // namespace

std::string build_user_agent(std::string_view version, std::string_view os_name) {
    return fmt::format("{} VorluDesktop/{} ({})", kUserAgentBase, version, os_name);
}

std::string build_installation_id(const std::optional<fs::path>& file) {
    if (file) {
        // An unreadable file or bytes that are not valid UTF-8 fall through to a new id.
        if (auto bytes = files::read_whole_file(*file); bytes && text::is_valid_utf8(*bytes)) {
            std::string_view trimmed = text::trim_white_space(*bytes);
            if (trimmed.size() >= kMinimumIdBytes) {
                return std::string(trimmed);
            }
        }
    }
    std::string id = uuid::new_v4();
    if (file) {
        std::error_code ec;
        // Errors are ignored here and the write result is discarded, so a failed write leaves the
        // new id for this run only.
        fs::create_directories(file->parent_path(), ec);
        (void)files::write_whole_file(*file, id);
    }
    return id;
}

} // namespace detail

const std::string& user_agent() {
    static const std::string value =
        detail::build_user_agent(semver::to_string(kPackage.version), kOsName);
    return value;
}

const std::string& installation_id() {
    // A function-local static runs the builder once; other first readers wait for it.
    static const std::string value = [] {
        std::optional<fs::path> file;
        if (auto data = app_data_dir()) {
            // When the data folder cannot be resolved, no file is used and the id lasts only for
            // this process.
            file = *data / kInstallationIdFile;
        }
        return detail::build_installation_id(file);
    }();
    return value;
}

std::string_view panel_url_value() {
    return panel_url();
}

} // namespace vorlu::config
