"""Links of the vorlu-biz scheme end to end: the desktop entry installed as README says, made the
default handler, and xdg-open reaching the running program through a second launch."""

import os
import re
import subprocess
import unittest

from harness import BUILD_DIR, AppTest, wait_for

SCHEME_TYPE = "x-scheme-handler/vorlu-biz"


class LinksTest(AppTest):
    def setUp(self):
        super().setUp()
        # The per-user install of README: the prefix ~/.local, its bin folder on PATH.
        self.prefix = os.path.join(self.home, ".local")
        done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", self.prefix],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        self.entry = os.path.join(self.applications, "vorlu-biz.desktop")
        self.assertTrue(os.path.isfile(self.entry), "the desktop entry was not installed")
        # Only this HOME's folders count: no system entry and no system default can interfere.
        empty = os.path.join(self.home, "empty")
        os.makedirs(empty)
        self.xdg_env = dict(self.env, XDG_DATA_DIRS=empty, XDG_CONFIG_DIRS=empty,
                            PATH=os.path.join(self.prefix, "bin") + ":" + os.environ["PATH"],
                            BROWSER="/bin/false")
        for key in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                    "GNOME_DESKTOP_SESSION_ID"):
            self.xdg_env.pop(key, None)
        self.run_tool(["update-desktop-database", self.applications])
        self.run_tool(["xdg-mime", "default", "vorlu-biz.desktop", SCHEME_TYPE])
        self.assertEqual(self.run_tool(["xdg-mime", "query", "default", SCHEME_TYPE]).strip(),
                         "vorlu-biz.desktop")

    def run_tool(self, args):
        env = dict(self.xdg_env)
        if self.display:
            env["DISPLAY"] = self.display
        done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, f"{args}: {done.stdout}{done.stderr}")
        return done.stdout

    def entry_key(self, key):
        with open(self.entry, encoding="utf-8") as f:
            match = re.search(rf"^{key}=(.*)$", f.read(), re.M)
        return match and match.group(1)

    def start_hidden_with_listeners(self):
        self.start_app("--hidden")
        self.panel.wait_ready()
        self.panel.listen("caller-id")
        self.panel.listen("deep-link")
        self.assertEqual(self.visible_main_windows(), [])

    def focused_window(self):
        out = subprocess.run(["xdotool", "getwindowfocus"], env=self.env, capture_output=True,
                             text=True, timeout=10)
        return int(out.stdout.strip() or 0)

    def test_call_link_through_xdg_open_becomes_a_caller_id_event(self):
        self.start_hidden_with_listeners()
        self.run_tool(["xdg-open", "vorlu-biz://call?phone=09123456789"])
        event = self.panel.wait_event("caller-id")[0]
        self.assertEqual(event["payload"], {"number": "09123456789", "source": "link"})
        self.wait_main_window()  # bringToFront is set by default
        self.assertEqual(self.panel.events_named("deep-link"), [])
        self.assert_running()

    def test_other_link_through_xdg_open_is_passed_on_and_brings_the_window_up(self):
        self.start_hidden_with_listeners()
        self.run_tool(["xdg-open", "vorlu-biz://open/orders"])
        event = self.panel.wait_event("deep-link")[0]
        self.assertEqual(event["payload"], {"url": "vorlu-biz://open/orders"})
        window = self.wait_main_window()
        wait_for(lambda: self.focused_window() == window, 10, "the main window to take focus")
        self.assertEqual(self.panel.events_named("caller-id"), [])
        self.assert_running()

    def test_entry_names_the_program_and_the_window_class_it_sets(self):
        self.assertEqual(self.entry_key("Exec"), "vorlu-biz %u")
        self.assertEqual(self.entry_key("MimeType"), SCHEME_TYPE + ";")
        self.run_tool(["desktop-file-validate", self.entry])
        installed = os.path.join(self.prefix, "bin", "vorlu-biz")
        self.assertTrue(os.access(installed, os.X_OK))
        # Started the way the entry starts it, through PATH.
        self.start_x()
        self.start_panel()
        env = dict(self.env, PATH=self.xdg_env["PATH"])
        self.app_log_path = os.path.join(self.logs, "app.log")
        self.app_log = open(self.app_log_path, "ab")
        self.app = subprocess.Popen(["vorlu-biz"], env=env, stdout=self.app_log,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        window = self.wait_main_window()
        out = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"], env=env,
                             capture_output=True, text=True, timeout=10).stdout
        names = re.findall(r'"([^"]*)"', out)
        self.assertEqual(len(names), 2, out)
        # Docks and window lists match StartupWMClass against the class part of WM_CLASS (GTK
        # makes it from the program's name with its first letter in upper case).
        self.assertEqual(self.entry_key("StartupWMClass"), names[1], out)
        self.assertEqual(names[0], "vorlu-biz", out)


if __name__ == "__main__":
    unittest.main()
