"""The tray icon on a real session bus: its item, its menu of four entries, "open" and "quit"."""

import json
import os
import re
import subprocess
import unittest

from fake_dbus import StatusNotifierWatcher, menu_click, menu_layout
from harness import AppTest, wait_for

TITLE = "Vorlu \u06a9\u0633\u0628\u200c\u0648\u06a9\u0627\u0631"


class TrayTest(AppTest):
    private_bus = True  # the fake watcher owns a well-known name

    def setUp(self):
        super().setUp()
        self.watcher = StatusNotifierWatcher(self.bus_address)
        self.addCleanup(self.watcher.close)

    def tray(self):
        name, path = self.watcher.wait_item()
        bus = self.watcher.bus
        menu_path = bus.get_property(name, path, "org.kde.StatusNotifierItem", "Menu")
        return bus, name, path, menu_path

    def entries(self, bus, name, menu_path):
        out = []
        for item_id, props, _ in menu_layout(bus, name, menu_path):
            if props.get("visible", True) is False:
                continue
            out.append((item_id, props.get("type", "standard"), props.get("label", "")))
        return out

    def click(self, label):
        bus, name, _, menu_path = self.tray()
        item_id = next(i for i, _, text in self.entries(bus, name, menu_path) if text == label)
        menu_click(bus, name, menu_path, item_id)

    def test_item_and_menu(self):
        self.start_app()
        bus, name, path, menu_path = self.tray()
        props = {p: bus.get_property(name, path, "org.kde.StatusNotifierItem", p)
                 for p in ("Id", "Title", "Status")}
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Title"], TITLE, "the title stands in for the tooltip")
        self.assertTrue(props["Id"].endswith("-main"), props)
        self.assert_icon_files(bus.get_property(name, path, "org.kde.StatusNotifierItem", "IconName"),
                               bus.get_property(name, path, "org.kde.StatusNotifierItem",
                                                "IconThemePath"))
        entries = self.entries(bus, name, menu_path)
        self.assertEqual([(t, label) for _, t, label in entries], [
            ("standard", "\u0628\u0627\u0632 \u06a9\u0631\u062f\u0646 Vorlu"),
            ("standard", "\u0635\u0641\u062d\u0647\u0654 \u062f\u0648\u0645"),
            ("separator", ""),
            ("standard", "\u062e\u0631\u0648\u062c \u0627\u0632 Vorlu"),
        ])

    def assert_icon_files(self, icon, folder):
        """The icon is a template: a symbolic image that hosts recolour, under a "-symbolic" name,
        with a full-colour one under the plain name for hosts that ask for regular icons."""
        self.assertTrue(icon.endswith("-symbolic"), icon)
        with open(os.path.join(folder, icon + ".svg"), encoding="utf-8") as f:
            self.assertIn("<svg", f.read())
        regular = os.path.join(folder, icon[:-len("-symbolic")] + ".png")
        saturation = subprocess.run(
            ["convert", regular, "-colorspace", "HSL", "-channel", "G", "-separate", "-format",
             "%[fx:maxima]", "info:"], capture_output=True, text=True, check=True, timeout=20)
        self.assertGreater(float(saturation.stdout), 0.5, "the regular icon is in colour")

    def test_open_shows_a_hidden_main_window(self):
        self.start_app("--hidden")
        self.panel.wait_ready()
        self.assertEqual(self.visible_main_windows(), [])
        self.click("\u0628\u0627\u0632 \u06a9\u0631\u062f\u0646 Vorlu")
        self.wait_main_window()
        self.assert_running()

    def test_quit_ends_with_status_0_and_writes_the_window_state(self):
        self.start_app()
        self.wait_main_window()
        self.panel.wait_ready()
        self.click("\u062e\u0631\u0648\u062c \u0627\u0632 Vorlu")
        self.assertEqual(self.wait_exit(), 0, self.app_output())
        with open(os.path.join(self.config_dir, ".window-state.json"), encoding="utf-8") as f:
            text = f.read()
        state = json.loads(text)
        self.assertEqual(list(state), ["main"])
        self.assertEqual(list(state["main"]), ["width", "height", "x", "y", "prev_x", "prev_y",
                                               "maximized", "visible", "decorated", "fullscreen"])
        self.assertEqual((state["main"]["width"], state["main"]["height"]), (1280, 820))
        self.assertFalse(text.endswith("\n"))
        self.assertTrue(re.match(r'\{\n  "main": \{\n    "width": 1280,\n', text), text)


if __name__ == "__main__":
    unittest.main()
