"""The program under the window managers a shop's desktop runs (openbox, xfwm4), on an X server
with two monitors side by side (DUMMY0 at 0,0, the primary, and DUMMY1 at 1280,0): where the main
window comes back after a close to the tray and a quit from it, maximised or not, and a second
screen that leaves the keyboard focus where the cashier had it."""

import json
import os
import subprocess
import unittest

from fake_dbus import TrayUser
from harness import (AppTest, frame_extents, frame_geometry, send_close_request, wait_for,
                     window_geometry, window_states, wmctrl)

OPEN = "\u0628\u0627\u0632 \u06a9\u0631\u062f\u0646 Vorlu"
QUIT = "\u062e\u0631\u0648\u062c \u0627\u0632 Vorlu"
PRIMARY = (0, 0, 1280, 1024)
OTHER = (1280, 0, 1280, 1024)
MAXIMIZED = {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}


class WindowManagerTests:
    """The tests, run under the window manager `window_manager` of each subclass below."""

    window_manager = None
    private_bus = True  # the fake tray watcher owns a well-known name

    def setUp(self):
        super().setUp()
        self.tray = TrayUser(self.bus_address)
        self.addCleanup(self.tray.close)
        self.starts = 0

    # --- helpers -----------------------------------------------------------------------------
    def start(self, *args):
        if self.display is None:
            self.start_desktop(self.window_manager, monitors=2)
        self.start_app(*args, monitors=2)
        self.starts += 1
        self.panel.wait_ready(count=self.starts)

    def managed_main_window(self):
        """The main window once the window manager has framed it."""
        window = self.wait_main_window()
        wait_for(lambda: frame_extents(self.display, window), 10, "the main window's frame")
        return window

    def wait_frame(self, window, predicate, what):
        try:
            return wait_for(lambda: (lambda g: g if g and predicate(g) else None)(
                frame_geometry(self.display, window)), 10, what)
        except AssertionError as e:
            raise AssertionError(f"{e}; the frame is {frame_geometry(self.display, window)}")

    def move(self, window, x, y):
        """Moves the main window's frame to (x, y) as a pager does; returns its frame geometry."""
        wmctrl(self.display, "-i", "-r", str(window), "-e", f"0,{x},{y},-1,-1")
        return self.wait_frame(window, lambda g: g[:2] == (x, y), f"the frame at {x},{y}")

    def close_to_tray_and_quit(self, window):
        """The window manager's close button (the window hides), then quit in the tray menu;
        returns the window-state entry of the main window."""
        send_close_request(self.display, window)
        self.wait_main_window(visible=False)
        self.assert_running()
        self.tray.click(QUIT)
        self.assertEqual(self.wait_exit(), 0, self.app_output())
        with open(os.path.join(self.config_dir, ".window-state.json"), encoding="utf-8") as f:
            return json.load(f)["main"]

    def restart(self):
        self.stop_app()
        self.start()
        return self.managed_main_window()

    # --- the main window's state -------------------------------------------------------------
    def test_a_moved_window_closed_to_the_tray_comes_back_where_it_was_left(self):
        self.start()
        window = self.managed_main_window()
        first = self.wait_frame(window, lambda g: True, "the main window's frame")
        moved = self.move(window, 1280, 100)

        state = self.close_to_tray_and_quit(window)
        self.assertEqual((state["x"], state["y"]), (1280, 100), state)
        self.assertEqual((state["prev_x"], state["prev_y"]), first[:2], state)
        self.assertEqual((state["width"], state["height"]), moved[2:], state)
        self.assertFalse(state["maximized"], state)

        window = self.restart()
        self.wait_frame(window, lambda g: g == moved, f"the main window where it was left {moved}")

    def test_a_maximised_window_closed_to_the_tray_comes_back_maximised(self):
        self.start()
        window = self.managed_main_window()
        normal = self.move(window, 1280, 100)
        wmctrl(self.display, "-i", "-r", str(window), "-b", "add,maximized_vert,maximized_horz")
        wait_for(lambda: MAXIMIZED <= window_states(self.display, window), 10, "maximised")
        maximised = self.wait_frame(window, lambda g: g[2:] != normal[2:], "the maximised size")

        state = self.close_to_tray_and_quit(window)
        self.assertTrue(state["maximized"], state)
        self.assertEqual((state["width"], state["height"]), normal[2:], state)
        self.assertEqual((state["prev_x"], state["prev_y"]), normal[:2], state)
        self.assertEqual((state["x"], state["y"]), maximised[:2], state)

        window = self.restart()
        wait_for(lambda: MAXIMIZED <= window_states(self.display, window), 10,
                 "the main window maximised again")
        wmctrl(self.display, "-i", "-r", str(window), "-b",
               "remove,maximized_vert,maximized_horz")
        self.wait_frame(window, lambda g: g == normal, f"the normal geometry {normal}")

    # --- the second screen -------------------------------------------------------------------
    def focused_window(self):
        out = subprocess.run(["xdotool", "getwindowfocus"], env=self.env, capture_output=True,
                             text=True, timeout=10)
        return int(out.stdout) if out.returncode == 0 else None

    def test_the_second_screen_is_full_screen_and_leaves_the_focus_alone(self):
        self.start("--hidden")
        self.tray.click(OPEN)
        main = self.managed_main_window()
        wait_for(lambda: self.focused_window() == main, 10, "the main window's focus")
        # Create, then move twice: full screen on the chosen monitor each time, and the
        # keyboard focus stays with the main window.
        for monitor, where in ((None, OTHER), ("DUMMY0@0,0", PRIMARY), ("DUMMY1@1280,0", OTHER)):
            self.assertIsNone(self.panel.invoke("open_display", {"monitor": monitor}))
            display = self.wait_display_window(where)
            wait_for(lambda: "FULLSCREEN" in window_states(self.display, display), 10,
                     "the second screen full screen")
            self.assertEqual(window_geometry(self.display, display), where)
            self.assertEqual(self.focused_window(), main,
                             f"the second screen took the focus on {monitor}")


class OpenboxTest(WindowManagerTests, AppTest):
    window_manager = "openbox"


class Xfwm4Test(WindowManagerTests, AppTest):
    window_manager = "xfwm4"


if __name__ == "__main__":
    unittest.main()
