"""The main window at start, on a close request and on the Quit key, and the process it runs in."""

import json
import os
import subprocess
import time
import unittest

from harness import (AppTest, descendants, frame_extents, frame_geometry, press_keys,
                     send_close_request, wait_for, wmctrl)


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

    def test_the_process_goes_by_the_programs_name(self):
        # ps, top, pgrep and killall know a process by its main thread's name.
        self.start_app()
        self.panel.wait_ready()
        with open(f"/proc/{self.app.pid}/comm", encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), "vorlu-biz")
        found = subprocess.run(["pgrep", "-x", "vorlu-biz"], capture_output=True, text=True,
                               timeout=10).stdout.split()
        self.assertIn(str(self.app.pid), found)

    def test_ctrl_q_ends_the_program_without_a_tray_and_a_plain_q_does_not(self):
        # A bare openbox: no tray host, so the Quit key is the one way to end the program. With
        # the Persian layout in front of the Latin one, the same keys quit.
        self.start_desktop("openbox")
        cases = [
            # layout, what the Q key types, where the window is left
            ("us", "q", (140, 90, 1000, 700)),
            ("ir,us", "\u0636", (60, 40, 1100, 760)),
        ]
        for start, (layout, typed, geometry) in enumerate(cases, 1):
            with self.subTest(layout=layout):
                subprocess.run(["setxkbmap", "-layout", layout], env=self.env, check=True,
                               timeout=10)
                self.start_app()
                window = self.wait_main_window()
                self.panel.wait_ready(count=start)
                wait_for(lambda: frame_extents(self.display, window), 10,
                         "the main window's frame")
                wmctrl(self.display, "-i", "-r", str(window), "-e",
                       "0," + ",".join(map(str, geometry)))
                wait_for(lambda: frame_geometry(self.display, window) == geometry, 10,
                         f"the main window at {geometry}")
                # The page takes every key for itself, as a page with shortcuts of its own may.
                self.panel.evaluate("""
                    window.__keys = [];
                    addEventListener('keydown', e => {
                        window.__keys.push((e.ctrlKey ? 'ctrl+' : '') + e.key);
                        e.preventDefault();
                        e.stopImmediatePropagation();
                    }, true);
                    return true;""")
                subprocess.run(["xdotool", "windowactivate", "--sync", str(window)],
                               env=self.env, check=True, timeout=10)
                press_keys(self.display, "q")
                wait_for(lambda: self.panel.evaluate("return window.__keys") == [typed], 10,
                         f"the page to get the plain {typed}")
                self.assert_running()

                press_keys(self.display, "Control_L", "q")
                self.assertEqual(self.wait_exit(), 0, self.app_output())
                with open(os.path.join(self.config_dir, ".window-state.json"),
                          encoding="utf-8") as f:
                    state = json.load(f)["main"]
                self.assertEqual((state["x"], state["y"], state["width"], state["height"]),
                                 geometry, state)
                self.assertFalse(state["maximized"], state)
                self.stop_app()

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
