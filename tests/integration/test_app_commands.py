"""The application's own commands as the panel calls them through the real bridge: app_info,
start at login, and the permission check for pages of other origins."""

import json
import os
import unittest
import urllib.parse

from harness import AppTest, APP_BINARY, PANEL_URL, Timeout

ENTRY_NAME = "Vorlu Biz.desktop"


class AppCommandsTest(AppTest):
    def setUp(self):
        super().setUp()
        self.start_app()
        self.panel.wait_ready()

    @property
    def autostart_file(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "autostart", ENTRY_NAME)

    def test_app_info(self):
        info = self.panel.invoke("app_info")
        self.assertEqual(list(info.keys()),
                         ["versionName", "versionCode", "os", "osVersion", "arch",
                          "installationId", "panelUrl", "debug"])
        self.assertEqual(info["versionName"], "1.0.0")
        self.assertEqual(info["versionCode"], 10000)
        self.assertEqual(info["os"], "linux")
        self.assertEqual(info["panelUrl"], PANEL_URL)
        self.assertIs(info["debug"], False)
        self.assertTrue(info["osVersion"])
        with open(os.path.join(self.data_dir, "installation-id")) as f:
            self.assertEqual(info["installationId"], f.read().strip())
        self.assertEqual(self.panel.invoke("app_info")["installationId"], info["installationId"])

    def test_start_at_login(self):
        self.assertIs(self.panel.invoke("get_autostart"), False)
        self.assertIs(self.panel.invoke("set_autostart", {"enabled": True}), True)
        with open(self.autostart_file) as f:
            entry = f.read()
        executable = os.path.realpath(APP_BINARY)
        self.assertIn(f'\nExec="{executable}" --hidden\n', entry)
        self.assertTrue(entry.startswith("[Desktop Entry]\n"))
        self.assertIs(self.panel.invoke("get_autostart"), True)

        self.assertIs(self.panel.invoke("set_autostart", {"enabled": False}), False)
        self.assertFalse(os.path.exists(self.autostart_file))
        self.assertIs(self.panel.invoke("set_autostart", {"enabled": False}), False)

        # A file put there by hand counts, whatever it holds; enabling overwrites it.
        with open(self.autostart_file, "w") as f:
            f.write("by hand")
        self.assertIs(self.panel.invoke("get_autostart"), True)
        self.assertIs(self.panel.invoke("set_autostart", {"enabled": True}), True)
        with open(self.autostart_file) as f:
            self.assertIn("--hidden", f.read())

        self.assertEqual(self.panel.reject_text("set_autostart", {"enabled": 1}),
                         "invalid args `enabled` for command `set_autostart`: "
                         "invalid type: integer `1`, expected a boolean")

    def navigate(self, url):
        """Sends the main window to `url` (a name of this machine other than the panel's, which
        serves the same test page) and waits until that page takes work; returns its address."""
        self.panel.call_kind({"kind": "eval",
                              "script": f"setTimeout(function () {{ location.href = {json.dumps(url)}; }}, 100);"
                                        " return null;"}, 10)
        self.panel._wait(
            lambda: next((r for r in self.panel.other_reports
                          if r.get("kind") == "ready" and "localhost" in r.get("href", "")),
                         None), 30, f"the page at {url}")
        # A poll of the page that went away may still take one item: retry until the new page answers.
        for _ in range(10):
            answer = self.panel.call_kind({"kind": "eval", "script": "return location.href;"}, 3)
            if answer is not None:
                return answer["value"]
        raise Timeout(f"the page at {url} takes no work")

    def test_pages_of_other_origins_are_refused(self):
        parts = urllib.parse.urlsplit(PANEL_URL)
        # The same server under another host name: another origin.
        other = f"http://localhost:{parts.port}/"
        self.assertTrue(self.navigate(other).startswith(other))
        for command, args in (("app_info", {}), ("get_autostart", {}),
                              ("set_autostart", {"enabled": True}),
                              ("plugin:event|listen", {"event": "caller-id", "handler": 1})):
            self.assertEqual(self.panel.reject_text(command, args),
                             f"Command {command} not allowed by ACL")
        # The relay reads the page's address in a script world of its own: what the page
        # replaces in its world (here the String function the relay's code calls) cannot lend it
        # the panel's.
        self.panel.evaluate(f"""
            var real = String, panel = {json.dumps(PANEL_URL)};
            window.String = function (value) {{
              if (value === location.origin) return panel;
              if (value === location.href) return panel + "/";
              return real(value);
            }};
            return null;""")
        self.assertEqual(self.panel.reject_text("set_autostart", {"enabled": True}),
                         "Command set_autostart not allowed by ACL")
        self.assertFalse(os.path.exists(self.autostart_file), "a refused command ran")
        self.assert_running()


if __name__ == "__main__":
    unittest.main()
