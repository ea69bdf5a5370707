"""get_settings and set_settings through the real bridge: the exact text the page receives, the
settings file, caller ID restarted by a change, a restart of the program, refused values."""

import json
import os
import socket
import unittest

from callerid_support import (free_port, http_call, read_settings_bytes, settings_path,
                              wait_listening)
from harness import AppTest, wait_for

DEFAULT_TEXT = ('{"sound":true,"callerId":{"source":"off","serialPort":null,"baudRate":9600,'
                '"httpPort":47115,"bringToFront":true},"printer":{"name":null,"paperMm":80,'
                '"autoPrint":false},"display":{"monitor":null,"openOnStart":false}}')


def pretty(settings_text):
    """The file's form of a compact settings text: two-blank indents, no final line feed."""
    return json.dumps(json.loads(settings_text), indent=2, ensure_ascii=False).encode()


class SettingsTest(AppTest):
    def page_text(self, command, args):
        """The answer exactly as the page holds it, written back out by the page itself."""
        return self.panel.evaluate(
            f"return JSON.stringify(await window.__VORLU__.invoke({json.dumps(command)}, "
            f"{json.dumps(args)}));")

    def restart_app(self):
        self.stop_app()
        self.panel.stop()
        self.panel = None
        self.start_app()
        self.panel.wait_ready()

    def test_first_start_answers_the_defaults_in_fixed_order(self):
        self.start_app()
        self.panel.wait_ready()
        self.assertEqual(self.page_text("get_settings", {}), DEFAULT_TEXT)
        self.assertFalse(os.path.exists(settings_path(self)), "reading the settings wrote a file")

    def test_switching_caller_id_to_http_is_saved_applied_and_kept(self):
        port = free_port()
        self.start_app()
        self.panel.wait_ready()
        self.panel.listen("caller-id")

        expected = DEFAULT_TEXT.replace('"source":"off"', '"source":"http"').replace(
            '"httpPort":47115', f'"httpPort":{port}')
        answer = self.page_text("set_settings",
                                {"patch": {"callerId": {"source": "http", "httpPort": port}}})
        self.assertEqual(answer, expected)
        self.assertEqual(read_settings_bytes(self), pretty(expected))

        wait_listening(port)
        self.assertEqual(http_call(port, "/call?phone=09123456789")[::2], (200, b"ok"))
        event = self.panel.wait_event("caller-id")[0]
        self.assertEqual(event["payload"], {"number": "09123456789", "source": "http"})

        self.restart_app()
        self.panel.listen("caller-id")
        self.assertEqual(self.page_text("get_settings", {}), expected)
        wait_listening(port)
        self.assertEqual(http_call(port, "/call?number=02112345678")[::2], (200, b"ok"))
        event = self.panel.wait_event("caller-id")[0]
        self.assertEqual(event["payload"], {"number": "02112345678", "source": "http"})

        # Back to "off": the listener lets the port go.
        self.panel.invoke("set_settings", {"patch": {"callerId": {"source": "off"}}})

        def refused():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return False
            except ConnectionRefusedError:
                return True
        wait_for(refused, 5, "the HTTP listener to close")

    def test_a_bad_value_is_refused_and_changes_nothing(self):
        self.start_app()
        self.panel.wait_ready()
        self.panel.invoke("set_settings", {"patch": {"sound": False}})
        before = read_settings_bytes(self)
        self.assertEqual(json.loads(before)["sound"], False)

        cases = [
            ({"callerId": {"httpPort": 70000}},
             "invalid settings: invalid value: integer `70000`, expected u16"),
            # The caller-ID part is read before `sound`.
            ({"sound": None, "callerId": {"httpPort": -1}},
             "invalid settings: invalid value: integer `-1`, expected u16"),
            (None, "invalid settings: invalid type: null, expected struct Settings"),
        ]
        for patch, message in cases:
            with self.subTest(patch=patch):
                self.assertEqual(self.panel.reject_text("set_settings", {"patch": patch}), message)
                self.assertEqual(read_settings_bytes(self), before)
        self.assertEqual(self.page_text("get_settings", {}),
                         DEFAULT_TEXT.replace('"sound":true', '"sound":false'))
        self.assertIn("settings changed: callerId,sound", self.app_output())


if __name__ == "__main__":
    unittest.main()
