#include "app/app_commands.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <libserialport.h>

#include "config/identity.h"
#include "config/process_values.h"
#include "shell/shell.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace vorlu::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHiddenArgument = "--hidden";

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

std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

// A value of a desktop entry's string type: backslash and control characters escaped.
std::string desktop_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The running executable with symbolic links resolved, fixed for the run.
const fs::path& executable_path() {
    static const fs::path path = [] {
        std::error_code error;
        fs::path resolved = fs::read_symlink("/proc/self/exe", error);
        return error ? fs::path() : resolved;
    }();
    return path;
}

Status write_whole_file(const fs::path& file, std::string_view content) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return make_error(text::os_error_text(errno));
    }
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            return make_error(text::os_error_text(error));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0 && errno != EINTR) {
        return make_error(text::os_error_text(errno));
    }
    return {};
}

} // namespace

// --- app_info ------------------------------------------------------------------------------------

std::string os_version_text(const std::optional<std::string>& raw) {
    if (!raw || trim(*raw).empty()) {
        return "Unknown";
    }
    std::string_view rest = trim(*raw);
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

std::optional<std::string> os_release_version_id(std::string_view content) {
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

namespace {

std::vector<fs::path> default_os_release_files() {
    return {"/etc/os-release", "/usr/lib/os-release"};
}

std::vector<fs::path>& os_release_files() {
    static std::vector<fs::path> files = default_os_release_files();
    return files;
}

// The os-release file is read on every call, and the panel may call many times a second: the
// file stays open between calls, and a call looks at the name and reads the open file from its
// start, two system calls instead of six. The file is opened again whenever the name shows
// another file or a change of the file's status (a new mode, owner or access list: the program
// reads only what it may still open), and let go as soon as the name no longer leads to a file.
class OsReleaseReader {
public:
    // An os-release file is a few hundred bytes; a larger one is not read.
    static constexpr std::size_t kMostBytes = 64 * 1024;

    std::optional<std::string> read(const fs::path& path) {
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0) {
            if (path_ == path) {
                file_.reset();
            }
            return std::nullopt;
        }
        if (!file_ || path_ != path || !same_status(file_->seen, now)) {
            file_ = files::open_regular_file(path);
            path_ = path;
            if (!file_) {
                return std::nullopt;
            }
        }
        auto text = files::read_from_start(file_->fd.get(),
                                           static_cast<std::uintmax_t>(now.st_size), kMostBytes);
        if (!text) {
            file_.reset();
        }
        return text;
    }

private:
    // The status time changes with every change of mode, owner, access list, links or content;
    // mode and owner are compared too, for file systems whose times count whole seconds.
    static bool same_status(const struct stat& seen, const struct stat& now) {
        return seen.st_dev == now.st_dev && seen.st_ino == now.st_ino &&
               seen.st_mode == now.st_mode && seen.st_uid == now.st_uid &&
               seen.st_gid == now.st_gid && seen.st_ctim.tv_sec == now.st_ctim.tv_sec &&
               seen.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
    }

    std::optional<files::OpenFile> file_;
    fs::path path_;
};

} // namespace

void set_os_release_files(std::vector<fs::path> files) {
    os_release_files() = files.empty() ? default_os_release_files() : std::move(files);
}

std::optional<std::string> query_os_version() {
    static std::mutex mutex;
    static OsReleaseReader reader;
    std::lock_guard lock(mutex);
    for (const fs::path& file : os_release_files()) {
        if (auto content = reader.read(file)) {
            return os_release_version_id(*content);
        }
    }
    return std::nullopt;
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
    const std::string os_version = compact(os_version_text(query_os_version()));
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

// --- show_main -----------------------------------------------------------------------------------

void show_main() {
    shell::focus_main_window();
}

// --- start at login ------------------------------------------------------------------------------

std::string launch_agent_plist(std::string_view label, std::string_view executable) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n"
                       "  <dict>\n"
                       "  <key>Label</key>\n"
                       "  <string>{}</string>\n"
                       "  <key>AssociatedBundleIdentifiers</key>\n"
                       "  <array></array>\n"
                       "  <key>ProgramArguments</key>\n"
                       "  <array><string>{}</string><string>{}</string></array>\n"
                       "  <key>RunAtLoad</key>\n"
                       "  <true/>\n"
                       "  </dict>\n"
                       "</plist>",
                       xml_text(label), xml_text(executable), kHiddenArgument);
}

std::string desktop_exec_argument(std::string_view executable) {
    // Quoted as one argument: inside double quotes '"', '`', '$' and '\' take a backslash, and
    // '%' is doubled so that it cannot start a field code. The string-value escaping of the key
    // then applies on top (a literal backslash ends up as four).
    std::string quoted = "\"";
    for (char c : executable) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return desktop_string_value(quoted);
}

std::string autostart_desktop_entry(std::string_view name, std::string_view executable) {
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name={}\n"
                       "Exec={} {}\n"
                       "Terminal=false\n",
                       desktop_string_value(name), desktop_exec_argument(executable),
                       kHiddenArgument);
}

Result<AutostartEntry> autostart_entry() {
#if defined(__APPLE__)
    auto home = paths::home_dir();
    if (!home) {
        return Error{home.error()};
    }
    return AutostartEntry{*home / "Library" / "LaunchAgents",
                          std::string(config::kProductName) + ".plist", executable_path()};
#else
    auto base = paths::config_home();
    if (!base) {
        return Error{base.error()};
    }
    return AutostartEntry{*base / "autostart", std::string(config::kProductName) + ".desktop",
                          executable_path()};
#endif
}

bool autostart_enabled(const AutostartEntry& entry) {
    std::error_code error;
    return fs::exists(entry.folder / entry.file_name, error);
}

Status enable_autostart(const AutostartEntry& entry) {
    std::error_code error;
    if (!fs::exists(entry.executable, error)) {
        return make_error(fmt::format("app path doesn't exist: {}", entry.executable.string()));
    }
    if (!entry.executable.is_absolute()) {
        return make_error(fmt::format("app path is not absolute: {}", entry.executable.string()));
    }
    if (!fs::exists(entry.folder, error)) {
#if defined(__APPLE__)
        // LaunchAgents lies in ~/Library, which always exists: only that one folder is made.
        if (::mkdir(entry.folder.c_str(), 0777) != 0) {
            return make_error(text::os_error_text(errno));
        }
#else
        // A fresh account may have no ~/.config yet; the autostart folder needs its parents.
        fs::create_directories(entry.folder, error);
        if (error) {
            return make_error(text::os_error_text(error.value()));
        }
#endif
    }
#if defined(__APPLE__)
    const std::string content = launch_agent_plist(config::kProductName, entry.executable.string());
#else
    const std::string content =
        autostart_desktop_entry(config::kProductName, entry.executable.string());
#endif
    return write_whole_file(entry.folder / entry.file_name, content);
}

Status disable_autostart(const AutostartEntry& entry) {
    const fs::path file = entry.folder / entry.file_name;
    std::error_code error;
    if (fs::exists(file, error) && ::unlink(file.c_str()) != 0) {
        return make_error(text::os_error_text(errno));
    }
    return {};
}

Result<bool> get_autostart() {
    auto entry = autostart_entry();
    if (!entry) {
        return Error{entry.error()};
    }
    return autostart_enabled(*entry);
}

Result<bool> set_autostart(bool enabled) {
    auto entry = autostart_entry();
    if (!entry) {
        return Error{entry.error()};
    }
    const Status changed = enabled ? enable_autostart(*entry) : disable_autostart(*entry);
    if (!changed) {
        return Error{changed.error()};
    }
    return get_autostart();
}

// --- list_serial_ports ---------------------------------------------------------------------------

nlohmann::ordered_json serial_port_entries(const std::vector<SerialPortInfo>& ports) {
    auto entries = nlohmann::ordered_json::array();
    for (const SerialPortInfo& port : ports) {
        nlohmann::ordered_json entry;
        entry["name"] = port.path;
        if (port.kind == SerialPortInfo::Kind::Usb) {
            entry["label"] = fmt::format("{} \u00b7 {}", port.path, port.product.value_or("USB"));
        } else {
            entry["label"] = port.path;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

std::optional<std::string> optional_text(const char* text) {
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

// The failure text of a libserialport call.
std::string serial_error_text(sp_return code) {
    switch (code) {
    case SP_ERR_FAIL: {
        const int error = sp_last_error_code();
        if (error != 0) {
            return text::os_error_text(error);
        }
        return "Listing the serial ports failed";
    }
    case SP_ERR_MEM:
        return "Out of memory";
    case SP_ERR_SUPP:
        return "Listing serial ports is not supported on this system";
    default:
        return "Listing the serial ports failed";
    }
}

struct PortList {
    sp_port** ports = nullptr;
    ~PortList() {
        if (ports != nullptr) {
            sp_free_port_list(ports);
        }
    }
};

} // namespace

Result<std::vector<SerialPortInfo>> enumerate_serial_ports() {
    PortList list;
    const sp_return listed = sp_list_ports(&list.ports);
    if (listed != SP_OK) {
        return make_error(serial_error_text(listed));
    }
    std::vector<SerialPortInfo> out;
    for (sp_port** it = list.ports; it != nullptr && *it != nullptr; ++it) {
        sp_port* port = *it;
        SerialPortInfo info;
        const char* name = sp_get_port_name(port);
        info.path = name != nullptr ? name : "";
        switch (sp_get_port_transport(port)) {
        case SP_TRANSPORT_USB: {
            info.kind = SerialPortInfo::Kind::Usb;
            int vendor = 0;
            int product = 0;
            if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
                info.vendor_id = static_cast<std::uint16_t>(vendor & 0xFFFF);
                info.product_id = static_cast<std::uint16_t>(product & 0xFFFF);
            }
            info.serial_number = optional_text(sp_get_port_usb_serial(port));
            info.manufacturer = optional_text(sp_get_port_usb_manufacturer(port));
            info.product = optional_text(sp_get_port_usb_product(port));
            break;
        }
        case SP_TRANSPORT_BLUETOOTH:
            info.kind = SerialPortInfo::Kind::Bluetooth;
            break;
        default:
            info.kind = SerialPortInfo::Kind::Other;
        }
        out.push_back(std::move(info));
    }
    return out;
}

Result<std::string> list_serial_ports() {
    auto ports = enumerate_serial_ports();
    if (!ports) {
        return Error{ports.error()};
    }
    return serial_port_entries(*ports).dump(-1, ' ', false,
                                            nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace vorlu::app
