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

    def add_frame(self, url, sandbox=None):
        self.panel.evaluate(f"""
            var f = document.createElement("iframe");
            var sandbox = {json.dumps(sandbox)};
            if (sandbox !== null) f.setAttribute("sandbox", sandbox);
            f.src = {json.dumps(url)};
            document.body.appendChild(f);
            return null;""")

    def frame_reports(self, frame, kind):
        """What the frame showing `frame` (its path and query) posted of `kind`."""
        return [r["data"] for r in list(self.panel.other_reports)
                if r.get("kind") == "frame" and r["data"].get("from") == frame
                and r["data"].get("kind") == kind]

    def wait_frame_report(self, frame, kind, count=1):
        return wait_for(lambda: (lambda found: found if len(found) >= count else None)(
            self.frame_reports(frame, kind)), 20, f"{count} '{kind}' report(s) from {frame}")

    def test_each_frame_is_decided_by_its_own_document(self):
        # A frame's call is decided by its document's URL where the document's own origin is the
        # URL's: a frame of the panel's origin is answered like the panel, one of another origin is
        # refused, and so is a sandboxed one, whose origin is opaque whatever its URL. Only the
        # frames whose listen was answered hear events.
        foreign = "http://localhost:" + PANEL_URL.rsplit(":", 1)[1]
        answered = {"outcome": "resolved", "listen": "resolved"}
        refused = {"outcome": "rejected", "error": "Command app_info not allowed by ACL",
                   "listen": "rejected",
                   "listen_error": "Command plugin:event|listen not allowed by ACL"}
        cases = [  # (frame's path and query, its origin, sandbox attribute, what it gets)
            ("/frame?panel", PANEL_URL, None, answered),
            ("/frame?foreign", foreign, None, refused),
            ("/frame?sandboxed", PANEL_URL, "allow-scripts", refused),
            ("/frame?sandboxed-same-origin", PANEL_URL, "allow-scripts allow-same-origin",
             answered),
            ("/frame?csp-sandbox", PANEL_URL, None, refused),
            # Calls in flight across document.open() and made right after it are answered.
            ("/frame?reopen", PANEL_URL, None, dict(answered, before_open="resolved")),
        ]
        for frame, origin, sandbox, _ in cases:
            self.add_frame(origin + frame, sandbox)
        top_info = self.panel.invoke("app_info", {})
        for frame, _, _, expected in cases:
            with self.subTest(frame=frame):
                outcome = self.wait_frame_report(frame, "outcome")[0]
                self.assertTrue(outcome["has_bridge"], outcome)
                self.assertIsNone(outcome["target"], "the panel target reached a frame")
                self.assertEqual({k: outcome.get(k) for k in expected}, expected, outcome)
                if expected["outcome"] == "resolved":
                    self.assertEqual(outcome["value"], top_info)

        self.panel.listen("caller-id")
        self.panel.invoke("callerid_test", {"number": "09123456789"})
        self.panel.wait_event("caller-id")
        for frame, _, _, expected in cases:
            if expected["listen"] == "resolved":
                with self.subTest(frame=frame):
                    self.assertEqual(self.wait_frame_report(frame, "event")[0]["payload"],
                                     {"number": "09123456789", "source": "test"})
        for frame, _, _, expected in cases:
            if expected["listen"] != "resolved":
                self.assertEqual(self.frame_reports(frame, "event"), [], frame)

    def test_the_bridge_outlives_document_open(self):
        # document.open() erases every listener of the document: a call in flight, a call made
        # right after it and a listener made before it still get their answers and events.
        self.panel.listen("caller-id")
        result = self.panel.evaluate("""
            var bridge = window.__VORLU__;
            var inFlight = bridge.invoke("app_info", {});
            document.open();
            document.write("<p>reopened</p>");
            document.close();
            var after = bridge.invoke("app_info", {});
            return [await inFlight, await after];""")
        self.assertIsInstance(result[0], dict)
        self.assertEqual(result[1], result[0])
        self.panel.invoke("callerid_test", {"number": "09123456789"})
        self.assertEqual(self.panel.wait_event("caller-id")[0]["payload"],
                         {"number": "09123456789", "source": "test"})

    def test_a_frame_hears_events_while_its_document_stays(self):
        self.panel.listen("caller-id")
        self.panel.listen("from-frame")
        self.add_frame(PANEL_URL + "/frame")
        self.assertEqual(self.wait_frame_report("/frame", "outcome")[0]["listen"], "resolved")

        self.panel.invoke("callerid_test", {"number": "09123456789"})
        event = self.wait_frame_report("/frame", "event")[0]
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
