#include "app/run_app.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/single_instance.h"
#include "config/assets.h"
#include "config/folders.h"
#include "shell/platform.h"
#include "support/log.h"
#include "support/process.h"

namespace vorlu::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// What the program carries compiled in and the shell needs: the boot page.
struct AppContext {
    std::optional<std::string> boot_page;
};

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::_Exit(1);
}

[[noreturn]] void build_failed(const std::string& error) {
    std::fprintf(stderr, "error while building the Vorlu desktop app: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    AppContext context;
    if (pthread_attr_setstacksize(&attr, kContextStackBytes) != 0 ||
        pthread_create(
            &thread, &attr,
            [](void* out) -> void* {
                static_cast<AppContext*>(out)->boot_page = config::app_asset("/index.html");
                return nullptr;
            },
            &context) != 0) {
        fail("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    return context;
}

} // namespace

void run_app(int argc, char** argv) {
    // Before any thread exists: the environment is changed here.
    shell::prepare_platform_process();
    set_process_arguments(argc, argv);

    // A second instance hands its arguments over and ends here with status 0.
    acquire_single_instance(argc, argv);
    process::reap_inherited_children();

    auto log_dir = config::app_log_dir();
    if (!log_dir) {
        build_failed(log_dir.error());
    }
    if (Status s = log::init(*log_dir); !s) {
        build_failed(s.error());
    }

    AppContext context = build_context();
    if (!context.boot_page) {
        build_failed("the boot page asset cannot be read");
    }

    auto built = shell::make_platform_shell(argc, argv);
    if (!built) {
        build_failed(built.error());
    }
    std::unique_ptr<shell::PlatformShell> window_shell = std::move(*built);
    window_shell->set_assets(
        [page = *context.boot_page](const std::string& path) -> std::optional<std::string> {
            if (path == "/index.html") {
                return page;
            }
            return std::nullopt;
        });
    window_shell->set_command_handler(dispatch_command);
    auto config_dir = config::app_config_dir();
    window_shell->load_window_state(config_dir ? std::optional(*config_dir) : std::nullopt);
    shell::install(&window_shell->shell());

    const int code = window_shell->run(setup_app);
    std::fflush(stdout);
    std::fflush(stderr);
    // Threads of the program's own are detached and may still run: end without unwinding.
    std::_Exit(code);
}

} // namespace vorlu::app
