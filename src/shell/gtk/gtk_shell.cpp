// The shell core: start-up, the event loop with its exit and restart, work carried to the main
// thread, and events. Windows, web views and the tray have files of their own.
#include "shell/gtk/gtk_shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge_calls.h"
#include "shell/bridge_host.h"
#include "shell/bridge_page.h"
#include "shell/gtk/bridge_frames.h"
#include "shell/gtk/bridge_names.h"
#include "shell/gtk/gl_compat.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "support/log.h"
#include "support/os/executable.h"

namespace vorlu::shell::gtk {
namespace {

// The refusal texts of the bridge name the most a frame may be.
static_assert(bridge::kMaxFrameBytes == bridge::kMaxMessageBytes);

// The exit code with which a restart asks the event loop to end.
constexpr int kRestartExitCode = 2147483647;

// Marks every descriptor from `first` on close-on-exec.
void close_on_exec_from(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // Kernels before 5.11: one by one.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::sscanf(name.c_str(), "%d", &fd) == 1 && fd >= first) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags != -1) {
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
}

} // namespace

GtkShell::Impl* g_impl = nullptr;

// Runs `fn` on the main loop and waits for it.
void invoke_and_wait(const std::function<void()>& fn) {
    struct Job {
        const std::function<void()>* fn;
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    } job{&fn, {}, {}, false};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            (*j->fn)();
            {
                std::lock_guard lock(j->mutex);
                j->done = true;
            }
            j->done_cv.notify_one();
            return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(job.mutex);
    job.done_cv.wait(lock, [&] { return job.done; });
}

// Posts `fn` to the main loop without waiting.
void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ------------------------------------------------------------------------------------------
// Construction and the event loop

namespace {

// The folder that holds the bridge's web-process part: web-extensions beside the executable (the
// build tree, an installed bundle), else lib/vorlu-biz/web-extensions beside its bin folder.
std::optional<std::string> bridge_extension_folder(const std::string& executable) {
    const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
    for (const std::filesystem::path& candidate :
         {folder / program_files::kBridgeExtensionFolder,
          folder / ".." / "lib" / "vorlu-biz" / program_files::kBridgeExtensionFolder}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate / kBridgeExtensionFile, ec)) {
            return std::filesystem::weakly_canonical(candidate, ec).string();
        }
    }
    return std::nullopt;
}

} // namespace

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {}

GtkShell::~GtkShell() = default;

Result<std::unique_ptr<GtkShell>> GtkShell::create(int argc, char** argv) {
    std::unique_ptr<GtkShell> shell(new GtkShell());
    Impl& impl = *shell->impl_;
    impl.main_thread = std::this_thread::get_id();
    g_impl = &impl;
    for (int i = 0; i < argc; ++i) {
        impl.argv.emplace_back(argv[i]);
    }
    if (auto executable = os::executable_path()) {
        impl.executable = executable->string();
    } else if (argc > 0) {
        impl.executable = argv[0];
    }
    if (!gtk_init_check(&argc, &argv)) {
        return make_error("cannot open the display");
    }
    impl.key = bridge::make_bridge_key();
    impl.page_script = bridge::page_script(impl.key);
    impl.bridge = std::make_unique<bridge::BridgeHost>(
        *shell, impl.key, bridge::kAppOrigin, bridge::kMaxAnswerTextBytes,
        [&impl](std::string_view label, std::uint64_t page, std::uint64_t document,
                std::string text) {
            impl.send_to_page(
                label, page,
                bridge::encode_frame(bridge::encode_answer(
                    {bridge::kEventFrame, bridge::encode_event({document, std::move(text)})})));
        });

    impl.web_context = webkit_web_context_new();
    // The panel is remote content: its web processes run in the sandbox.
    webkit_web_context_set_sandbox_enabled(impl.web_context, TRUE);
    // The bridge's web-process part. WebKit mounts its folder into the sandbox.
    if (auto folder = bridge_extension_folder(impl.executable)) {
        webkit_web_context_set_web_extensions_directory(impl.web_context, folder->c_str());
    } else {
        log::error(kShellTarget, fmt::format("{} was not found beside {}: pages get no answers",
                                             kBridgeExtensionFile, impl.executable));
    }
    webkit_web_context_register_uri_scheme(impl.web_context, bridge::kAppScheme, serve_app_page,
                                           &impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, bridge::kAppScheme);
    give_gl_back_to_helpers();
    return shell;
}

void GtkShell::set_command_handler(CommandHandler handler) {
    impl_->bridge->set_command_handler(std::move(handler));
}

void GtkShell::set_assets(AssetLookup lookup) {
    impl_->assets = std::move(lookup);
}

void GtkShell::load_window_state(std::optional<std::filesystem::path> folder) {
    impl_->records.load(std::move(folder));
}

int GtkShell::run(std::function<Status()> setup) {
    auto* step = new std::function<Status()>(std::move(setup));
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* fn = static_cast<std::function<Status()>*>(data);
            Status status = (*fn)();
            if (!status) {
                std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
            return G_SOURCE_REMOVE;
        },
        step, [](gpointer data) { delete static_cast<std::function<Status()>*>(data); });
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;

    // The final exit: remember the windows, then close them and the tray icons.
    impl_->close_all();
    if (impl_->restart_pending) {
        impl_->relaunch();
    }
    return impl_->exit_code;
}

void GtkShell::Impl::close_all() {
    save_state();
    for (auto& [label, w] : windows) {
        g_signal_handlers_disconnect_by_data(w->widget, w.get());
        g_signal_handlers_disconnect_by_data(w->view, w.get());
        g_signal_handlers_disconnect_by_data(w->content, w.get());
        gtk_widget_destroy(w->widget);
    }
    windows.clear();
    {
        std::lock_guard lock(labels_mutex);
        labels.clear();
    }
    for (auto& [id, tray] : trays) {
        stop_watching_tray_registration(*tray);
        if (tray->indicator != nullptr) {
            g_object_unref(tray->indicator);
        }
    }
    trays.clear();
}

void GtkShell::Impl::relaunch() {
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    // The new program starts with the standard descriptors only. Not every library opens its
    // files close-on-exec (the web engine's memory monitor, random-number devices); without this
    // every update restart would hand them on, and a socket to an old helper process with them.
    close_on_exec_from(3);
    ::execv(executable.c_str(), args.data());
    log::error(kShellTarget, fmt::format("failed to restart app: {}", g_strerror(errno)));
    log::close();
    std::_Exit(0);
}

void GtkShell::run_on_main(const std::function<void()>& fn) {
    if (impl_->on_main()) {
        fn();
        return;
    }
    invoke_and_wait(fn);
}

void GtkShell::exit(int code) {
    post_to_main([impl = impl_.get(), code] {
        impl->exit_code = code;
        if (impl->loop_running) {
            gtk_main_quit();
        }
    });
}

void GtkShell::restart() {
    if (impl_->on_main()) {
        impl_->close_all();
        impl_->relaunch();
    }
    // Off the main thread: the event loop ends as for an exit (the windows close and the window
    // state is written) and then relaunches; this thread waits for that and never goes on.
    impl_->restart_pending = true;
    exit(kRestartExitCode);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(24 * 365));
    }
}

// ------------------------------------------------------------------------------------------
// Events

Status GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
    std::string name(event);
    run_on_main([&] { impl_->bridge->emit(name, payload); });
    return {};
}

void GtkShell::listen(std::string event, std::function<void(const std::string&)> cb) {
    run_on_main([&] { impl_->bridge->listen(std::move(event), std::move(cb)); });
}

} // namespace vorlu::shell::gtk
