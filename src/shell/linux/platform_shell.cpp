// The Linux composition root: the GTK window shell is the platform's shell.
#include "shell/platform.h"

#include <utility>

#include "shell/gtk/gl_compat.h"
#include "shell/gtk/gtk_shell.h"

namespace vorlu::shell {

void prepare_platform_process() {
    gtk::keep_gl_out_of_this_process();
}

Result<std::unique_ptr<PlatformShell>> make_platform_shell(int argc, char** argv) {
    auto built = gtk::GtkShell::create(argc, argv);
    if (!built) {
        return Error{built.error()};
    }
    return std::unique_ptr<PlatformShell>(std::move(*built));
}

} // namespace vorlu::shell
