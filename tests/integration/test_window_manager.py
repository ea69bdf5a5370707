"""The program under the window managers a shop's desktop runs (openbox with its default settings,
which animate (de)iconifying a window, and xfwm4), on an X server with two monitors side by side
(DUMMY0 at 0,0, the primary, and DUMMY1 at 1280,0): where the main window comes back after a close
to the tray, a minimise and a quit from the tray, maximised or not, and a second screen that leaves
the keyboard focus where the cashier had it."""

import concurrent.futures
import json
import os
import subprocess
import unittest

from fake_dbus import TrayUser
from gi.repository import GLib
from harness import (AppTest, frame_extents, frame_geometry, frame_window, send_close_request,
                     wait_for, window_geometry, window_states, window_viewable, wmctrl)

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

    def move(self, window, x, y, size=(-1, -1)):
        """Moves the main window's frame to (x, y) (and sizes the window to `size`) as a pager
        does; returns its frame geometry."""
        wmctrl(self.display, "-i", "-r", str(window), "-e", f"0,{x},{y},{size[0]},{size[1]}")
        return self.wait_frame(window, lambda g: g[:2] == (x, y) and
                               (size[0] < 0 or g[2:] == size), f"the frame at {x},{y} {size}")

    def minimise(self, window):
        """Minimises the main window and waits until the window manager has taken its frame off
        the screen (openbox first animates it)."""
        frame = frame_window(self.display, window)
        subprocess.run(["xdotool", "windowminimize", str(window)], env=self.env, check=True,
                       timeout=10)
        wait_for(lambda: "HIDDEN" in window_states(self.display, window) and
                 not window_viewable(self.display, frame), 10, "the main window minimised")

    def wait_shown_at(self, geometry):
        """Waits for the main window to be on the screen with its frame at `geometry`; opens it
        from the tray whenever it is not (a close or a minimise may still be on its way)."""
        def shown_at():
            windows = self.visible_main_windows()
            if not windows:
                self.tray.click(OPEN)
                return None
            if "HIDDEN" in window_states(self.display, windows[0]):
                self.tray.click(OPEN)
                return None
            return frame_geometry(self.display, windows[0]) == geometry
        try:
            wait_for(shown_at, 10, f"the main window shown at {geometry}", interval=0.2)
        except AssertionError as e:
            windows = self.visible_main_windows()
            raise AssertionError(f"{e}; the frame is "
                                 f"{windows and frame_geometry(self.display, windows[0])}")

    def quit_from_tray(self):
        """Quit in the tray menu; returns the window-state entry of the main window."""
        try:
            self.tray.click(QUIT)
        except GLib.Error as e:
            # The program may end before its answer to the click that ends it is sent.
            if "org.freedesktop.DBus.Error.NoReply" not in str(e):
                raise
        self.assertEqual(self.wait_exit(), 0, self.app_output())
        with open(os.path.join(self.config_dir, ".window-state.json"), encoding="utf-8") as f:
            return json.load(f)["main"]

    def close_to_tray_and_quit(self, window):
        """The window manager's close button (the window hides), then quit in the tray menu;
        returns the window-state entry of the main window."""
        send_close_request(self.display, window)
        self.wait_main_window(visible=False)
        self.assert_running()
        return self.quit_from_tray()

    def restart(self):
        self.stop_app()
        self.tray.watcher.forget_items()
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

    def test_a_minimised_window_opened_from_the_tray_keeps_its_place(self):
        # openbox animates a minimise and a restore by moving and shrinking the frame between the
        # window's place and a box far below it; none of those frames is a place of the window.
        self.start()
        window = self.managed_main_window()
        first = self.wait_frame(window, lambda g: True, "the main window's frame")
        moved = self.move(window, 200, 150, (1000, 700))
        self.minimise(window)
        self.tray.click(OPEN)
        self.wait_shown_at(moved)
        state = self.quit_from_tray()
        self.assertEqual((state["x"], state["y"], state["width"], state["height"]), moved, state)
        self.assertEqual((state["prev_x"], state["prev_y"]), first[:2], state)

        # Maximised, minimised, opened and quit at once, while the window manager may still be
        # restoring it: the normal place stays the one before the maximise.
        window = self.restart()
        self.wait_frame(window, lambda g: g == moved, f"the main window back at {moved}")
        wmctrl(self.display, "-i", "-r", str(window), "-b", "add,maximized_vert,maximized_horz")
        wait_for(lambda: MAXIMIZED <= window_states(self.display, window), 10, "maximised")
        maximised = self.wait_frame(window, lambda g: g[2:] != moved[2:], "the maximised size")
        self.minimise(window)
        self.tray.click(OPEN)
        state = self.quit_from_tray()
        self.assertTrue(state["maximized"], state)
        self.assertEqual((state["x"], state["y"]), maximised[:2], state)
        self.assertEqual((state["prev_x"], state["prev_y"]), moved[:2], state)
        self.assertEqual((state["width"], state["height"]), moved[2:], state)

    def test_a_window_shown_again_comes_back_where_it_was(self):
        # A first start: the window was centred when it was first shown.
        self.start()
        window = self.managed_main_window()
        first = self.wait_frame(window, lambda g: True, "the main window's frame")
        moved = self.move(window, 200, 150, (1000, 700))
        send_close_request(self.display, window)
        self.wait_main_window(visible=False)
        self.tray.click(OPEN)
        self.wait_shown_at(moved)

        # A burst of closes, minimises and opens from the tray, the opens running alongside.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            opens = []
            for _ in range(20):
                subprocess.run(["wmctrl", "-i", "-c", str(window)], env=self.env, timeout=10)
                subprocess.run(["xdotool", "windowminimize", str(window)], env=self.env,
                               timeout=10)
                opens.append(pool.submit(self.tray.click, OPEN))
            for done in opens:
                done.result()
        self.wait_shown_at(moved)
        state = self.quit_from_tray()
        self.assertEqual((state["x"], state["y"], state["width"], state["height"]), moved, state)
        self.assertEqual((state["prev_x"], state["prev_y"]), first[:2], state)

    # --- the second screen -------------------------------------------------------------------
    def focused_window(self):
        out = subprocess.run(["xdotool", "getwindowfocus"], env=self.env, capture_output=True,
                             text=True, timeout=10)
        return int(out.stdout) if out.returncode == 0 else None

    def test_the_second_screen_is_full_screen_and_leaves_the_focus_alone(self):
        self.start("--hidden")
        self.tray.click(OPEN)
        main = self.managed_main_window()
        # The user's click on the window, where a busy window manager held back the focus that
        # the tray's "open" asked for: what follows needs the focus where the cashier types.
        wmctrl(self.display, "-i", "-a", str(main))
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
