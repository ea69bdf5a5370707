#include "config/process_values.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "config/identity.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vorlu::config {
namespace fs = std::filesystem;

namespace detail {
namespace {

// Decodes the UTF-8 sequence that starts at `text[i]`; `text` is valid UTF-8.
char32_t decode_at(std::string_view text, size_t i, size_t& length) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        length = 1;
        return c;
    }
    length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The start of the UTF-8 sequence that ends just before `end`.
size_t previous_start(std::string_view text, size_t end) {
    size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        --i;
    }
    return i;
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

void write_whole_file(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
}

constexpr size_t kMinimumIdBytes = 32;

} // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length))) {
            break;
        }
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        const size_t start = previous_start(text, end);
        size_t length = 0;
        if (!is_white_space(decode_at(text, start, length))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string build_user_agent(std::string_view version, std::string_view os_name) {
    return fmt::format("{} VorluDesktop/{} ({})", kUserAgentBase, version, os_name);
}

std::string build_installation_id(const std::optional<fs::path>& file) {
    if (file) {
        if (auto bytes = read_whole_file(*file); bytes && text::is_valid_utf8(*bytes)) {
            std::string_view trimmed = trim_unicode_whitespace(*bytes);
            if (trimmed.size() >= kMinimumIdBytes) {
                return std::string(trimmed);
            }
        }
    }
    std::string id = uuid::new_v4();
    if (file) {
        write_whole_file(*file, id);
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
        if (auto data = paths::app_data_dir()) {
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
