// The Linux composition root: the GTK window shell is the platform's shell.
#include "shell/platform.h"

#include <utility>

#include "shell/gtk/gl_compat.h"
#include "shell/gtk/gtk_shell.h"

namespace vorlu::shell {
namespace {

class LinuxShell final : public PlatformShell {
public:
    explicit LinuxShell(std::unique_ptr<gtk::GtkShell> shell) : shell_(std::move(shell)) {}

    Shell& shell() override { return *shell_; }
    void set_command_handler(CommandHandler handler) override {
        shell_->set_command_handler(std::move(handler));
    }
    void set_assets(AssetLookup lookup) override { shell_->set_assets(std::move(lookup)); }
    void load_window_state(std::optional<std::filesystem::path> folder) override {
        shell_->load_window_state(std::move(folder));
    }
    int run(std::function<Status()> setup) override { return shell_->run(std::move(setup)); }

private:
    std::unique_ptr<gtk::GtkShell> shell_;
};

} // namespace

void prepare_platform_process() {
    gtk::keep_gl_out_of_this_process();
}

Result<std::unique_ptr<PlatformShell>> make_platform_shell(int argc, char** argv) {
    auto built = gtk::GtkShell::create(argc, argv);
    if (!built) {
        return Error{built.error()};
    }
    return std::unique_ptr<PlatformShell>(std::make_unique<LinuxShell>(std::move(*built)));
}

} // namespace vorlu::shell
