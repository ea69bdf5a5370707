"""The command bridge as the panel meets it: answers, refusals, dropped calls and frames."""

import json
import os
import unittest

from harness import AppTest, PANEL_URL, wait_for


class BridgeTest(AppTest):
    def setUp(self):
        super().setUp()
        self.start_app()
        self.ready = self.panel.wait_ready()

    def test_panel_page_gets_the_bridge_and_the_target(self):
        self.assertTrue(self.ready["has_bridge"])
        self.assertEqual(self.ready["target"], PANEL_URL)
        self.assertTrue(self.ready["href"].startswith(PANEL_URL))

    def test_refused_and_granted_commands(self):
        # The panel may not call the window group's queries: refused by the permission check.
        self.assertEqual(self.panel.reject_text("plugin:window|is_visible", {}),
                         "Command plugin:window|is_visible not allowed by ACL")
        self.assertEqual(self.panel.reject_text("no_such_command", {}),
                         "Command no_such_command not allowed by ACL")
        answer = self.panel.call("app_info", {})
        self.assertIsNotNone(answer, "app_info got no answer")
        self.assertTrue(answer["ok"], answer)
        self.assertIsInstance(answer["value"], dict)

    def test_events_reach_listening_pages(self):
        self.panel.listen("test-event")
        self.panel.invoke("plugin:event|emit", {"event": "test-event", "payload": {"n": 1}})
        event = self.panel.wait_event("test-event")[0]
        self.assertEqual(event["payload"], {"n": 1})

    def test_a_page_that_listens_as_it_loads_hears_the_events(self):
        # The web view tells the program of a new document while the document's first calls come
        # over its socket; a listen made as the page loads counts whichever arrives first.
        for round_ in range(1, 21):
            name = f"early-{round_}"
            self.panel.call_kind({"kind": "eval", "script": f"""
                setTimeout(function () {{ location.href = "/?listen-early={name}"; }}, 0);
                return null;"""}, 10)
            self.panel.wait_ready(count=round_ + 1)
            wait_for(lambda: any(r.get("kind") == "listened-early" and r.get("event") == name
                                 for r in list(self.panel.other_reports)), 10,
                     f"the early listen of round {round_}")
            self.panel.invoke("plugin:event|emit", {"event": name, "payload": round_})
            event = self.panel.wait_event(name, timeout=5)[0]
            self.assertEqual(event["payload"], round_)

    def test_a_call_with_a_wrong_key_gets_no_answer(self):
        # Sent the way the bridge sends calls, but with a key of the page's own making.
        result = self.panel.evaluate("""
            return await new Promise(function (resolve) {
              var answered = false;
              document.addEventListener("vorlu:answer", function (e) {
                if (JSON.parse(e.detail).id === 987654) answered = true;
              });
              document.dispatchEvent(new CustomEvent("vorlu:invoke", { detail: JSON.stringify(
                { id: 987654, cmd: "app_info", key: "0000", args: {} }) }));
              setTimeout(function () { resolve(answered); }, 1500);
            });""")
        self.assertFalse(result, "a call with a wrong key was answered")
        # The same page still gets answers through the bridge itself.
        self.assertIsNotNone(self.panel.call("plugin:window|is_visible", {}))

    def test_a_cross_origin_frame_gets_no_answer_and_no_target(self):
        port = PANEL_URL.rsplit(":", 1)[1]
        self.panel.evaluate(f"""
            var f = document.createElement("iframe");
            f.src = "http://localhost:{port}/frame";
            document.body.appendChild(f);
            return null;""")
        frame = wait_for(lambda: next((r for r in self.panel.other_reports if r.get("kind") == "frame"),
                                      None), 20, "the frame's report")
        self.assertEqual(frame["origin"], f"http://localhost:{port}")
        self.assertEqual(frame["data"]["outcome"], "no answer", frame)
        self.assertIsNone(frame["data"]["target"], "the panel target reached a frame")


if __name__ == "__main__":
    unittest.main()
