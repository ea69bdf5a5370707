"""The tray icon in a status-notifier host nobody here wrote: xfce4-panel's status tray. The item
registers, the host draws the icon in its own foreground colour on a dark and on a light panel,
shows the title as the tooltip (and follows set_badge), and opens the menu whose items act."""

import os
import subprocess
import unittest

from fake_dbus import BusConnection
from harness import BUILD_DIR, AppTest, wait_for, window_geometry

# Makes the program's first registration with the watcher fail, as it now and then does.
REGISTER_FAULT = os.environ.get("VORLU_TRAY_REGISTER_FAULT", os.path.join(
    BUILD_DIR, "tests", "integration", "tray_register_fault.so"))

# The least contrast the drawn icon must have with the panel behind it (WCAG's minimum for
# graphical objects).
MIN_CONTRAST = 3.0


def relative_luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((relative_luminance(a), relative_luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


class TrayHostTest(AppTest):
    private_bus = True  # xfce4-panel owns org.kde.StatusNotifierWatcher

    def start(self, dark, *args, extra_env=None):
        self.start_tray_host(dark=dark)
        self.start_app(*args, extra_env=extra_env)
        self.host_bus = BusConnection(self.bus_address)
        self.addCleanup(self.host_bus.close)

    def host_items(self):
        return self.host_bus.get_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                          "org.kde.StatusNotifierWatcher",
                                          "RegisteredStatusNotifierItems")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=10)

    def host_windows(self, kind):
        """Geometries of the host's visible windows of _NET_WM_WINDOW_TYPE_`kind`."""
        found = []
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "wrapper-2.0"],
                             env=self.env, capture_output=True, text=True, timeout=10).stdout
        for window in out.split():
            props = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], env=self.env,
                                   capture_output=True, text=True, timeout=10).stdout
            geometry = window_geometry(self.display, int(window))
            if "_NET_WM_WINDOW_TYPE_" + kind in props and geometry is not None:
                found.append(geometry)
        return found

    def panel_strip(self, height=32, width=64):
        """The pixels of the panel's left end, where its only plugin sits: {(x, y): (r, g, b)}."""
        path = self.screenshot("panel.png")
        raw = subprocess.run(["convert", path, "-crop", f"{width}x{height}+0+0", "-depth", "8",
                              "rgb:-"], capture_output=True, check=True, timeout=20).stdout
        return {(i % width, i // width): tuple(raw[3 * i:3 * i + 3])
                for i in range(width * height)}

    def drawn_icon(self):
        """Waits for the host to draw an icon on the panel; returns (panel background colour,
        icon pixels {(x, y): rgb}): the pixels that differ clearly from the background."""
        def icon():
            pixels = self.panel_strip()
            colours = {}
            for rgb in pixels.values():
                colours[rgb] = colours.get(rgb, 0) + 1
            background = max(colours, key=colours.get)
            drawn = {p: rgb for p, rgb in pixels.items()
                     if max(abs(a - b) for a, b in zip(rgb, background)) > 24}
            return (background, drawn) if len(drawn) >= 100 else None
        return wait_for(icon, 20, "the host to draw the tray icon", interval=0.3)

    def assert_icon_contrasts(self):
        background, drawn = self.drawn_icon()
        ink = [p for p, rgb in drawn.items() if contrast(rgb, background) >= MIN_CONTRAST]
        best = max(contrast(rgb, background) for rgb in drawn.values())
        self.assertGreaterEqual(len(ink), 100,
                                f"on a panel of {background} the icon reaches a contrast of "
                                f"{best:.2f}:1 at most ({len(ink)} pixels at {MIN_CONTRAST}:1)")
        return drawn

    def icon_centre(self):
        _, drawn = self.drawn_icon()
        xs = [x for x, _ in drawn]
        ys = [y for _, y in drawn]
        return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2

    def tooltip_width(self, x, y):
        """Points at the icon until the host shows its tooltip; the tooltip's width."""
        self.xdotool("mousemove", "600", "600")
        wait_for(lambda: not self.host_windows("TOOLTIP"), 10, "the tooltip to close")
        self.xdotool("mousemove", str(x), str(y))
        return wait_for(lambda: self.host_windows("TOOLTIP"), 10, "the host's tooltip")[0][2]

    def choose(self, keys, x, y):
        """Opens the tray menu with a left click on the icon and chooses an item by keyboard."""
        self.xdotool("mousemove", str(x), str(y), "click", "1")
        wait_for(lambda: self.host_windows("POPUP_MENU"), 10, "the host's tray menu")
        self.xdotool("key", *keys, "Return")

    def test_dark_panel_item_icon_tooltip_and_menu(self):
        self.start(True, "--hidden")
        items = wait_for(self.host_items, 20, "the item registered with the host")
        self.assertEqual(len(items), 1, items)
        self.assert_icon_contrasts()
        x, y = self.icon_centre()

        self.panel.wait_ready()
        bare = self.tooltip_width(x, y)
        self.panel.invoke("set_badge", {"count": 12})
        self.assertGreater(self.tooltip_width(x, y), bare + 40,
                           "the host's tooltip follows the title that set_badge writes")
        self.panel.invoke("set_badge", {"count": 0})
        self.assertEqual(self.tooltip_width(x, y), bare)

        self.assertEqual(self.visible_main_windows(), [])
        self.choose(["Down"], x, y)  # the first item: "open"
        self.wait_main_window()
        self.choose(["Up"], x, y)  # the last item: "quit"
        self.assertEqual(self.wait_exit(), 0, self.app_output())
        wait_for(lambda: not self.host_items(), 10, "the item to leave the host")

    def test_item_made_again_after_a_failed_registration(self):
        self.start(True, "--hidden", extra_env={"LD_PRELOAD": REGISTER_FAULT})
        items = wait_for(self.host_items, 20, "the item registered with the host")
        self.assertEqual(len(items), 1, items)
        self.assertIn("registering it again", self.app_output())
        x, y = self.icon_centre()
        self.choose(["Down"], x, y)  # "open", through the menu of the indicator made anew
        self.wait_main_window()

    def test_light_panel_icon(self):
        self.start(False, "--hidden")
        self.assert_icon_contrasts()


if __name__ == "__main__":
    unittest.main()
