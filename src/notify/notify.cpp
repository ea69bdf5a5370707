/*
 * Turns the page's notify input into a desktop notification and holds that notification's link
 * until the main window next gains focus. Parsed JSON and JSON text both end in read_members for
 * objects or read_elements for arrays. notify shows the notification, stores the link in the
 * process-wide PendingClick unless the panel is in front, and may start the chime.
 * on_main_window_event later takes that link and emits it to the page if it is at most
 * kClickMaxAge old.
 */
#include "notify/notify.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/identity.h"
#include "notify/chime.h"
#include "settings/settings.h"
#include "support/json_read.h"
#include "support/log.h"

namespace vorlu::notify {
namespace {

using nlohmann::json;

// After the main title: " · " (U+00B7 between ordinary spaces), then the count in Persian digits.
constexpr std::string_view kTooltipCountTemplate = "{} · {} مورد در انتظار";
// Event name sent to the page; its payload is an object with the single key "url".
constexpr std::string_view kClickEvent = "notification-click";

// Read without a lock, so set_monotonic_clock has to run before window events can arrive.
std::function<PendingClick::Instant()> g_clock;
std::function<void()> g_chime_starter;

PendingClick::Instant monotonic_now() {
    return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

void start_chime() {
    if (g_chime_starter) {
        g_chime_starter();
        return;
    }
    // spawn_chime throws std::system_error when no thread starts; detaching lets notify return
    // without waiting for the chime to end.
    try {
        spawn_chime().detach();
    } catch (const std::system_error&) {
        // Without a thread there is no chime; the notification stands on its own.
    }
}

using Members = std::vector<std::pair<std::string, json>>;

// The object form: members in the order given, each of the four keys at most once.
Result<NotifyInput> read_members(const Members& members) {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> url;
    bool chime = false;

    json_read::FieldsSeen seen;
    // Unknown keys are skipped before seen.note, so one given twice is no error; a repeated known
    // key fails at its second appearance, before its value is read.
    for (const auto& [key, value] : members) {
        if (key != "title" && key != "body" && key != "url" && key != "chime") {
            continue;
        }
        if (Status once = seen.note(key); !once) {
            return Error{once.error()};
        }
        if (key == "title" || key == "body") {
            auto text = json_read::read_string(value);
            if (!text) {
                return Error{text.error()};
            }
            (key == "title" ? title : body) = std::move(*text);
        } else if (key == "url") {
            auto text = json_read::read_optional_string(value);
            if (!text) {
                return Error{text.error()};
            }
            url = std::move(*text);
        } else {
            auto flag = json_read::read_bool(value);
            if (!flag) {
                return Error{flag.error()};
            }
            chime = *flag;
        }
    }
    // Title is checked before body, so input missing both names title; url and chime may be
    // absent, giving none and false.
    if (!title) {
        return json_read::missing_field("title");
    }
    if (!body) {
        return json_read::missing_field("body");
    }
    return NotifyInput{std::move(*title), std::move(*body), std::move(url), chime};
}

// The positional form [title, body, url, chime]; chime may be left out.
Result<NotifyInput> read_elements(const json& array) {
    constexpr std::string_view kExpected = "struct NotifyInput with 4 elements";
    const std::size_t count = array.size();
    NotifyInput input;
    // Each length check follows the read of the element before it, so a bad earlier element is
    // named first; e.g. [5] fails on the type of 5, not on its length.
    if (count < 1) {
        return json_read::invalid_length(0, kExpected);
    }
    auto title = json_read::read_string(array[0]);
    if (!title) {
        return Error{title.error()};
    }
    if (count < 2) {
        return json_read::invalid_length(1, kExpected);
    }
    auto body = json_read::read_string(array[1]);
    if (!body) {
        return Error{body.error()};
    }
    if (count < 3) {
        return json_read::invalid_length(2, kExpected);
    }
    auto url = json_read::read_optional_string(array[2]);
    if (!url) {
        return Error{url.error()};
    }
    bool chime = false;
    if (count >= 4) {
        auto flag = json_read::read_bool(array[3]);
        if (!flag) {
            return Error{flag.error()};
        }
        chime = *flag;
    }
    // Five or more elements are refused only after the fourth has been read, so a bad fourth
    // element is the error named instead.
    if (count > 4) {
        return json_read::invalid_length(count, "fewer elements in array");
    }
    return NotifyInput{std::move(*title), std::move(*body), std::move(*url), chime};
}

} // namespace

Result<NotifyInput> read_notify_input(const json& value) {
    if (value.is_object()) {
        Members members;
        for (const auto& [key, member] : value.items()) {
            members.emplace_back(key, member);
        }
        return read_members(members);
    }
    if (value.is_array()) {
        return read_elements(value);
    }
    return json_read::invalid_type(value, "struct NotifyInput");
}

Result<NotifyInput> read_notify_input_text(std::string_view json_text) {
    // The parser's callback sees every member of the outermost object in the order written,
    // duplicates included, before the object keeps only the last of them.
    Members members;
    std::string key;
    // With false as the last argument a parse failure returns a discarded value instead of
    // throwing, checked below.
    const json value = json::parse(
        json_text,
        [&](int depth, json::parse_event_t event, json& parsed) {
            // Only events directly inside the outermost value are kept; a nested object or array
            // arrives through its closing event, carrying its whole value.
            if (depth != 1) {
                return true;
            }
            if (event == json::parse_event_t::key) {
                key = parsed.get<std::string>();
            } else if (event == json::parse_event_t::value ||
                       event == json::parse_event_t::object_end ||
                       event == json::parse_event_t::array_end) {
                members.emplace_back(key, parsed);
            }
            return true;
        },
        false);
    if (value.is_discarded()) {
        return make_error("invalid JSON");
    }
    // An object uses the members in written order; anything else goes to the general reader, which
    // reads an array positionally and refuses other types.
    if (value.is_object()) {
        return read_members(members);
    }
    return read_notify_input(value);
}

void PendingClick::store(std::string url, Instant at) {
    std::lock_guard lock(mutex_);
    link_.emplace(std::move(url), at);
}

std::optional<std::pair<std::string, PendingClick::Instant>> PendingClick::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(link_, std::nullopt);
}

PendingClick& pending_click() {
    static PendingClick state;
    return state;
}

void set_monotonic_clock(std::function<PendingClick::Instant()> now) {
    g_clock = std::move(now);
}

void set_chime_starter(std::function<void()> start) {
    g_chime_starter = std::move(start);
}

Status notify(const NotifyInput& input) {
    log::info(log::kTargetLib, fmt::format("notification (chime: {})", input.sound));
    const bool sound = settings::current_settings().sound;

    shell::Shell& shell = shell::current();
    // A notification that fails to show stops here: no link is stored and no chime plays.
    if (Status shown = shell.show_notification(input.title, input.body); !shown) {
        return shown;
    }

    // An empty url counts as no link and leaves any earlier pending link in place.
    if (input.url && !input.url->empty()) {
        // A link is left for later unless the user is looking at the panel right now; a
        // window query that fails counts as "not looking".
        bool looking = false;
        if (shell.has_window(shell::kMainWindow)) {
            auto focused = shell.is_focused(shell::kMainWindow);
            if (focused && *focused) {
                auto visible = shell.is_visible(shell::kMainWindow);
                looking = visible && *visible;
            }
        }
        if (!looking) {
            const auto now = monotonic_now();
            // Store replaces any older pending link, so only the latest notification's link can be
            // delivered.
            pending_click().store(*input.url, now);
        }
    }

    // Both the user's sound setting and the input's chime flag must be on.
    if (sound && input.sound) {
        start_chime();
    }
    return {};
}

void on_main_window_event(shell::WindowEvent& event) {
    shell::Shell& shell = shell::current();
    if (event.kind == shell::WindowEventKind::CloseRequested) {
        // Closing the main window only hides it; the process and any pending link stay.
        event.prevent_close = true;
        (void)shell.hide_window(shell::kMainWindow);
        return;
    }
    if (event.kind != shell::WindowEventKind::Focused || !event.focused) {
        return;
    }
    // The link is taken before its age is checked, so an expired link is dropped rather than kept
    // for a later focus.
    auto link = pending_click().take();
    if (!link) {
        return;
    }
    const auto now = monotonic_now();
    // A clock reading earlier than the stored instant gives age zero; e.g. stored at 130 s, now
    // 250 s is an age of 120 s and still delivered, 251 s is not.
    const auto age = now > link->second ? now - link->second : PendingClick::Instant::duration{};
    if (age > kClickMaxAge) {
        return;
    }
    // If the main window is gone, the link is consumed without an event.
    if (shell.has_window(shell::kMainWindow)) {
        (void)shell.emit(kClickEvent, json{{"url", link->first}});
    }
}

std::string to_persian_digits(std::string_view text) {
    std::string out;
    // Each digit grows from one byte to two, so twice the input size is the most needed; e.g. "12"
    // becomes four bytes.
    out.reserve(text.size() * 2);
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            // U+06F0 + digit, as UTF-8: 0xDB 0xB0..0xB9.
            out += '\xDB';
            out += static_cast<char>(0xB0 + (c - '0'));
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string_view> main_tray() {
    if (!shell::current().has_tray(shell::kMainTray)) {
        return std::nullopt;
    }
    return shell::kMainTray;
}

void set_badge(std::uint32_t count) {
    log::info(log::kTargetLib, fmt::format("badge {}", count));
    shell::Shell& shell = shell::current();
    if (shell.has_window(shell::kMainWindow)) {
        (void)shell.set_badge(count > 0 ? std::optional<std::int64_t>(count) : std::nullopt);
    }
    if (auto tray = main_tray()) {
        // For e.g. count 12 the tooltip is the main title, the separator and two Persian digits
        // before the fixed words; zero shows the title alone.
        const std::string tooltip =
            count > 0 ? fmt::format(fmt::runtime(kTooltipCountTemplate), config::kMainTitle,
                                    to_persian_digits(std::to_string(count)))
                      : std::string(config::kMainTitle);
        (void)shell.set_tray_tooltip(*tray, tooltip);
    }
}

} // namespace vorlu::notify
