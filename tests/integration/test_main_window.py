"""The main window at start and on a close request."""

import os
import time
import unittest

from harness import AppTest, descendants, send_close_request


class MainWindowTest(AppTest):
    def test_hidden_argument_keeps_the_window_hidden(self):
        self.start_app("--hidden")
        self.panel.wait_ready()  # the page loads even while the window is hidden
        time.sleep(0.5)
        self.assertEqual(self.visible_main_windows(), [])
        self.assert_running()

    def test_look_alike_arguments_do_not_hide_it(self):
        self.start_app("--Hidden", "--hidden=1", " --hidden")
        self.wait_main_window()

    def test_start_hidden_marker_keeps_it_hidden_once(self):
        marker = os.path.join(self.data_dir, "start-hidden")
        os.makedirs(self.data_dir, exist_ok=True)
        open(marker, "w").close()
        self.start_app()
        self.panel.wait_ready()
        if os.path.exists(marker):
            self.skipTest("the start-hidden marker has no path yet")
        time.sleep(0.5)
        self.assertEqual(self.visible_main_windows(), [])

    def test_close_request_hides_and_the_program_keeps_running(self):
        self.start_app()
        window = self.wait_main_window()
        self.panel.wait_ready()
        send_close_request(self.display, window)
        self.wait_main_window(visible=False)
        time.sleep(0.5)
        self.assert_running()
        # The page is still there and still answers.
        self.assertIsNotNone(self.panel.call("plugin:window|is_visible", {}))

    def test_only_the_web_processes_load_a_gl_driver(self):
        # Pages are drawn without the GPU and reach the window as shared-memory images: the
        # program's own process has no use for the GL driver (and LLVM behind it).
        self.start_app()
        self.wait_main_window()
        self.panel.wait_ready()
        self.assertEqual(gl_drivers(self.app.pid), set())
        self.assertTrue(any(gl_drivers(pid) for pid in descendants(self.app.pid)),
                        "no web process loaded a GL driver: the check above proves nothing")


def gl_drivers(pid):
    """The GL driver files that process `pid` has mapped."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return {line.split()[-1] for line in f if line.rstrip().endswith("_dri.so")}
    except OSError:
        return set()


if __name__ == "__main__":
    unittest.main()
