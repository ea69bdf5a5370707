#!/usr/bin/env python3
"""Caller ID over the local HTTP endpoint, measured on the built program under Xvfb (the
integration-test harness): the time from an HTTP request until the "caller-id" event is in the
panel page, and the program's CPU use while it only listens.

    bench/callerid_latency.py [--calls 1000] [--idle-seconds 60] [--no-bring-to-front]

Prints two result lines:
    callerid_http_to_event_p50_ms=... p99_ms=...
    idle_cpu_percent=...

Each call uses a number of its own (a repeat within 20 s would not be delivered) on a fresh
connection, one after the other. The request time is taken in this process just before the
request is sent and the arrival time in the page at the event, both on the machine's wall clock
(the page is served cross-origin isolated so that its clock has 20 us steps, not 1 ms).
Idle CPU is the program's own process (user + system time) over the idle period, in percent of
one core, while the test page is quiet; its web processes are printed beside it.

Runs in namespaces of its own, like the integration tests (the test panel's port is fixed), with
the test build in build/test (VORLU_BUILD_DIR to choose another).
"""

import argparse
import json
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INTEGRATION = os.path.join(ROOT, "tests", "integration")


def isolate():
    """Re-runs this script inside isolate.sh unless it already runs there."""
    if os.environ.get("VORLU_ISOLATED"):
        return
    build = os.environ.get("VORLU_BUILD_DIR", os.path.join(ROOT, "build", "test"))
    os.environ["VORLU_BUILD_DIR"] = os.path.abspath(build)
    os.execv(os.path.join(INTEGRATION, "isolate.sh"),
             [os.path.join(INTEGRATION, "isolate.sh"), ROOT, build, "--",
              sys.executable, os.path.abspath(__file__), *sys.argv[1:]])


def cross_origin_isolate_panel():
    """Serves the test panel cross-origin isolated: WebKit then gives the page a 20 us clock
    instead of 1 ms, fine enough for latencies of a few milliseconds."""
    import http.server

    end_headers = http.server.BaseHTTPRequestHandler.end_headers

    def isolated_end_headers(handler):
        handler.send_header("Cross-Origin-Opener-Policy", "same-origin")
        handler.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        end_headers(handler)

    http.server.BaseHTTPRequestHandler.end_headers = isolated_end_headers


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(fraction * len(ordered) + 0.5) - 1))
    return ordered[index]


def cpu_seconds(pid):
    """User plus system time of one process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--no-bring-to-front", action="store_true")
    parser.add_argument("--nice", type=int, default=None,
                        help="run the program and its web processes at this nice value (on a "
                             "busy machine: shows what is the program's and what is waiting "
                             "for a processor)")
    options = parser.parse_args()
    isolate()

    sys.path.insert(0, INTEGRATION)
    cross_origin_isolate_panel()
    from callerid_support import free_port, http_call, wait_listening, write_settings
    from harness import AppTest, descendants, wait_for

    class Bench(AppTest):
        def runTest(self):
            pass

    run = Bench()
    run.setUp()
    try:
        port = free_port()
        write_settings(run, {"callerId": {"source": "http", "httpPort": port,
                                          "bringToFront": not options.no_bring_to_front}})
        run.start_app()
        run.panel.wait_ready()
        wait_listening(port)
        if options.nice is not None:
            for pid in [run.app.pid, *descendants(run.app.pid)]:
                for task in os.listdir(f"/proc/{pid}/task"):
                    os.setpriority(os.PRIO_PROCESS, int(task), options.nice)
        if not run.panel.evaluate("return crossOriginIsolated;"):
            raise SystemExit("the panel page is not cross-origin isolated: its clock is too coarse")
        run.panel.evaluate("""
            window.__benchArrivals = {};
            await window.__VORLU__.listen("caller-id", function (e) {
              window.__benchArrivals[e.payload.number] = performance.timeOrigin + performance.now();
            });
            return null;""")

        # A few calls first, so that first-use costs stay out of the figures.
        warm = [f"0913{i:07d}" for i in range(20)]
        numbers = [f"0912{i:07d}" for i in range(options.calls)]
        sent, answered = {}, {}
        for number in warm + numbers:
            sent[number] = time.time() * 1000.0
            status, _, body = http_call(port, f"/call?phone={number}")
            answered[number] = time.time() * 1000.0
            if (status, body) != (200, b"ok"):
                raise SystemExit(f"unexpected answer {status} {body!r}")
            time.sleep(0.002)

        def arrivals():
            found = run.panel.evaluate("return Object.keys(window.__benchArrivals).length;")
            return found >= len(sent)
        wait_for(arrivals, 30, "every event in the page", interval=0.5)
        arrived = run.panel.evaluate("return window.__benchArrivals;", timeout=30)
        latencies = [arrived[n] - sent[n] for n in numbers]
        print(f"callerid_http_to_event_p50_ms={statistics.median(latencies):.2f} "
              f"p99_ms={percentile(latencies, 0.99):.2f}")
        print(f"# calls={len(latencies)} min_ms={min(latencies):.2f} max_ms={max(latencies):.2f} "
              f"mean_ms={statistics.fmean(latencies):.2f} "
              f"bring_to_front={not options.no_bring_to_front}", file=sys.stderr)
        # Where the time goes: the answer is written once the event has been handed to the
        # window shell, so request to answer is the program's part and the rest the web view's.
        to_answer = [answered[n] - sent[n] for n in numbers]
        after_answer = [arrived[n] - answered[n] for n in numbers]
        print(f"# request_to_answer p50_ms={statistics.median(to_answer):.2f} "
              f"p99_ms={percentile(to_answer, 0.99):.2f}; answer_to_event "
              f"p50_ms={statistics.median(after_answer):.2f} "
              f"p99_ms={percentile(after_answer, 0.99):.2f}", file=sys.stderr)

        # Idle: the listener runs, nothing calls. The test page stops asking the test server for
        # work (its long poll every 5 s is the harness's traffic, not the program's), and the
        # page and the program settle first.
        run.panel.evaluate("""
            setTimeout(function () {
              window.fetch = function () { return new Promise(function () {}); };
            }, 200);
            return null;""")
        time.sleep(10)
        pid = run.app.pid
        web = descendants(pid)
        start = time.monotonic()
        own_before = cpu_seconds(pid)
        web_before = {p: cpu_seconds(p) for p in web}
        time.sleep(options.idle_seconds)
        elapsed = time.monotonic() - start
        own = (cpu_seconds(pid) - own_before) / elapsed * 100
        web_used = sum(cpu_seconds(p) - t for p, t in web_before.items()
                       if os.path.exists(f"/proc/{p}")) / elapsed * 100
        print(f"idle_cpu_percent={own:.3f}")
        print(f"# idle_seconds={elapsed:.1f} web_processes={len(web)} "
              f"web_processes_cpu_percent={web_used:.3f}", file=sys.stderr)
    finally:
        run.tearDown()


if __name__ == "__main__":
    main()
