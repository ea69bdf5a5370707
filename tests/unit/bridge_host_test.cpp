#include "shell/bridge_host.h"

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/identity.h"
#include "fake_shell.h"
#include "shell/bridge_calls.h"
#include "shell/gtk/bridge_frames.h"

namespace vorlu::shell::bridge {
namespace {

using json = nlohmann::json;

constexpr std::string_view kKey = "5eed";
constexpr std::string_view kLocal = "vorlu://localhost";

// What reached one page: an answer with the number of the call it answers.
struct Sent {
    std::uint64_t call = 0;
    std::string text;
};

// The longest answer text the host is told its transport carries: the GTK transport's.
constexpr std::size_t kMostAnswerBytes = kMaxAnswerTextBytes;

struct PageEventSeen {
    std::string label;
    std::uint64_t page = 0;
    std::uint64_t document = 0;
    json message;
};

class BridgeHostTest : public ::testing::Test {
protected:
    BridgeHostTest()
        : host(shell, std::string(kKey), std::string(kLocal), kMostAnswerBytes,
               [this](std::string_view label, std::uint64_t page, std::uint64_t document,
                      std::string text) {
                   events.push_back({std::string(label), page, document, json::parse(text)});
               }) {
        shell.add_window("main");
        shell.add_window("display");
    }

    // Sends `text` as a call of document `from` in window `label` and returns what the page got
    // back: the answer's text (empty: no answer), or none when nothing came.
    std::optional<std::string> call(const std::string& text, std::string label = "main",
                                    DocumentRef from = {1, 1},
                                    std::string origin = std::string(kLocal),
                                    std::string url = "vorlu://localhost/index.html",
                                    bool too_large = false) {
        std::vector<Sent> answers;
        IncomingCall incoming;
        incoming.window_label = std::move(label);
        incoming.from = from;
        incoming.number = ++number;
        incoming.origin = std::move(origin);
        incoming.url = std::move(url);
        incoming.text = text;
        incoming.too_large = too_large;
        host.handle_call(std::move(incoming), [&](std::uint64_t call, std::string answer) {
            answers.push_back({call, std::move(answer)});
        });
        if (answers.empty()) {
            return std::nullopt;
        }
        EXPECT_EQ(answers.size(), 1u) << text;
        EXPECT_EQ(answers[0].call, number) << text;
        return answers[0].text;
    }

    // A call of `command` with `args`, answered at once, as {"ok":..,"value"|"error":..}.
    json invoke(const std::string& command, const json& args, std::string label = "main",
                DocumentRef from = {1, 1}, std::string origin = std::string(kLocal),
                std::string url = "vorlu://localhost/index.html") {
        const json call_json = {{"id", 7}, {"cmd", command}, {"key", kKey}, {"args", args}};
        auto answer = call(call_json.dump(), std::move(label), from, std::move(origin),
                           std::move(url));
        if (!answer || answer->empty()) {
            ADD_FAILURE() << command << " got no answer";
            return json();
        }
        json parsed = json::parse(*answer);
        EXPECT_EQ(parsed["id"], 7);
        parsed.erase("id");
        return parsed;
    }

    static json ok(const json& value) { return {{"ok", true}, {"value", value}}; }
    static json fails(const std::string& error) { return {{"ok", false}, {"error", error}}; }

    std::string panel_origin() const { return std::string(config::panel_url()); }
    std::string panel_page() const { return panel_origin() + "/orders"; }

    vorlu::testing::FakeShell shell;
    std::vector<PageEventSeen> events;
    std::vector<CommandRequest> handled;
    BridgeHost host;
    std::uint64_t number = 0;
};

TEST_F(BridgeHostTest, OnlyCallsWithTheKeyReachTheCommandHandler) {
    host.set_command_handler([&](CommandRequest&& request) {
        request.responder.resolve(json{{"seen", request.name}});
        handled.push_back(std::move(request));
        return true;
    });
    // Wrong, missing or misplaced keys: the page's relay is told there is no answer.
    for (const std::string& text : std::vector<std::string>{
             R"({"id":1,"cmd":"app_info","key":"beef","args":{}})",
          R"({"id":1,"cmd":"app_info","args":{"key":"5eed"}})", R"({"cmd":"app_info","key":"5eed"})",
          std::string("not json")}) {
        EXPECT_EQ(call(text), "") << text;
    }
    EXPECT_TRUE(handled.empty());

    EXPECT_EQ(call(R"({"id":4,"cmd":"set_badge","key":"5eed","args":{"z":1,"count":3}})"),
              R"({"id":4,"ok":true,"value":{"seen":"set_badge"}})");
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].window_label, "main");
    EXPECT_EQ(std::get<json>(handled[0].args), json({{"count", 3}, {"z", 1}}));
    EXPECT_EQ(handled[0].args_text, R"({"z":1,"count":3})"); // the page's member order

    // No arguments: an empty object. Raw bytes: the decoded bytes.
    EXPECT_TRUE(call(R"({"id":5,"cmd":"app_info","key":"5eed"})").has_value());
    EXPECT_EQ(std::get<json>(handled.at(1).args), json::object());
    EXPECT_TRUE(handled[1].args_text.empty());
    EXPECT_TRUE(call(R"({"id":6,"cmd":"print_raw","key":"5eed","bytes":"G0Bo"})").has_value());
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(handled.at(2).args),
              (std::vector<std::uint8_t>{0x1b, 0x40, 0x68}));
}

TEST_F(BridgeHostTest, AnAnswerTooLargeForTheTransportBecomesAFailure) {
    // The page would never get an answer past the limit, so such an answer would never settle the
    // call; one that just fits goes through whole.
    const std::size_t fits =
        kMostAnswerBytes - std::string_view(R"({"id":7,"ok":true,"value":""})").size();
    for (const std::size_t size : {fits, fits + 1}) {
        host.set_command_handler([&](CommandRequest&& request) {
            request.responder.resolve(json(std::string(size, 'n')));
            return true;
        });
        const json answer = invoke("check_update", json::object());
        if (size == fits) {
            ASSERT_TRUE(answer["value"].is_string());
            EXPECT_EQ(answer["value"].get_ref<const std::string&>().size(), size);
        } else {
            EXPECT_EQ(answer, fails(answer_too_large_text()));
        }
    }
}

TEST_F(BridgeHostTest, RefusedCallsAreAnsweredAndRunNothing) {
    bool handler_says = false;
    host.set_command_handler([&](CommandRequest&& request) {
        handled.push_back(std::move(request));
        return handler_says;
    });
    struct Case {
        std::string command;
        std::string label;
        std::string origin;
        std::string url;
        std::string error;
    };
    const std::string local(kLocal);
    const std::string local_url = "vorlu://localhost/index.html";
    const Case cases[] = {
        // Another site, even with the key, is refused by the permission check.
        {"app_info", "main", "https://evil.example", "https://evil.example/",
         "Command app_info not allowed by ACL"},
        // The panel may call the program's commands, but not the bridge's own app and window ones.
        {"plugin:app|name", "main", panel_origin(), panel_page(),
         "Command plugin:app|name not allowed by ACL"},
        {"plugin:window|title", "display", local, local_url,
         "Command plugin:window|title not allowed by ACL"},
        {"app_info", "other", local, local_url, "Command app_info not allowed by ACL"},
        {"App_info", "main", local, local_url, "Command App_info not allowed by ACL"},
        // Allowed, but nobody handles it.
        {"plugin:path|join", "main", local, local_url, "Command plugin:path|join not found"},
        // A document whose own origin is not its URL's: a sandboxed frame or page (opaque), a
        // blank, srcdoc or blob document (the origin it took from the page that made it), or a
        // URL that only starts like the program's own.
        {"app_info", "main", "null", panel_page(), "Command app_info not allowed by ACL"},
        {"plugin:event|listen", "main", "null", local_url,
         "Command plugin:event|listen not allowed by ACL"},
        {"app_info", "main", panel_origin(), "about:blank", "Command app_info not allowed by ACL"},
        {"app_info", "main", panel_origin(), "about:srcdoc", "Command app_info not allowed by ACL"},
        {"app_info", "main", panel_origin(), "blob:" + panel_page(),
         "Command app_info not allowed by ACL"},
        {"app_info", "main", "https://evil.example", panel_page(),
         "Command app_info not allowed by ACL"},
        {"app_info", "main", local, "about:blank", "Command app_info not allowed by ACL"},
        {"app_info", "main", local, "vorlu://localhost.evil/",
         "Command app_info not allowed by ACL"},
        {"app_info", "main", local, "vorlu://localhostx/index.html",
         "Command app_info not allowed by ACL"},
        {"app_info", "main", panel_origin(), panel_page(), "Command app_info not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(invoke(c.command, json::object(), c.label, {1, 1}, c.origin, c.url),
                  fails(c.error))
            << c.command << " from " << c.url;
    }
    // Only the allowed program command reached the handler, which declined it.
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].name, "app_info");

    // A call the bridge cannot read, or that came only in part, is answered with why.
    EXPECT_EQ(call(R"({"id":3,"cmd":"app_info","key":"5eed","args":{)"),
              failure_answer(3, kUnreadableCallText));
    EXPECT_EQ(call(R"({"id":3,"key":"5eed"})"), failure_answer(3, kNoCommandText));
    EXPECT_EQ(call(R"({"id":3,"cmd":"app_info","key":"5eed","args":{"x":")", "main", {1, 1},
                   std::string(kLocal), "", true),
              failure_answer(3, call_too_large_text()));

    // Without a command handler every program command is "not found".
    host.set_command_handler(nullptr);
    EXPECT_EQ(invoke("show_main", json::object()), fails("Command show_main not found"));
}

TEST_F(BridgeHostTest, AnswersTheBridgesOwnCommands) {
    shell.windows["main"].props.title = "Vorlu";
    shell.windows["main"].props.decorations = true;
    shell.windows["main"].maximized = true;
    shell.windows["main"].focused = true;
    shell.windows["main"].scale = 2;
    shell.windows["display"].props.title = "نمایش";
    shell.windows["display"].props.decorations = false;
    shell.windows["display"].visible = false;
    shell.windows["display"].minimized = true;
    shell.windows["display"].fullscreen = true;

    struct Case {
        std::string command;
        json args;
        json answer;
    };
    const Case cases[] = {
        {"plugin:app|name", json::object(), ok(std::string(config::kProductName))},
        {"plugin:app|version", json::object(), ok(std::string(config::kVersion))},
        {"plugin:app|identifier", json::object(), ok(std::string(config::app_identifier()))},
        // The caller's window, or the one named by "label".
        {"plugin:window|title", json::object(), ok("Vorlu")},
        {"plugin:window|title", {{"label", "display"}}, ok("نمایش")},
        {"plugin:window|is_visible", json::object(), ok(true)},
        {"plugin:window|is_visible", {{"label", "display"}}, ok(false)},
        {"plugin:window|is_focused", json::object(), ok(true)},
        {"plugin:window|is_focused", {{"label", "display"}}, ok(false)},
        {"plugin:window|is_maximized", json::object(), ok(true)},
        {"plugin:window|is_maximized", {{"label", "display"}}, ok(false)},
        {"plugin:window|is_minimized", json::object(), ok(false)},
        {"plugin:window|is_minimized", {{"label", "display"}}, ok(true)},
        {"plugin:window|is_fullscreen", json::object(), ok(false)},
        {"plugin:window|is_fullscreen", {{"label", "display"}}, ok(true)},
        {"plugin:window|is_decorated", json::object(), ok(true)},
        {"plugin:window|is_decorated", {{"label", "display"}}, ok(false)},
        {"plugin:window|scale_factor", json::object(), ok(2.0)},
        {"plugin:window|scale_factor", {{"label", "display"}}, ok(1.0)},
        // A label that is not a text names no window: the caller's is meant.
        {"plugin:window|title", {{"label", 5}}, ok("Vorlu")},
        {"plugin:window|title", {{"label", "ghost"}}, fails("window not found: ghost")},
        {"plugin:window|is_visible", {{"label", ""}}, fails("window not found: ")},
        // Argument errors of the event commands name the first missing or mistyped one.
        {"plugin:event|listen", {{"handler", 1}}, fails("invalid args `event` for command "
                                                       "`plugin:event|listen`")},
        {"plugin:event|listen", {{"event", "x"}, {"handler", "1"}},
         fails("invalid args `handler` for command `plugin:event|listen`")},
        {"plugin:event|listen", {{"event", "x"}, {"handler", 1.5}},
         fails("invalid args `handler` for command `plugin:event|listen`")},
        {"plugin:event|listen", {{"event", "x"}, {"handler", 12}}, ok(12)},
        {"plugin:event|unlisten", {{"eventId", 1}},
         fails("invalid args `event` for command `plugin:event|unlisten`")},
        {"plugin:event|unlisten", {{"event", "x"}},
         fails("invalid args `eventId` for command `plugin:event|unlisten`")},
        {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 12}}, ok(nullptr)},
        {"plugin:event|emit", {{"payload", 1}},
         fails("invalid args `event` for command `plugin:event|emit`")},
        {"plugin:event|emit", {{"event", 3}},
         fails("invalid args `event` for command `plugin:event|emit`")},
        {"plugin:event|emit", {{"event", "x"}}, ok(nullptr)},
        {"plugin:event|emit_to", {{"event", "x"}},
         fails("invalid args `target` for command `plugin:event|emit_to`")},
        {"plugin:event|emit_to", {{"target", {{"label", 1}}}, {"event", "x"}},
         fails("invalid args `target` for command `plugin:event|emit_to`")},
        {"plugin:event|emit_to", {{"target", "main"}},
         fails("invalid args `event` for command `plugin:event|emit_to`")},
        {"plugin:event|emit_to", {{"target", "main"}, {"event", "x"}}, ok(nullptr)},
        {"plugin:event|emit_to", {{"target", {{"label", "display"}}}, {"event", "x"}},
         ok(nullptr)},
        // Arguments that are no object hold no keys.
        {"plugin:event|listen", json::array({"x", 1}),
         fails("invalid args `event` for command `plugin:event|listen`")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(invoke(c.command, c.args), c.answer) << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(invoke("plugin:window|title", json::object(), "display", {2, 1}),
              fails("Command plugin:window|title not allowed by ACL"));
    // Raw bytes carry no arguments: the caller's window is asked about.
    EXPECT_EQ(call(R"({"id":8,"cmd":"plugin:window|title","key":"5eed","bytes":"AA=="})"),
              success_answer(8, R"("Vorlu")"));
}

TEST_F(BridgeHostTest, EventsReachTheListeningDocumentOfEachWindow) {
    const DocumentRef main_page{1, 1};
    const DocumentRef display_page{2, 4};
    const std::string panel = panel_page();
    auto listen = [&](const std::string& label, DocumentRef from, const std::string& event,
                      int handler) {
        EXPECT_EQ(invoke("plugin:event|listen", {{"event", event}, {"handler", handler}}, label,
                         from, panel_origin(), panel),
                  ok(handler));
    };
    auto emit = [&](const json& args, const std::string& from_label = "main") {
        events.clear();
        EXPECT_EQ(invoke(args.contains("target") ? "plugin:event|emit_to" : "plugin:event|emit",
                         args, from_label, main_page, panel_origin(), panel),
                  ok(nullptr));
    };
    auto delivered = [&] {
        std::vector<std::string> out;
        for (const auto& e : events) {
            out.push_back(e.label + " " + std::to_string(e.page) + "/" +
                          std::to_string(e.document) + " " + e.message.dump());
        }
        return out;
    };
    using Lines = std::vector<std::string>;

    listen("main", main_page, "caller-id", 1);
    listen("main", main_page, "caller-id", 2);
    listen("display", display_page, "caller-id", 9);
    listen("display", display_page, "other", 3);

    emit({{"event", "caller-id"}, {"payload", {{"number", "0912"}}}});
    EXPECT_EQ(delivered(),
              (Lines{R"(display 2/4 {"event":"caller-id","ids":[9],"payload":{"number":"0912"}})",
                     R"(main 1/1 {"event":"caller-id","ids":[1,2],"payload":{"number":"0912"}})"}));

    // To one window only, named as text or as {label}; a missing payload is null.
    emit({{"event", "caller-id"}, {"target", "display"}});
    EXPECT_EQ(delivered(), (Lines{R"(display 2/4 {"event":"caller-id","ids":[9],"payload":null})"}));
    emit({{"event", "caller-id"}, {"target", {{"label", "main"}}}, {"payload", 5}});
    EXPECT_EQ(delivered(), (Lines{R"(main 1/1 {"event":"caller-id","ids":[1,2],"payload":5})"}));
    emit({{"event", "caller-id"}, {"target", "ghost"}});
    EXPECT_EQ(delivered(), Lines{});
    emit({{"event", "nobody-listens"}});
    EXPECT_EQ(delivered(), Lines{});

    // Unlisten from another document changes nothing; from the listening one it takes the id.
    EXPECT_EQ(invoke("plugin:event|unlisten", {{"event", "caller-id"}, {"eventId", 1}}, "main",
                     {1, 2}),
              ok(nullptr));
    emit({{"event", "caller-id"}, {"target", "main"}});
    EXPECT_EQ(delivered(), (Lines{R"(main 1/1 {"event":"caller-id","ids":[1,2],"payload":null})"}));
    EXPECT_EQ(invoke("plugin:event|unlisten", {{"event", "caller-id"}, {"eventId", 1}}, "main",
                     main_page),
              ok(nullptr));
    emit({{"event", "caller-id"}, {"target", "main"}});
    EXPECT_EQ(delivered(), (Lines{R"(main 1/1 {"event":"caller-id","ids":[2],"payload":null})"}));

    // A stale document of the same page is answered but keeps nothing; a newer one of it takes
    // the page's listeners over; another page of the window listens beside it.
    listen("display", {2, 3}, "caller-id", 50);
    emit({{"event", "caller-id"}, {"target", "display"}});
    EXPECT_EQ(delivered(), (Lines{R"(display 2/4 {"event":"caller-id","ids":[9],"payload":null})"}));
    listen("display", {2, 5}, "caller-id", 51);
    emit({{"event", "caller-id"}});
    EXPECT_EQ(delivered(),
              (Lines{R"(display 2/5 {"event":"caller-id","ids":[51],"payload":null})",
                     R"(main 1/1 {"event":"caller-id","ids":[2],"payload":null})"}));
    listen("main", {7, 1}, "caller-id", 70);
    emit({{"event", "caller-id"}, {"target", "main"}});
    EXPECT_EQ(delivered(), (Lines{R"(main 1/1 {"event":"caller-id","ids":[2],"payload":null})",
                                  R"(main 7/1 {"event":"caller-id","ids":[70],"payload":null})"}));

    // A page whose socket closed gets nothing, nor does a closed window.
    host.page_closed("main", 1);
    emit({{"event", "caller-id"}, {"target", "main"}});
    EXPECT_EQ(delivered(), (Lines{R"(main 7/1 {"event":"caller-id","ids":[70],"payload":null})"}));
    host.page_closed("main", 7);
    host.window_closed("display");
    emit({{"event", "caller-id"}});
    EXPECT_EQ(delivered(), Lines{});
    listen("display", {2, 5}, "caller-id", 52);
    emit({{"event", "caller-id"}}, "display");
    EXPECT_EQ(delivered(), (Lines{R"(display 2/5 {"event":"caller-id","ids":[52],"payload":null})"}));
}

TEST_F(BridgeHostTest, FramesOfAPageListenApartAndLetGoWithTheirDocument) {
    const std::string panel = panel_page();
    auto listen = [&](DocumentRef from, int handler) {
        EXPECT_EQ(invoke("plugin:event|listen", {{"event", "caller-id"}, {"handler", handler}},
                         "main", from, panel_origin(), panel),
                  ok(handler));
    };
    auto delivered = [&] {
        events.clear();
        host.emit("caller-id", 1);
        std::vector<std::string> out;
        for (const auto& e : events) {
            out.push_back(std::to_string(e.page) + "/" + std::to_string(e.document) + " " +
                          e.message["ids"].dump());
        }
        return out;
    };
    using Lines = std::vector<std::string>;

    // The top document (frame 0) and the documents of two frames inside it, numbered across the
    // page; each numbers its own handlers.
    listen({1, 1}, 1);
    listen({1, 2, 9}, 1);
    listen({1, 3, 12}, 1);
    EXPECT_EQ(delivered(), (Lines{"1/1 [1]", "1/2 [1]", "1/3 [1]"}));

    // A frame's next document takes that frame's listeners over and no one else's; a late call
    // of the document before takes nothing back.
    listen({1, 4, 9}, 5);
    listen({1, 2, 9}, 6);
    EXPECT_EQ(delivered(), (Lines{"1/1 [1]", "1/4 [5]", "1/3 [1]"}));

    // A notice that an older document of a frame has gone, or one from another window, leaves
    // the newer one's listeners; the notice of the listening document lets them go.
    host.document_gone("main", {1, 2, 9});
    host.document_gone("display", {1, 4, 9});
    EXPECT_EQ(delivered(), (Lines{"1/1 [1]", "1/4 [5]", "1/3 [1]"}));
    host.document_gone("main", {1, 4, 9});
    EXPECT_EQ(delivered(), (Lines{"1/1 [1]", "1/3 [1]"}));

    // The page's socket closes: the top document and its frames hear nothing more.
    host.page_closed("main", 1);
    EXPECT_EQ(delivered(), Lines{});
}

TEST_F(BridgeHostTest, EmitReachesNativeListenersAndPages) {
    std::vector<std::string> heard;
    host.listen("settings-changed", [&](const std::string& payload) { heard.push_back(payload); });
    host.listen("settings-changed", [&](const std::string& payload) {
        heard.push_back("again " + payload);
        // A listener may add listeners while the event goes round; they hear the next one.
        host.listen("settings-changed", [&](const std::string& p) { heard.push_back("new " + p); });
    });
    EXPECT_EQ(invoke("plugin:event|listen", {{"event", "settings-changed"}, {"handler", 4}}),
              ok(4));

    host.emit("settings-changed", {{"a", "ب"}});
    EXPECT_EQ(heard, (std::vector<std::string>{R"({"a":"ب"})", R"(again {"a":"ب"})"}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message["ids"], json::array({4}));

    // A page's emit goes to the native listeners too; its emit_to only to the window named.
    heard.clear();
    EXPECT_EQ(invoke("plugin:event|emit", {{"event", "settings-changed"}, {"payload", 1}}),
              ok(nullptr));
    EXPECT_EQ(heard, (std::vector<std::string>{"1", "again 1", "new 1"}));
    heard.clear();
    EXPECT_EQ(invoke("plugin:event|emit_to",
                     {{"event", "settings-changed"}, {"target", "main"}, {"payload", 1}}),
              ok(nullptr));
    EXPECT_TRUE(heard.empty());
}

TEST_F(BridgeHostTest, AnswersFromLaterOrOtherThreadsGoOnceToTheirCall) {
    std::vector<Responder> pending;
    host.set_command_handler([&](CommandRequest&& request) {
        pending.push_back(request.responder);
        return true;
    });
    std::vector<std::string> answers;
    IncomingCall incoming;
    incoming.window_label = "main";
    incoming.number = 41;
    incoming.origin = std::string(kLocal);
    incoming.url = "vorlu://localhost/index.html";
    incoming.text = R"({"id":2,"cmd":"check_update","key":"5eed"})";
    host.handle_call(std::move(incoming), [&](std::uint64_t call, std::string answer) {
        EXPECT_EQ(call, 41u);
        answers.push_back(std::move(answer));
    });
    EXPECT_TRUE(answers.empty());
    ASSERT_EQ(pending.size(), 1u);
    std::thread([&] { pending[0].reject("offline"); }).join();
    pending[0].resolve(true);
    EXPECT_EQ(answers, std::vector<std::string>{failure_answer(2, "offline")});
}

TEST(BridgeCallBytes, ReadsThePagesBase64) {
    struct Case {
        std::string text;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"", {}},
        {"AAEC", {0, 1, 2}},
        {"/w==", {0xff}},
        {"/+8=", {0xff, 0xef}},
        {"AAECAw==", {0, 1, 2, 3}},
        // What is not Base64 is skipped; an unfinished last group gives nothing.
        {"AA\nE C", {0, 1, 2}},
        {"AAECA", {0, 1, 2}},
        {"AAEC!!", {0, 1, 2}},
        {std::string("AAEC\0AAAA", 9), {0, 1, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_call_bytes(c.text), c.bytes) << c.text;
    }
}

} // namespace
} // namespace vorlu::shell::bridge
