"""The bridge under calls a panel should never make, through the real program: a call far
larger than any receipt, odd text and deep nesting, and caller-ID events still on their way
when the panel's window moves on to a page of another origin."""

import json
import threading
import unittest

from callerid_support import free_port, http_call, start_with_http_source
from harness import PANEL_URL, AppTest, PanelServer, wait_for

# The bound on one call (the bridge's frame bound), as the refusal names it.
MAX_CALL_BYTES = 32 * 1024 * 1024
TOO_LARGE = f"the call is larger than the bridge takes ({MAX_CALL_BYTES} bytes)"


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


class CallBoundTest(AppTest):
    def test_a_huge_call_is_refused_without_taking_its_size_in_memory(self):
        self.start_app()
        self.panel.wait_ready()
        self.assertEqual(self.panel.invoke("get_autostart"), False)  # the page has its socket
        before = peak_memory_kib(self.app.pid)
        size = 100 * 1000 * 1000
        answer = self.panel.evaluate(f"""
            var base64 = "A".repeat({size});
            try {{
              await window.__VORLU__.invoke("print_raw", {{printer: "nowhere", base64: base64}});
              return "resolved";
            }} catch (e) {{
              return String(e);
            }}""", timeout=60)
        self.assertEqual(answer, TOO_LARGE)
        growth = (peak_memory_kib(self.app.pid) - before) * 1024
        self.assertLess(growth, 3 * size, f"peak memory grew by {growth} bytes")
        # The bridge goes on answering.
        self.assertEqual(self.panel.invoke("get_autostart"), False)
        self.assert_running()

    def test_odd_text_and_deep_nesting_are_answered_and_the_program_stays(self):
        self.start_app()
        self.panel.wait_ready()
        self.panel.listen("caller-id")

        def outcome(call):
            return self.panel.evaluate(f"""
                try {{
                  return "resolved " + JSON.stringify(await {call});
                }} catch (e) {{
                  return String(e);
                }}""", timeout=20)

        # JSON.stringify writes half of a UTF-16 pair as the escape \\ud800; it reads as U+FFFD,
        # so a number holding one is unusable like any other text, and a key no command reads
        # is still ignored.
        unusable = outcome('window.__VORLU__.invoke("callerid_test", {number: "x"})')
        self.assertNotIn("resolved", unusable)
        self.assertEqual(outcome('window.__VORLU__.invoke("callerid_test", {number: "\\ud800"})'),
                         unusable)
        self.assertEqual(outcome('window.__VORLU__.invoke("set_badge", {count: 1, junk: "\\udc00"})'),
                         "resolved null")
        # Calls made by hand with the page's key, as any script of the page could: one nested far
        # deeper than JSON.stringify goes, and one whose text is no JSON at all. Each is answered
        # with its refusal, and the program lives on.
        def by_hand(number, text_js):
            return outcome("""new Promise(function (resolve, reject) {
                  var key = null;
                  document.addEventListener("vorlu:invoke", function (e) {
                    key = JSON.parse(e.detail).key;
                  }, {once: true});
                  window.__VORLU__.invoke("get_autostart").then(function () {
                    document.addEventListener("vorlu:answer", function (e) {
                      var answer = JSON.parse(e.detail);
                      if (answer.id !== %d) return;
                      if (answer.ok) resolve(answer.value); else reject(answer.error);
                    });
                    document.dispatchEvent(new CustomEvent("vorlu:invoke", {detail: %s}));
                  });
                })""" % (number, text_js))

        levels = 100000
        deep_js = ("""'{"id":990001,"cmd":"app_info","key":"' + key + '","args":{"x":' + """
                   f'"[".repeat({levels}) + "]".repeat({levels}) + "}}}}"')
        self.assertEqual(
            by_hand(990001, deep_js),
            "the call nests deeper than the bridge takes (256 levels)")
        self.assertEqual(
            by_hand(990002, """'{"id":990002,"cmd":"app_info","key":"' + key + '","args":{'"""),
            "the call cannot be read as JSON text")
        self.assert_running()
        self.assertEqual(self.panel.invoke("callerid_test", {"number": "09123456789"}), None)
        self.panel.wait_event("caller-id")


class HistoryTest(AppTest):
    def test_a_panel_page_brought_back_by_back_is_answered(self):
        self.start_app()
        self.panel.wait_ready()
        second = PANEL_URL + "/?second"
        self.panel.call_kind({"kind": "eval", "script": f"""
            setTimeout(function () {{ location.href = {json.dumps(second)}; }}, 0);
            return null;"""}, 10)
        self.panel.wait_ready(count=2)
        self.panel.call_kind({"kind": "eval", "script": """
            setTimeout(function () { history.back(); }, 0);
            return null;"""}, 10)
        # The page comes back as a page of its own, which the bridge answers.
        self.panel.wait_ready(count=3)
        self.assertEqual(self.panel.invoke("get_autostart"), False)


class EventAddressTest(AppTest):
    ROUNDS = 5
    BURST = 20000

    def test_events_on_their_way_never_reach_a_foreign_page(self):
        port = start_with_http_source(self)
        # The foreign page: the test page from another port of the same host, another origin of
        # the same site, so the web engine keeps it in the panel's web process.
        foreign = PanelServer(url=f"http://127.0.0.1:{free_port()}").start()
        self.addCleanup(foreign.stop)

        # Calls stream in, each with a number of its own (a repeat would be held back).
        stop = threading.Event()

        def stream():
            n = 0
            while not stop.wait(0.01):
                n += 1
                try:
                    http_call(port, f"/call?phone=0912{n % 10000000:07d}")
                except OSError:
                    pass

        streamer = threading.Thread(target=stream, daemon=True)
        streamer.start()
        strays = {}
        try:
            for round_ in range(self.ROUNDS):
                self.panel.listen("caller-id")
                seen = len(self.panel.events_named("caller-id"))
                wait_for(lambda: len(self.panel.events_named("caller-id")) > seen, 10,
                         "caller-id events at the panel")
                # As it leaves, the panel gives the program a burst of events for its listeners,
                # so that many are still on their way when the foreign page comes.
                url = f"http://{foreign.host}:{foreign.port}/?watch-events&round={round_}"
                self.panel.call_kind({"kind": "eval", "script": f"""
                    await window.__VORLU__.listen("burst", function () {{}});
                    location.href = {json.dumps(url)};
                    for (let i = 0; i < {self.BURST}; i++) window.__VORLU__.emit("burst", i);
                    return null;"""}, 10)
                foreign.wait_ready(count=round_ + 1)
                strays[round_] = foreign.evaluate("return window.__strayEvents;")
                foreign.call_kind({"kind": "eval", "script": f"""
                    setTimeout(function () {{ location.href = {json.dumps(PANEL_URL + "/")}; }}, 0);
                    return null;"""}, 10)
                self.panel.wait_ready(count=round_ + 2)
        finally:
            stop.set()
            streamer.join(10)
        self.assertEqual(strays, {r: 0 for r in range(self.ROUNDS)},
                         "events reached the foreign page (round: count)")
        self.assert_running()

if __name__ == "__main__":
    unittest.main()
