/*
 * Handles links of the program's URL scheme from three sources. The first is the native deep-link
 * event, whose payload is a JSON array of URLs. The second is a link among the start-up arguments,
 * delivered after a delay. The third is the arguments handed over by a second launch, which a
 * `HandoverGate` keeps until set-up opens it. Each source ends in `handle_deep_link`, which turns
 * a call link whose number normalises into a caller-ID event; any other link focuses the main
 * window and is emitted to the panel. The call side goes through a `CallRoute`, so the routing can
 * run with other functions.
 */
#include "app/links.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "callerid/callerid.h"
#include "config/identity.h"
#include "settings/settings.h"
#include "shell/shell.h"
#include "support/text.h"
#include "support/url.h"

namespace vorlu::app {
namespace {

constexpr auto kStartupLinkDelay = std::chrono::seconds(4);
constexpr std::string_view kCallHost = "call";
constexpr std::string_view kCallSource = "link";

std::string trim_slashes(std::string_view path) {
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    return std::string(path);
}

} // namespace

namespace detail {

std::optional<std::string> call_link_candidate(std::string_view link) {
    const auto parsed = url::parse(link);
    if (!parsed || parsed->scheme != config::kUrlScheme || !parsed->host ||
        *parsed->host != kCallHost) {
        return std::nullopt;
    }
    if (parsed->query) {
        for (auto& [name, value] : url::form_pairs(*parsed->query)) {
            // Example: "?number=12&phone=34" gives "12". A link with no such pair falls back to
            // its path, so "/555/" gives "555".
            if (name == "phone" || name == "number") {
                return std::move(value); // the first such pair decides, usable or not
            }
        }
    }
    return trim_slashes(parsed->path);
}

void handle_deep_link(const std::string& link, const CallRoute& route) {
    if (const auto candidate = call_link_candidate(link)) {
        // A call link whose number does not normalise is not dropped: it falls through to the
        // general deep-link path below.
        if (const auto number = route.normalize_phone(*candidate)) {
            // `bring_to_front` is asked for each link, so a settings change applies to the next
            // call.
            route.emit_caller_id(*number, kCallSource, route.bring_to_front());
            return;
        }
    }
    shell::focus_main_window();
    shell::Shell& shell = shell::current();
    // Focus is requested first; the event is emitted only when a main window exists to receive it.
    if (!shell.has_window(shell::kMainWindow)) {
        return;
    }
    // The link goes out as given; only bytes that are not UTF-8 (possible in a start-up
    // argument) cannot travel in JSON and become U+FFFD.
    (void)shell.emit(kDeepLinkEvent, nlohmann::json{{"url", text::to_utf8_lossy(link)}});
}

} // namespace detail

void handle_deep_link(const std::string& link) {
    static const detail::CallRoute route{
        [](std::string_view text) { return callerid::normalize_phone(text); },
        [](const std::string& number, std::string_view source, bool bring_to_front) {
            callerid::emit_caller_id(number, source, bring_to_front);
        },
        [] { return settings::current_settings().caller_id.bring_to_front; },
    };
    detail::handle_deep_link(link, route);
}

void on_deep_link_event(const std::string& payload) {
    const auto urls = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (!urls.is_array()) {
        return; // also a payload that is not JSON at all
    }
    std::vector<std::string> links;
    links.reserve(urls.size());
    // Every element is checked and re-serialised before any is handled, so the payload is handled
    // whole or not at all.
    for (const auto& element : urls) {
        if (!element.is_string()) {
            return;
        }
        const auto parsed = url::parse(element.get_ref<const std::string&>());
        if (!parsed) {
            return; // one bad element drops the whole payload
        }
        links.push_back(parsed->serialize());
    }
    for (const auto& link : links) {
        handle_deep_link(link);
    }
}

std::optional<std::string> find_link_argument(const std::vector<std::string>& args) {
    const std::string prefix = std::string(config::kUrlScheme) + "://";
    for (const auto& arg : args) {
        if (arg.size() >= prefix.size() && arg.compare(0, prefix.size(), prefix) == 0) {
            return arg;
        }
    }
    return std::nullopt;
}

void deliver_startup_deep_link(std::string link) {
    std::this_thread::sleep_for(kStartupLinkDelay);
    handle_deep_link(link);
}

namespace detail {

void HandoverGate::arrive(std::vector<std::string> args) {
    {
        // `open_` is checked and the arguments are kept under one lock. An arrival racing `open`
        // therefore either lands in `kept_` before the gate opens, where `open` still drains it,
        // or sees the gate already open.
        std::lock_guard lock(mutex_);
        if (!open_) {
            kept_.push_back(std::move(args));
            return;
        }
    }
    // Called outside the lock, so a slow handler does not hold up other arrivals.
    handle_(args);
}

void HandoverGate::open() {
    for (;;) {
        std::vector<std::string> next;
        {
            std::lock_guard lock(mutex_);
            // `open_` is set only under the lock, once the queue is seen empty. Arrivals during
            // the drain join the back of the queue and are handled after the earlier ones.
            if (kept_.empty()) {
                open_ = true;
                return;
            }
            next = std::move(kept_.front());
            kept_.pop_front();
        }
        handle_(next);
    }
}

} // namespace detail

namespace {

detail::HandoverGate& second_instances() {
    // Built on first use; the gate starts closed.
    static detail::HandoverGate gate([](const std::vector<std::string>& args) {
        if (const auto link = find_link_argument(args)) {
            handle_deep_link(*link);
            return;
        }
        shell::focus_main_window();
    });
    return gate;
}

} // namespace

void on_second_instance(const std::vector<std::string>& args, const std::string&) {
    second_instances().arrive(args);
}

void start_handling_second_instances() {
    second_instances().open();
}

} // namespace vorlu::app
