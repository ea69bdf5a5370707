// WebKitGTK 2.50 opens an EGL display in the program's own process although every page here is
// drawn without the GPU (hardware acceleration policy "never") and reaches the window as a
// shared-memory image, and GDK opens GLX to choose its visuals. With Mesa each loads the GL
// driver and LLVM: some 20 MiB of the program's memory and 100 ms or more of every start, for
// nothing. The web processes still draw through EGL and keep it.
// Remove when WebKitGTK no longer opens EGL in the UI process under the policy "never".
#pragma once

namespace vorlu::shell::gtk {

// Main thread, at the start of the program before any other thread exists. On an X11 session,
// and unless the user has chosen GL settings of their own, keeps GDK and EGL from loading a GL
// driver in this process.
void keep_gl_out_of_this_process();

// Main thread, once the web context exists and before the web engine starts its helper
// processes: they are started with the environment as it was.
void give_gl_back_to_helpers();

} // namespace vorlu::shell::gtk
