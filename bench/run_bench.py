"""The program beside Debian's Chromium in --app mode: start-up, memory, idle CPU, the command
bridge, caller ID, binary size and the printing benchmark, in one table.

Run through scripts/bench (which builds the Release test build and runs this inside
tests/integration/isolate.sh, so the test panel's fixed port is private):

    /usr/bin/python3 bench/run_bench.py --build build/bench [--runs 7] [--idle-seconds 60]

Start-up figures are medians over --runs runs of each kind, taken in turns. Each run gets a new
X server, home folder and browser profile. "Loaded" is the moment the panel server sees the
request the bench page makes on `load`; "painted" the moment the middle of the window first
shows the page's background colour (read from the X server).
"""

import argparse
import ctypes
import ctypes.util
import http.client
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.join(ROOT, "bench")
BENCH_PAGE = os.path.join(HERE, "bench_page.html")
NAVY = (0x08, 0x29, 0x38)  # the background of the boot page and of the bench page
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync"]
# A cross-origin-isolated page gets a finer performance.now() (WebKit gives others 1 ms steps):
# the bridge figures are taken on such a page. Start-up and memory are taken on a plain page;
# one more start-up figure shows what the opener-policy header costs (see measure_startup).
ISOLATION_HEADERS = {"Cross-Origin-Opener-Policy": "same-origin",
                     "Cross-Origin-Embedder-Policy": "require-corp"}
CALLER_ID_PORT = 47115  # the settings' default port


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--idle-seconds", type=float, default=60.0)
    p.add_argument("--calls", type=int, default=10000)
    p.add_argument("--numbers", type=int, default=1000)
    p.add_argument("--app", default="", help="another vorlu-biz binary (default: the build's)")
    p.add_argument("--flood", type=int, default=2000,
                   help="idle connections held on the caller-ID port for the flood figures")
    p.add_argument("--only", default="",
                   help="comma list: startup,memory,bridge,callerid,flood,size,printing")
    return p.parse_args()


ARGS = parse_args()
BUILD = os.path.abspath(ARGS.build)
os.environ["VORLU_BUILD_DIR"] = BUILD
os.environ["VORLU_APP_BINARY"] = os.path.abspath(ARGS.app) if ARGS.app else os.path.join(BUILD, "vorlu-biz")
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
import harness  # noqa: E402  (reads the variables above)


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# --------------------------------------------------------------------------------------------
# Processes


def process_names():
    """pid -> name for every process."""
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                names[int(entry)] = f.read().rstrip("\n")
        except OSError:
            continue
    return names


def process_tree(root_pid):
    """root_pid and all its descendants, with their names."""
    names = process_names()
    return [(pid, names[pid]) for pid in [root_pid, *harness.descendants(root_pid)]
            if pid in names]


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def tree_pss(root_pid):
    """Total PSS in MiB and the per-process figures."""
    parts = [(pid, comm, pss_kib(pid)) for pid, comm in process_tree(root_pid)]
    return sum(p[2] for p in parts) / 1024.0, parts


def foreign_sharers(root_pid):
    """Processes outside the tree of root_pid that map the web engine's library or Chromium.
    PSS divides each shared page among all the processes that map it, so such a process (another
    WebKit program, a browser left running) makes the figure look smaller than it is."""
    ours = {pid for pid, _ in process_tree(root_pid)}
    found = []
    for pid, comm in process_names().items():
        if pid in ours:
            continue
        try:
            with open(f"/proc/{pid}/maps") as f:
                maps = f.read()
        except OSError:
            continue
        if "libwebkit2gtk" in maps or "/usr/lib/chromium/chromium\n" in maps:
            found.append(f"{comm}[{pid}]")
    return found


def tree_cpu_seconds(root_pid):
    ticks = {pid: cpu_ticks(pid) for pid, _ in process_tree(root_pid)}
    return ticks


# --------------------------------------------------------------------------------------------
# Reading one pixel from the X server


class PixelProbe:
    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x = self.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = x.XDefaultRootWindow(self.dpy)

    def pixel(self, px, py):
        image = self.x11.XGetImage(self.dpy, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        value = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def near(color, target, tolerance=6):
    return color is not None and all(abs(a - b) <= tolerance for a, b in zip(color, target))


# A point inside both windows (1280x820 at 0,102: the main window is centred on the 1280x1024
# screen, Chromium's is placed there) clear of the boot page's centred mark and text and of
# Chromium's own title bar.
PAINT_POINT = (40, 300)


def watch_paint(display, started, stop, out, point=PAINT_POINT):
    """Polls the pixel at `point` until it shows NAVY; stores the seconds since `started`."""
    probe = PixelProbe(display)
    try:
        while not stop.is_set():
            if near(probe.pixel(*point), NAVY):
                out["painted"] = time.monotonic() - started
                return
            time.sleep(0.002)
    finally:
        probe.close()


# --------------------------------------------------------------------------------------------
# One browser in one private session


class Session(harness.AppTest):
    """A private X server, home folder and bench panel server (see harness.AppTest)."""

    machine_services = True  # the accessibility bus starts as on a desktop

    def __init__(self):
        super().__init__("run")

    def run(self, result=None):  # never run as a test
        raise NotImplementedError

    def open(self, panel_mode="serve", page_headers=None):
        self.setUp()
        self.start_x()
        self.start_accessibility_bus()
        self.panel = harness.PanelServer(mode=panel_mode, page=BENCH_PAGE,
                                         page_headers=page_headers).start()
        self.paint = {}
        self.stop_paint = threading.Event()
        self.paint_thread = None
        return self

    def start_accessibility_bus(self):
        # A desktop session has its accessibility bus running from log-in; this private session
        # starts it before either browser, so that neither pays for its start.
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                        "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                       env=dict(self.env), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30, check=True)

    def close(self):
        self.stop_paint.set()
        if self.paint_thread is not None:
            self.paint_thread.join(5)
        extra = getattr(self, "chromium", None)
        if extra is not None:
            harness.kill_process(extra)
        self.tearDown()

    def launch_vorlu(self):
        self.started = time.monotonic()
        self.start_app(panel=None)
        self.proc = self.app
        self._watch_paint(PAINT_POINT)
        return self.proc

    def launch_chromium(self):
        self.profile = os.path.join(self.tmp, "chromium-profile")
        binary = "/usr/lib/chromium/chromium"
        if not os.path.exists(binary):
            binary = shutil.which("chromium")
        args = [binary, *CHROMIUM_FLAGS, "--user-data-dir=" + self.profile,
                "--window-position=0,102", "--window-size=1280,820",
                "--app=" + harness.PANEL_URL + "/"]
        self.chromium_log = open(os.path.join(self.logs, "chromium.log"), "ab")
        self.started = time.monotonic()
        self.chromium = subprocess.Popen(args, env=dict(self.env), stdout=self.chromium_log,
                                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                         start_new_session=True)
        self.proc = self.chromium
        self._watch_paint(PAINT_POINT)
        return self.proc

    def _watch_paint(self, point):
        self.paint_thread = threading.Thread(
            target=watch_paint, args=(self.display, self.started, self.stop_paint, self.paint, point),
            daemon=True)
        self.paint_thread.start()

    def wait_loaded(self, timeout=60):
        path, _, at = self.panel.wait_request("/loaded", timeout=timeout)
        return at - self.started

    def wait_painted(self, timeout=30):
        harness.wait_for(lambda: "painted" in self.paint, timeout, "the first paint", interval=0.005)
        return self.paint["painted"]

    def evaluate(self, script, timeout=120):
        return self.panel.evaluate(script, timeout=timeout)


# --------------------------------------------------------------------------------------------
# The measurements


def median(values):
    return statistics.median(values) if values else float("nan")


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    k = min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))
    return ordered[k]


def measure_startup(runs):
    """Medians over `runs` rounds (a first round warms the page cache and is not counted).
    The last two figures load a page that sends Cross-Origin-Opener-Policy: WebKit then moves
    the panel out of the boot page's web process into a new one when the answer comes."""
    keys = ("boot_painted", "panel_loaded", "chromium_painted", "chromium_loaded",
            "isolated_loaded", "chromium_isolated_loaded")
    found = {k: [] for k in keys}
    for i in range(runs + 1):
        got = {}
        s = Session().open("hang")
        try:
            s.launch_vorlu()
            got["boot_painted"] = s.wait_painted()
        finally:
            s.close()
        for headers, key, c_key in ((None, "panel_loaded", "chromium_loaded"),
                                    (ISOLATION_HEADERS, "isolated_loaded",
                                     "chromium_isolated_loaded")):
            s = Session().open(page_headers=headers)
            try:
                s.launch_vorlu()
                got[key] = s.wait_loaded()
            finally:
                s.close()
            s = Session().open(page_headers=headers)
            try:
                s.launch_chromium()
                got[c_key] = s.wait_loaded()
                if headers is None:
                    got["chromium_painted"] = s.wait_painted()
            finally:
                s.close()
        log(f"start-up round {i}: " + ", ".join(f"{k} {got[k] * 1000:.0f} ms" for k in keys))
        if i > 0:
            for k in keys:
                found[k].append(got[k])
    return {k: median(v) for k, v in found.items()}


def measure_memory_and_idle(launch, idle_seconds, settle=3.0):
    s = Session().open()
    try:
        launch(s)
        s.wait_loaded()
        s.panel.wait_ready()
        time.sleep(settle)
        sharers = foreign_sharers(s.proc.pid)
        if sharers:
            raise RuntimeError("other processes map the same libraries and would lower the "
                               "PSS figure; end them first: " + ", ".join(sharers))
        total, parts = tree_pss(s.proc.pid)
        log("PSS by process (MiB): " + ", ".join(
            f"{comm}[{pid}] {kib / 1024:.1f}" for pid, comm, kib in parts))
        # Stop the page asking for work, then count the CPU time of every process.
        s.evaluate("window.__benchQuiet = true; return null;")
        time.sleep(6.0)  # the page's last long poll ends
        before = tree_cpu_seconds(s.proc.pid)
        t0 = time.monotonic()
        time.sleep(idle_seconds)
        after = tree_cpu_seconds(s.proc.pid)
        elapsed = time.monotonic() - t0
        ticks = sum(after[p] - before.get(p, 0) for p in after)
        idle_percent = 100.0 * ticks / os.sysconf("SC_CLK_TCK") / elapsed
        return total, idle_percent
    finally:
        s.close()


BRIDGE_SCRIPT = """
const bridge = window.__VORLU__;
const n = %d;
function stats(list) {
  const sorted = list.slice().sort(function (a, b) { return a - b; });
  const at = function (p) { return sorted[Math.min(sorted.length - 1, Math.ceil(p / 100 * sorted.length) - 1)]; };
  return { p50: at(50), p99: at(99) };
}
for (let i = 0; i < 200; i++) await bridge.invoke("app_info");
const seq = [];
let t0 = performance.now();
for (let i = 0; i < n; i++) {
  const t = performance.now();
  await bridge.invoke("app_info");
  seq.push(performance.now() - t);
}
const seqTotal = performance.now() - t0;
t0 = performance.now();
const conc = await Promise.all(Array.from({ length: n }, function () {
  const t = performance.now();
  return bridge.invoke("app_info").then(function () { return performance.now() - t; });
}));
const concTotal = performance.now() - t0;
let resolution = Infinity, last = performance.now();
for (let i = 0; i < 100000; i++) {
  const now = performance.now();
  if (now > last) { resolution = Math.min(resolution, now - last); last = now; }
}
return { seq: stats(seq), seqMean: seqTotal / n, conc: stats(conc), concTotal: concTotal,
         resolution: resolution };
"""


def measure_bridge_and_callerid(calls, numbers):
    s = Session().open(page_headers=ISOLATION_HEADERS)
    try:
        s.launch_vorlu()
        s.wait_loaded()
        ready = s.panel.wait_ready()
        if not ready.get("has_bridge"):
            raise RuntimeError("the bench page has no bridge")
        bridge = s.evaluate(BRIDGE_SCRIPT % calls, timeout=600)
        log(f"bridge: {bridge}")
        callerid = measure_callerid(s, numbers)
        return bridge, callerid
    finally:
        s.close()


def measure_callerid(s, numbers):
    """HTTP request to the caller-ID port → "caller-id" event in the page. The page stamps each
    event with its wall-clock time (timeOrigin + now), the sender each request with its own. A
    request that gets no answer, or another answer than 200, counts as failed and is left out of
    the figures."""
    s.evaluate("""
        window.__callerIds = [];
        await window.__VORLU__.listen("caller-id", function (e) {
          window.__callerIds.push([e.payload.number, performance.timeOrigin + performance.now()]);
        });
        await window.__VORLU__.invoke("set_settings", { patch: { callerId: { source: "http" } } });
        return null;""")
    harness.wait_for(lambda: port_open(CALLER_ID_PORT), 10, "the caller-ID port")
    sent = {}
    failed = 0
    for i in range(numbers):
        number = f"0912{i:07d}"
        conn = http.client.HTTPConnection("127.0.0.1", CALLER_ID_PORT, timeout=10)
        t = time.time()
        try:
            conn.request("GET", f"/?phone={number}")
            response = conn.getresponse()
            response.read()
            status = response.status
        except (OSError, http.client.HTTPException) as e:  # closed unanswered, timed out, ...
            status = repr(e)
        finally:
            conn.close()
        if status == 200:
            sent[number] = t
        else:
            failed += 1
            log(f"caller-ID request {i + 1} of {numbers}: {status}")
        time.sleep(0.003)
    harness.wait_for(lambda: s.evaluate("return window.__callerIds.length;") >= len(sent), 20,
                     "every caller-id event", interval=0.2)
    received = s.evaluate("return window.__callerIds;")
    latencies = [(at / 1000.0 - sent[number]) * 1000.0 for number, at in received if number in sent]
    return {"p50": percentile(latencies, 50), "p99": percentile(latencies, 99),
            "events": len(latencies), "failed": failed}


FLOOD_BRIDGE_SCRIPT = """
const bridge = window.__VORLU__;
const n = %d;
const seq = [];
for (let i = 0; i < n; i++) {
  const t = performance.now();
  await bridge.invoke("app_info");
  seq.push(performance.now() - t);
}
seq.sort(function (a, b) { return a - b; });
const at = function (p) { return seq[Math.min(seq.length - 1, Math.ceil(p / 100 * seq.length) - 1)]; };
return { p50: at(50), p99: at(99) };
"""


class IdleFlood:
    """`count` connections to the caller-ID port that never send a byte. The listener keeps only
    some and closes the rest; every connection it closes is opened again, twice a second, so
    that `count` stay open or on their way for the whole measurement."""

    def __init__(self, port, count):
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < count + 200:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1000), hard))
        self.port = port
        self.sockets = [self._connect() for _ in range(count)]
        self.reopened = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._refresh, daemon=True)
        self.thread.start()

    def _connect(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", self.port))
        return s

    def _refresh(self):
        import select
        while not self.stop.wait(0.5):
            poller = select.poll()
            for s in self.sockets:
                poller.register(s, select.POLLIN | select.POLLHUP | select.POLLERR)
            closed = {fd for fd, _ in poller.poll(0)}
            if not closed:
                continue
            fresh = []
            for s in self.sockets:
                if s.fileno() in closed:
                    s.close()
                    fresh.append(self._connect())
                    self.reopened += 1
                else:
                    fresh.append(s)
            self.sockets = fresh

    def close(self):
        self.stop.set()
        self.thread.join(10)
        for s in self.sockets:
            s.close()


def measure_under_flood(calls, numbers, flood):
    """The bridge and caller ID while `flood` idle connections hold the caller-ID port."""
    s = Session().open(page_headers=ISOLATION_HEADERS)
    try:
        s.launch_vorlu()
        s.wait_loaded()
        s.panel.wait_ready()
        s.evaluate("""
            await window.__VORLU__.invoke("set_settings", { patch: { callerId: { source: "http" } } });
            return null;""")
        harness.wait_for(lambda: port_open(CALLER_ID_PORT), 10, "the caller-ID port")
        idle = IdleFlood(CALLER_ID_PORT, flood)
        try:
            bridge = s.evaluate(FLOOD_BRIDGE_SCRIPT % calls, timeout=600)
            callerid = measure_callerid(s, numbers)
            log(f"flood: {idle.reopened} connections opened again while measuring")
        finally:
            idle.close()
        return bridge, callerid
    finally:
        s.close()


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def external_callerid():
    """bench/callerid_latency.py when it exists: its p50/p99 (ms) and idle CPU, else None."""
    script = os.path.join(HERE, "callerid_latency.py")
    if not os.path.exists(script):
        return None
    out = subprocess.run(["/usr/bin/python3", script], capture_output=True, text=True,
                         timeout=600, env=dict(os.environ), cwd=HERE)
    text = out.stdout + out.stderr
    m = re.search(r"callerid_http_to_event_p50_ms=([\d.]+)\s+p99_ms=([\d.]+)", text)
    if out.returncode != 0 or not m:
        log("bench/callerid_latency.py gave no figures:\n" + text[-2000:])
        return None
    return {"p50": float(m.group(1)), "p99": float(m.group(2)), "events": None}


def stripped_size():
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "vorlu-biz")
        shutil.copy(os.environ["VORLU_APP_BINARY"], copy)
        subprocess.run(["strip", copy], check=True)
        return os.path.getsize(copy)


def printing_bench():
    out = subprocess.run([os.path.join(BUILD, "bench", "vorlu_bench_printing")],
                         capture_output=True, text=True, timeout=600)
    rows = []
    for line in out.stderr.splitlines():
        m = re.match(r"(.+?)\s+(\d+) jobs\s+([\d.]+) MiB/s\s+([\d.]+) ms/job", line)
        if m:
            rows.append((m.group(1).strip(), float(m.group(3)), float(m.group(4))))
    return rows


# --------------------------------------------------------------------------------------------
# The table


def callerid_note(callerid):
    """How many numbers the figures stand on, and how many requests failed."""
    parts = []
    if callerid["events"]:
        parts.append(f"{callerid['events']} numbers")
    if callerid.get("failed") is not None:
        parts.append(f"{callerid['failed']} failed")
    return ", ".join(parts)


def main():
    only = set(filter(None, ARGS.only.split(",")))
    want = lambda what: not only or what in only  # noqa: E731
    rows = []  # (figure, vorlu, chromium, ratio, goal, met)

    def row(name, value, comparison="", ratio="", goal="", met=None):
        rows.append((name, value, comparison, ratio,
                     goal, "" if met is None else ("yes" if met else "NO")))

    if want("startup"):
        st = measure_startup(ARGS.runs)
        r_boot = st["boot_painted"] / st["chromium_painted"]
        r_load = st["panel_loaded"] / st["chromium_loaded"]
        row("start-up: exec → boot page painted (median)", f"{st['boot_painted'] * 1000:.0f} ms",
            f"{st['chromium_painted'] * 1000:.0f} ms (page painted)", f"{r_boot:.2f}×")
        row("start-up: exec → panel page loaded (median)", f"{st['panel_loaded'] * 1000:.0f} ms",
            f"{st['chromium_loaded'] * 1000:.0f} ms", f"{r_load:.2f}×")
        r_iso = st["isolated_loaded"] / st["chromium_isolated_loaded"]
        row("start-up: exec → loaded, page with COOP/COEP headers",
            f"{st['isolated_loaded'] * 1000:.0f} ms",
            f"{st['chromium_isolated_loaded'] * 1000:.0f} ms", f"{r_iso:.2f}×")
    if want("memory"):
        v_pss, v_idle = measure_memory_and_idle(lambda s: s.launch_vorlu(), ARGS.idle_seconds)
        c_pss, c_idle = measure_memory_and_idle(lambda s: s.launch_chromium(), ARGS.idle_seconds)
        row("memory: total PSS, panel loaded", f"{v_pss:.0f} MiB", f"{c_pss:.0f} MiB",
            f"{v_pss / c_pss:.2f}×", "≤ 0.5×", v_pss / c_pss <= 0.5)
        row(f"idle CPU over {ARGS.idle_seconds:.0f} s, panel loaded", f"{v_idle:.2f} %",
            f"{c_idle:.2f} %", "", "≤ 0.5 %", v_idle <= 0.5)
    if want("bridge") or want("callerid"):
        bridge, callerid = measure_bridge_and_callerid(ARGS.calls, ARGS.numbers)
        ext = external_callerid() if want("callerid") else None
        if ext is not None:
            callerid = ext
        seq, conc = bridge["seq"], bridge["conc"]
        row(f"bridge app_info, {ARGS.calls} sequential p50 / p99",
            f"{seq['p50']:.3f} / {seq['p99']:.3f} ms", f"mean {bridge['seqMean']:.3f} ms", "",
            "p50 ≤ 0.25 ms", seq["p50"] <= 0.25)
        row(f"bridge app_info, {ARGS.calls} concurrent p50 / p99",
            f"{conc['p50']:.1f} / {conc['p99']:.1f} ms",
            f"all in {bridge['concTotal']:.0f} ms", "")
        row("caller-ID HTTP request → event p50 / p99",
            f"{callerid['p50']:.2f} / {callerid['p99']:.2f} ms", callerid_note(callerid), "",
            "p99 ≤ 5 ms", callerid["p99"] <= 5.0 and not callerid.get("failed"))
        log(f"page clock resolution: {bridge['resolution']:.4f} ms")
    if want("flood"):
        bridge, callerid = measure_under_flood(min(ARGS.calls, 2000), ARGS.numbers, ARGS.flood)
        row(f"bridge app_info p50 / p99, {ARGS.flood} idle caller-ID connections",
            f"{bridge['p50']:.3f} / {bridge['p99']:.3f} ms", "", "")
        row(f"caller-ID request → event p50 / p99, {ARGS.flood} idle connections",
            f"{callerid['p50']:.2f} / {callerid['p99']:.2f} ms", callerid_note(callerid), "")
    if want("size"):
        size = stripped_size()
        row("vorlu-biz stripped (Release)", f"{size / 1e6:.2f} MB", "", "", "≤ 2 MB", size <= 2e6)
    if want("printing"):
        for what, mib, ms in printing_bench():
            row(f"printing, 1 MiB receipts: {what}", f"{mib:.0f} MiB/s", f"{ms:.2f} ms/job", "")

    headers = ("figure", "Vorlu Biz", "Chromium --app / note", "ratio", "goal", "met")
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"  # noqa
    with open("/proc/loadavg") as f:
        print(f"load average at the end: {' '.join(f.read().split()[:3])} on {os.cpu_count()} cores")
    print(line(headers))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


if __name__ == "__main__":
    main()
