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

    def add_frame(self, url):
        self.panel.evaluate(f"""
            var f = document.createElement("iframe");
            f.src = {json.dumps(url)};
            document.body.appendChild(f);
            return null;""")

    def frame_reports(self, origin, kind):
        return [r["data"] for r in list(self.panel.other_reports)
                if r.get("kind") == "frame" and r.get("origin") == origin
                and r["data"].get("kind") == kind]

    def wait_frame_report(self, origin, kind, count=1):
        return wait_for(lambda: (lambda found: found if len(found) >= count else None)(
            self.frame_reports(origin, kind)), 20, f"{count} '{kind}' report(s) from {origin}")

    def test_each_frame_is_answered_by_its_own_origin(self):
        # A frame's call is decided by the frame's own origin: one of the panel's origin inside the
        # panel is answered like the panel, one of another origin is refused.
        foreign = "http://localhost:" + PANEL_URL.rsplit(":", 1)[1]
        cases = {
            PANEL_URL: {"outcome": "resolved", "listen": "resolved"},
            foreign: {"outcome": "rejected", "error": "Command app_info not allowed by ACL",
                      "listen": "rejected",
                      "listen_error": "Command plugin:event|listen not allowed by ACL"},
        }
        for origin in cases:
            self.add_frame(origin + "/frame")
        top_info = self.panel.invoke("app_info", {})
        for origin, expected in cases.items():
            with self.subTest(origin=origin):
                outcome = self.wait_frame_report(origin, "outcome")[0]
                self.assertTrue(outcome["has_bridge"], outcome)
                self.assertIsNone(outcome["target"], "the panel target reached a frame")
                self.assertEqual({k: outcome.get(k) for k in expected}, expected, outcome)
                if expected["outcome"] == "resolved":
                    self.assertEqual(outcome["value"], top_info)

    def test_a_frame_hears_events_while_its_document_stays(self):
        self.panel.listen("caller-id")
        self.panel.listen("from-frame")
        self.add_frame(PANEL_URL + "/frame")
        self.assertEqual(self.wait_frame_report(PANEL_URL, "outcome")[0]["listen"], "resolved")

        self.panel.invoke("callerid_test", {"number": "09123456789"})
        event = self.wait_frame_report(PANEL_URL, "event")[0]
        self.assertEqual(event["payload"], {"number": "09123456789", "source": "test"})
        self.panel.wait_event("caller-id")
        # A frame's emit reaches the panel's listeners.
        self.panel.evaluate("""
            await document.querySelector("iframe").contentWindow.__VORLU__.emit("from-frame", 7);
            return null;""")
        self.assertEqual(self.panel.wait_event("from-frame")[0]["payload"], 7)

        # The frame moves on to a document without listeners: the events meant for the one
        # before are not handed to it.
        self.panel.evaluate("""
            var f = document.querySelector("iframe");
            await new Promise(function (resolve) { f.onload = resolve; f.src = "/frame?watch-events"; });
            return null;""")
        self.panel.invoke("callerid_test", {"number": "09123456789"})
        self.panel.wait_event("caller-id", count=2)
        self.assertEqual(self.panel.evaluate(
            'return document.querySelector("iframe").contentWindow.__strayEvents;'), 0)

        # A frame that goes away takes nothing with it: the panel is answered and hears on.
        self.panel.evaluate('document.querySelector("iframe").remove(); return null;')
        self.panel.invoke("callerid_test", {"number": "09123456789"})
        self.panel.wait_event("caller-id", count=3)
        self.assertIsInstance(self.panel.invoke("app_info", {}), dict)
        self.assert_running()


if __name__ == "__main__":
    unittest.main()
