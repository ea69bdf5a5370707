"""Integration-test harness: the built program in a real X server (Xvfb) with a D-Bus session,
a private home folder, and a local panel whose page drives the real command bridge.

Typical use (see README.md beside this file):

    from harness import AppTest

    class MyTest(AppTest):
        def test_something(self):
            self.start_app()              # Xvfb, panel server and the program are running
            self.panel.wait_ready()       # the boot page handed over to the test panel page
            self.assertEqual(self.panel.invoke("app_info", {})["name"], "Vorlu Biz")

Every process the harness starts is killed in tearDown; every wait has a hard timeout.
"""

import ctypes
import ctypes.util
import functools
import http.server
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

BUILD_DIR = os.environ.get("VORLU_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
APP_BINARY = os.environ.get("VORLU_APP_BINARY", os.path.join(BUILD_DIR, "vorlu-biz"))
APP_IDENTIFIER = os.environ.get("VORLU_APP_IDENTIFIER", "ir.vorlu.biz.desktop.test")
PANEL_URL = os.environ.get("VORLU_PANEL_URL", "http://127.0.0.1:47380")
HERE = os.path.dirname(os.path.abspath(__file__))
SESSION_BUS_CONFIG = os.path.join(HERE, "session-bus.conf")
MAIN_TITLE = "Vorlu \u06a9\u0633\u0628\u200c\u0648\u06a9\u0627\u0631"
DISPLAY_TITLE = "Vorlu \xb7 \u0635\u0641\u062d\u0647\u0654 \u062f\u0648\u0645"


class Timeout(AssertionError):
    pass


def wait_for(predicate, timeout, what, interval=0.05):
    """Polls `predicate` until it returns a true value; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# --------------------------------------------------------------------------------------------
# X server


class Xvfb:
    """Xvfb on a free display number (-displayfd), two 1280x1024 screens joined by Xinerama."""

    def __init__(self, log_dir):
        read_fd, write_fd = os.pipe()
        self.log = open(os.path.join(log_dir, "xvfb.log"), "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset",
             "-screen", "0", "1280x1024x24", "-screen", "1", "1280x1024x24", "+xinerama"],
            pass_fds=(write_fd,), stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        os.close(write_fd)
        try:
            self.display = ":" + read_display_number(read_fd, self.proc, "Xvfb",
                                                 os.path.join(log_dir, "xvfb.log"))
        except RuntimeError:
            self.stop()
            raise

    def stop(self):
        kill_process(self.proc)
        self.log.close()


class DummyXorg:
    """Xorg with the dummy video driver and two 1280x1024 monitors side by side, as RandR
    reports them: DUMMY0 at 0,0 (primary) and DUMMY1 at 1280,0.

    Xvfb cannot give GDK 3 two monitors: it has one RandR output, GDK takes a monitor only
    from a connected output, and with +xinerama GDK reads RandR all the same (both heads at
    0,0). The dummy driver has sixteen outputs that RandR can switch on and place."""

    CONFIG = """Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 1024
  EndSubSection
EndSection
"""
    # cvt 1280 1024 60
    MODELINE = "109.00 1280 1368 1496 1712 1024 1027 1034 1063 -hsync +vsync".split()
    OUTPUTS = (("DUMMY0", 0, 0), ("DUMMY1", 1280, 0))

    def __init__(self, log_dir):
        if not shutil.which("Xorg") or not os.path.exists(
                "/usr/lib/xorg/modules/drivers/dummy_drv.so"):
            raise RuntimeError("two monitors need Xorg with the dummy driver "
                               "(xserver-xorg-video-dummy; see scripts/install-deps)")
        config = os.path.join(log_dir, "xorg-dummy.conf")
        with open(config, "w") as f:
            f.write(self.CONFIG)
        config_dir = os.path.join(log_dir, "xorg.conf.d")
        os.makedirs(config_dir, exist_ok=True)
        read_fd, write_fd = os.pipe()
        self.log = open(os.path.join(log_dir, "xorg.out"), "wb")
        self.proc = subprocess.Popen(
            ["Xorg", "-displayfd", str(write_fd), "-config", config, "-configdir", config_dir,
             "-logfile", os.path.join(log_dir, "xorg.log"), "-nolisten", "tcp", "-noreset",
             "-novtswitch", "-sharevts"],
            pass_fds=(write_fd,), stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        os.close(write_fd)
        try:
            self.display = ":" + read_display_number(read_fd, self.proc, "Xorg",
                                                 os.path.join(log_dir, "xorg.log"))
        except RuntimeError:
            self.stop()
            raise
        env = dict(os.environ, DISPLAY=self.display)
        commands = [["xrandr", "--newmode", "1280x1024", *self.MODELINE]]
        layout = ["xrandr"]
        for name, x, y in self.OUTPUTS:
            commands.append(["xrandr", "--addmode", name, "1280x1024"])
            layout += ["--output", name, "--mode", "1280x1024", "--pos", f"{x}x{y}"]
        layout += ["--output", self.OUTPUTS[0][0], "--primary"]
        commands.append(layout)
        # A full query makes the server probe the outputs again; until then the resources that
        # GDK reads (GetScreenResourcesCurrent) still show DUMMY1 disconnected.
        commands.append(["xrandr", "--query"])
        for command in commands:
            done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=10)
            if done.returncode != 0:
                self.stop()
                raise RuntimeError(f"{' '.join(command)} failed: {done.stderr}")

    def stop(self):
        kill_process(self.proc)
        self.log.close()


def read_display_number(read_fd, proc, what, log_path=None):
    """Reads the display number that an X server writes to its -displayfd pipe."""
    data = b""
    deadline = time.monotonic() + 30
    os.set_blocking(read_fd, False)
    try:
        while not data.endswith(b"\n"):
            if time.monotonic() > deadline or proc.poll() is not None:
                status = "still running" if proc.poll() is None else f"ended with {proc.returncode}"
                said = ""
                if log_path is not None:
                    with open(log_path, "rb") as log:
                        said = log.read()[-2000:].decode(errors="replace")
                raise RuntimeError(f"{what} did not start ({status}); its log:\n{said}")
            try:
                chunk = os.read(read_fd, 64)
                if not chunk:
                    time.sleep(0.02)
                data += chunk
            except BlockingIOError:
                time.sleep(0.02)
    finally:
        os.close(read_fd)
    return data.decode().strip()


def kill_process(proc, grace=3.0):
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except (ProcessLookupError, PermissionError):
        proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(5)


def child_pids(pid):
    """The children of process `pid`, whichever of its threads started them."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def descendants(pid):
    """Every process below `pid`: its children, theirs, and so on."""
    found, todo = [], [pid]
    while todo:
        children = child_pids(todo.pop())
        found += children
        todo += children
    return found


def process_state(pid):
    """The state letter of process `pid` ("Z" once it has ended unwaited); None once gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2]


# --------------------------------------------------------------------------------------------
# The local test panel


class PanelServer:
    """The panel origin of the test build. Serves:

    - /manifest.json  the boot page's probe (recorded with its headers), answered 200;
    - /               the test panel page (panel_page.html), which polls /poll for work and
                      posts every answer, rejection and event to /report;
    - /display        the same page for the second-screen window; it asks for work of its own
                      (drive it through `page("display")`);
    - /frame          a page for a frame inside the panel (frame_page.html), of the panel's
                      origin or of another one (as http://localhost:PORT/frame); with
                      "csp-sandbox" in its query it is sent with the header
                      "Content-Security-Policy: sandbox allow-scripts".

    mode "hang": the socket accepts connections and never answers.
    `page` replaces panel_page.html as the page served at / (a page that speaks the same /poll
    and /report protocol); `page_headers` are extra response headers for it.
    """

    def __init__(self, url=PANEL_URL, mode="serve", page=None, page_headers=None):
        parsed = urllib.parse.urlsplit(url)
        self.host, self.port = parsed.hostname, parsed.port
        self.mode = mode
        self.page_path = page or os.path.join(HERE, "panel_page.html")
        self.page_headers = dict(page_headers or {})
        self.requests = []  # (path, headers dict, monotonic time)
        self.lock = threading.Lock()
        self.work = {"main": queue.Queue(), "display": queue.Queue()}
        self.current_docs = {}  # page name → the document that reported "ready" last
        self.reports = queue.Queue()
        self.answers = {}
        self.events = []
        self.other_reports = []
        self.cond = threading.Condition(self.lock)
        self.next_id = 1
        self.httpd = None
        self.hang_socket = None
        self.hung_connections = []
        self.thread = None

    # --- life --------------------------------------------------------------------------------
    def start(self):
        if self.mode == "hang":
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((self.host, self.port))
            s.listen(16)
            self.hang_socket = s

            def accept_forever():
                while True:
                    try:
                        conn, _ = s.accept()
                    except OSError:
                        return
                    with self.lock:
                        self.requests.append(("<hung connection>", {}, time.monotonic()))
                        self.hung_connections.append(conn)
                        self.cond.notify_all()

            self.thread = threading.Thread(target=accept_forever, daemon=True)
            self.thread.start()
            return self
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, status, body=b"", content_type="text/plain", headers=None):
                self.send_response(status)
                for name, value in (headers or {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = self.path
                with server.lock:
                    server.requests.append((path, dict(self.headers.items()), time.monotonic()))
                    server.cond.notify_all()
                if path.startswith("/manifest.json"):
                    self.send(200, b"{}", "application/json")
                elif (path == "/" or path.startswith("/?") or path.startswith("/index.html")
                      or path == "/display" or path.startswith("/display?")
                      or path.startswith("/display/")):
                    with open(server.page_path, "rb") as f:
                        self.send(200, f.read(), "text/html; charset=utf-8", server.page_headers)
                elif path.startswith("/frame"):
                    sandbox = "csp-sandbox" in urllib.parse.urlsplit(path).query
                    with open(os.path.join(HERE, "frame_page.html"), "rb") as f:
                        self.send(200, f.read(), "text/html; charset=utf-8",
                                  {"Content-Security-Policy": "sandbox allow-scripts"}
                                  if sandbox else None)
                elif path.startswith("/poll"):
                    query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
                    name = query.get("page", ["main"])[0]
                    item = server._take_work(name, query.get("doc", [None])[0])
                    if item is None:
                        self.send(204)
                    else:
                        self.send(200, json.dumps(item).encode(), "application/json")
                else:
                    self.send(404, b"not found")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if self.path.startswith("/report"):
                    try:
                        server._report(json.loads(body))
                    except ValueError:
                        pass
                self.send(204)

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # the page goes away mid-request whenever the program ends

        self.httpd = Server((self.host, self.port), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        if self.httpd is not None:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None
        if self.hang_socket is not None:
            try:  # wakes the accepting thread, which would otherwise keep the port bound
                self.hang_socket.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.hang_socket.close()
            self.hang_socket = None
            for c in self.hung_connections:
                c.close()

    # --- what the page reports ---------------------------------------------------------------
    def _take_work(self, name, doc, wait=5.0):
        """The next work item for page `name`, or None after `wait` seconds. A request of a
        document that is no longer the page's newest (it reported "ready" before another one
        did) takes nothing: that page went away, and the item would be lost with it."""
        work = self.work.get(name, self.work["main"])
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            with self.lock:
                current = self.current_docs.get(name)
            if doc is not None and current is not None and current != doc:
                return None
            try:
                item = work.get(timeout=0.05)
            except queue.Empty:
                continue
            with self.lock:
                current = self.current_docs.get(name)
            if doc is not None and current is not None and current != doc:
                work.put(item)  # replaced meanwhile: the newest document takes it
                return None
            return item
        return None

    def _report(self, report):
        with self.lock:
            if report.get("kind") == "ready" and report.get("doc"):
                self.current_docs[report.get("page", "main")] = report["doc"]
            kind = report.get("kind")
            if kind == "answer":
                self.answers[report["id"]] = report
            elif kind == "event":
                self.events.append(report)
            else:
                self.other_reports.append(report)
            self.cond.notify_all()

    def _wait(self, predicate, timeout, what):
        with self.lock:
            if not self.cond.wait_for(predicate, timeout):
                raise Timeout(f"timed out after {timeout} s waiting for {what}")
            return predicate()

    def probes(self):
        with self.lock:
            return [r for r in self.requests if r[0].startswith("/manifest.json")]

    def wait_request(self, prefix, timeout=20, after=0.0):
        """Waits for a request whose path begins with `prefix`, made after monotonic `after`."""
        return self._wait(lambda: next((r for r in self.requests
                                        if r[0].startswith(prefix) and r[2] >= after), None),
                          timeout, f"a request for {prefix}")

    def wait_report(self, kind, timeout=20, page="main"):
        return self._wait(lambda: next((r for r in self.other_reports if r.get("kind") == kind
                                        and r.get("page", "main") == page), None),
                          timeout, f"a '{kind}' report from the {page} page")

    def wait_ready(self, timeout=30, page="main", count=1):
        """Waits until the test panel page has loaded in the window (`count` times in all, for a
        program that restarted); returns the last ready report."""
        return self._wait(lambda: (lambda ready: ready[count - 1] if len(ready) >= count else None)(
            [r for r in self.other_reports
             if r.get("kind") == "ready" and r.get("page", "main") == page]),
            timeout, f"ready report {count} from the {page} page")

    def page(self, name):
        """The driving methods below, aimed at the page of the window `name`: "main" (the
        default of every method) or "display" (the second screen)."""
        return PanelPage(self, name)

    # --- driving the page --------------------------------------------------------------------
    def _send(self, item, page="main"):
        with self.lock:
            item["id"] = self.next_id
            self.next_id += 1
        self.work[page].put(item)
        return item["id"]

    def call(self, command, args=None, raw_bytes=None, timeout=10, page="main"):
        """Invokes `command` through the bridge; returns the page's answer report:
        {"ok": true, "value": ...} or {"ok": false, "error": "..."}, or None when no answer came
        within `timeout` seconds."""
        item = {"kind": "invoke", "command": command, "args": {} if args is None else args}
        if raw_bytes is not None:
            item["bytes"] = list(raw_bytes)
        call_id = self._send(item, page)
        try:
            return self._wait(lambda: self.answers.get(call_id), timeout, f"the answer to {command}")
        except Timeout:
            return None

    def send(self, command, args=None, page="main"):
        """Invokes `command` through the bridge without waiting; returns the call's id for
        answer_to()."""
        return self._send({"kind": "invoke", "command": command,
                           "args": {} if args is None else args}, page)

    def answer_to(self, call_id):
        """The answer report of the call `call_id` so far, or None."""
        with self.lock:
            return self.answers.get(call_id)

    def invoke(self, command, args=None, timeout=10, page="main"):
        """The resolved value; raises AssertionError with the rejection text on a rejection."""
        answer = self.call(command, args, timeout=timeout, page=page)
        if answer is None:
            raise Timeout(f"no answer to {command} within {timeout} s")
        if not answer["ok"]:
            raise AssertionError(f"{command} rejected: {answer['error']}")
        return answer.get("value")

    def reject_text(self, command, args=None, timeout=10, page="main"):
        answer = self.call(command, args, timeout=timeout, page=page)
        if answer is None:
            raise Timeout(f"no answer to {command} within {timeout} s")
        if answer["ok"]:
            raise AssertionError(f"{command} resolved with {answer.get('value')!r}")
        return answer["error"]

    def listen(self, event, timeout=10, page="main"):
        """Subscribes the page to `event`; later deliveries appear in events_named(event)."""
        answer = self.call_kind({"kind": "listen", "event": event}, timeout, page)
        if answer is None or not answer["ok"]:
            raise AssertionError(f"listen {event} failed: {answer}")

    def evaluate(self, script, timeout=10, page="main"):
        """Runs an async JavaScript function body in the page; returns what it returns."""
        answer = self.call_kind({"kind": "eval", "script": script}, timeout, page)
        if answer is None:
            raise Timeout("no answer to the page script")
        if not answer["ok"]:
            raise AssertionError(f"page script failed: {answer['error']}")
        return answer.get("value")

    def call_kind(self, item, timeout, page="main"):
        call_id = self._send(item, page)
        try:
            return self._wait(lambda: self.answers.get(call_id), timeout, item["kind"])
        except Timeout:
            return None

    def events_named(self, event, page="main"):
        with self.lock:
            return [e for e in self.events
                    if e.get("event") == event and e.get("page", "main") == page]

    def wait_event(self, event, timeout=10, count=1, page="main"):
        return self._wait(lambda: (lambda found: found if len(found) >= count else None)(
            [e for e in self.events if e.get("event") == event and e.get("page", "main") == page]),
            timeout, f"event {event}")


class PanelPage:
    """PanelServer's driving methods (call, invoke, reject_text, listen, evaluate, events_named,
    wait_event, wait_ready, wait_report) aimed at one page: "main" or "display"."""

    def __init__(self, server, page):
        self.server = server
        self.name = page

    def __getattr__(self, name):
        return functools.partial(getattr(self.server, name), page=self.name)


# --------------------------------------------------------------------------------------------
# X helpers


def x_windows(display, name="Vorlu", only_visible=True):
    args = ["xdotool", "search"]
    if only_visible:
        args.append("--onlyvisible")
    args += ["--name", name]
    # This xdotool dies on BadWindow when any window goes away during the search (a window
    # being closed, a tooltip): that answer is no answer, so the search runs again.
    for _ in range(20):
        out = subprocess.run(args, env=dict(os.environ, DISPLAY=display), capture_output=True,
                             text=True, timeout=10)
        if "X Error" not in out.stderr:
            return [int(w) for w in out.stdout.split()]
        time.sleep(0.05)
    raise RuntimeError(f"xdotool search keeps failing: {out.stderr}")


def window_geometry(display, window_id):
    """(x, y, width, height) of a window on the root, as xwininfo reports it."""
    out = subprocess.run(["xwininfo", "-id", str(window_id)], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=10).stdout
    fields = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    if "Width" not in fields:
        return None  # the window went away meanwhile
    return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                          "Width", "Height"))


def frame_window(display, window_id):
    """The child of the root that holds `window_id` (the window manager's frame, or the window
    itself when nothing frames it); None when the window went away."""
    env = dict(os.environ, DISPLAY=display)
    current = window_id
    for _ in range(16):
        out = subprocess.run(["xwininfo", "-tree", "-id", str(current)], env=env,
                             capture_output=True, text=True, timeout=10).stdout
        root = parent = None
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            if key == "Root window id":
                root = int(value.split()[0], 16)
            elif key == "Parent window id":
                parent = int(value.split()[0], 16)
        if parent is None or parent == root:
            return current if parent is not None else None
        current = parent
    return None


def window_viewable(display, window_id):
    """Whether `window_id` is mapped and all its ancestors too."""
    out = subprocess.run(["xwininfo", "-id", str(window_id)], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=10).stdout
    return "Map State: IsViewable" in out


def send_close_request(display, window_id):
    """Sends WM_DELETE_WINDOW to `window_id`, as a window manager's close button does."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window_id, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def press_keys(display, *keysyms):
    """Presses the keys that carry `keysyms` ("Control_L", "q") together and lets them go, as the
    keyboard does (XTEST, to the focused window). A key is found by what it carries on any layout
    the server has, and means what it carries on the layout in use."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        codes = [x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(k.encode())) for k in keysyms]
        if 0 in codes:
            raise ValueError(f"no key carries one of {keysyms}")
        for code in codes:
            xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
        for code in reversed(codes):
            xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)


def root_property(display, name):
    """The text xprop gives for property `name` of the root window, or None when it is unset."""
    out = subprocess.run(["xprop", "-root", name], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=10).stdout
    return None if "not found" in out or "no such atom" in out else out.strip()


def window_property(display, window_id, name):
    """The text xprop gives for property `name` of `window_id`, or None when it is unset or the
    window went away."""
    done = subprocess.run(["xprop", "-id", str(window_id), name],
                          env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                          timeout=10)
    if done.returncode != 0 or "not found" in done.stdout or "no such atom" in done.stdout:
        return None
    return done.stdout.strip()


def frame_extents(display, window_id):
    """(left, right, top, bottom) of the frame the window manager put around `window_id`, as it
    reports them in _NET_FRAME_EXTENTS; None until it has."""
    text = window_property(display, window_id, "_NET_FRAME_EXTENTS")
    if text is None or "=" not in text:
        return None
    return tuple(int(v) for v in text.split("=", 1)[1].split(","))


def frame_geometry(display, window_id):
    """(x, y, width, height): the top-left corner of the window manager's frame around
    `window_id` and the window's inner size; None until the window manager reports its frame."""
    extents = frame_extents(display, window_id)
    inner = window_geometry(display, window_id)
    if extents is None or inner is None:
        return None
    return (inner[0] - extents[0], inner[1] - extents[2], inner[2], inner[3])


def window_states(display, window_id):
    """The _NET_WM_STATE atoms of `window_id` without their prefix ("MAXIMIZED_VERT", ...)."""
    text = window_property(display, window_id, "_NET_WM_STATE") or ""
    if "=" not in text:
        return set()
    return {a.strip().removeprefix("_NET_WM_STATE_") for a in text.split("=", 1)[1].split(",")}


def wmctrl(display, *args):
    subprocess.run(["wmctrl", *args], env=dict(os.environ, DISPLAY=display), check=True,
                   capture_output=True, timeout=10)


def bus_name_has_owner(env, name):
    done = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
        env=env, capture_output=True, text=True, timeout=10)
    return done.returncode == 0 and "boolean true" in done.stdout


def start_logged(command, env, log_dir, log_name):
    """Starts `command` in a session of its own with its output in `log_dir`/`log_name`."""
    log = open(os.path.join(log_dir, log_name), "ab")
    try:
        return subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True)
    finally:
        log.close()


def xfconfd_path():
    for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"):
        path = os.path.join(folder, "xfce4", "xfconf", "xfconfd")
        if os.access(path, os.X_OK):
            return path
    raise RuntimeError("xfconfd is missing (xfconf; see scripts/install-deps)")


def start_xfconfd(env, log_dir):
    """xfconfd on the session bus of `env`, reading its channels under that env's
    XDG_CONFIG_HOME (started here: bus activation would start it with another environment).
    Returns the process once it owns org.xfce.Xfconf."""
    return start_bus_peer([xfconfd_path()], env, log_dir, "xfconfd", "org.xfce.Xfconf", 15)


def start_until(command, env, log_dir, log_name, ready, timeout, what):
    """Starts `command` (see start_logged) and returns it once `ready()` holds; ends it and
    raises when it ends first or `timeout` passes."""
    proc = start_logged(command, env, log_dir, log_name)
    try:
        wait_for(lambda: proc.poll() is not None or ready(), timeout, what)
        if proc.poll() is not None:
            raise RuntimeError(f"{command[0]} ended at start; see {log_name}")
    except BaseException:
        kill_process(proc)
        raise
    return proc


def start_window_manager(command, env, log_dir, log_name):
    """Starts a window manager on env's DISPLAY; returns it once it manages the screen (the root
    window names its check window)."""
    return start_until(command, env, log_dir, log_name,
                       lambda: root_property(env["DISPLAY"], "_NET_SUPPORTING_WM_CHECK"),
                       15, f"{command[0]} to manage the screen")


def start_openbox(env, log_dir):
    return start_window_manager(["openbox", "--sm-disable"], env, log_dir, "openbox.log")


def start_xfwm4(env, log_dir):
    """xfwm4 without its compositor; needs xfconfd on env's session bus (start_xfconfd)."""
    return start_window_manager(["xfwm4", "--compositor=off"], env, log_dir, "xfwm4.log")


# --------------------------------------------------------------------------------------------
# Real desktop peers: xfce4-panel's status tray


def write_xfconf_channel(env, channel, xml):
    """Writes the xfconf channel `channel` where an xfconfd started with `env` reads it."""
    folder = os.path.join(env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, channel + ".xml"), "w", encoding="utf-8") as f:
        f.write(xml)


def start_bus_peer(argv, env, log_dir, name, bus_name, timeout):
    """Starts `argv` with `env` (output in `name`.log) and waits until it owns `bus_name`."""
    return start_until(argv, env, log_dir, name + ".log",
                       lambda: bus_name_has_owner(env, bus_name), timeout,
                       f"{name} to own {bus_name}")


def xfce4_panel_channel(dark=True, size=32):
    """One panel across the top of the screen whose only plugin is the status tray."""
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="{'true' if dark else 'false'}"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{size}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def start_xfce4_panel(env, log_dir):
    """xfce4-panel on the display and session bus of `env` (xfconfd must run there already),
    once its status tray owns org.kde.StatusNotifierWatcher."""
    return start_bus_peer(["xfce4-panel", "--disable-wm-check"], env, log_dir, "xfce4-panel",
                          "org.kde.StatusNotifierWatcher", 30)


# --------------------------------------------------------------------------------------------
# The base test case


class AppTest(unittest.TestCase):
    """Starts nothing by itself; helpers start Xvfb, the panel server and the program, and
    tearDown ends all of them. Attributes after start_app(): self.display, self.home,
    self.env, self.app (Popen), self.panel (PanelServer or None)."""

    # Set to True in a subclass to give each test a private bus instead of the session's.
    private_bus = False
    # A private bus starts none of the machine's installed D-Bus services (SESSION_BUS_CONFIG):
    # a test starts its peers itself. True gives the standard session bus that starts them.
    machine_services = False

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlu-it-")
        self.home = os.path.join(self.tmp, "home")
        self.logs = os.path.join(self.tmp, "logs")
        for d in (self.home, self.logs):
            os.makedirs(d)
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        os.makedirs(self.runtime_dir, mode=0o700)
        self.xvfb = None
        self.app = None
        self.app_log = None
        self.panel = None
        self.bus = None
        self.display = None
        self.peers = []  # desktop peers (xfconfd, xfce4-panel), ended before the bus
        self.env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "SESSION_MANAGER"):
            self.env.pop(key, None)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "TMPDIR": self.tmp,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
        })
        if self.private_bus or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.start_private_bus()

    def tearDown(self):
        self.stop_app()
        if self.panel is not None:
            self.panel.stop()
        for peer in reversed(self.peers):
            kill_process(peer)
        if self.xvfb is not None:
            self.xvfb.stop()
        if self.bus is not None:
            kill_process(self.bus)
        if os.environ.get("VORLU_KEEP_TEST_DIRS"):
            print("test folder kept:", self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    # --- peers -------------------------------------------------------------------------------
    def start_private_bus(self):
        read_fd, write_fd = os.pipe()
        self.bus = subprocess.Popen(
            ["dbus-daemon",
             "--session" if self.machine_services else "--config-file=" + SESSION_BUS_CONFIG,
             "--nofork", "--print-address=" + str(write_fd)],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            address = f.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    @property
    def bus_address(self):
        return self.env["DBUS_SESSION_BUS_ADDRESS"]

    def start_x(self, monitors=1):
        """Xvfb by default; monitors=2 gives an X server with two monitors side by side
        (DummyXorg: DUMMY0 at 0,0, the primary, and DUMMY1 at 1280,0)."""
        if self.xvfb is None:
            self.xvfb = DummyXorg(self.logs) if monitors == 2 else Xvfb(self.logs)
            self.display = self.xvfb.display
            self.env["DISPLAY"] = self.display
        return self.display

    def start_desktop(self, window_manager, monitors=1):
        """X (see start_x) managed by `window_manager`: "openbox" or "xfwm4" (with its xfconfd).
        They end with the test."""
        self.start_x(monitors)
        if window_manager == "xfwm4":
            self.addCleanup(kill_process, start_xfconfd(self.env, self.logs))
            self.addCleanup(kill_process, start_xfwm4(self.env, self.logs))
        elif window_manager == "openbox":
            self.addCleanup(kill_process, start_openbox(self.env, self.logs))
        else:
            raise ValueError(f"unknown window manager {window_manager}")

    def start_tray_host(self, dark=True):
        """xfce4-panel with one panel across the top whose only plugin is the status tray
        (dark or light), with its own xfconfd; both end in tearDown. Needs the private bus."""
        self.start_x()
        write_xfconf_channel(self.env, "xfce4-panel", xfce4_panel_channel(dark))
        self.peers.append(start_xfconfd(self.env, self.logs))
        self.peers.append(start_xfce4_panel(self.env, self.logs))

    def start_panel(self, mode="serve"):
        self.panel = PanelServer(mode=mode).start()
        return self.panel

    # --- the program -------------------------------------------------------------------------
    def start_app(self, *args, panel="serve", extra_env=None, monitors=1, binary=None):
        """Starts X (with `monitors` 1 or 2, see start_x), the panel server (panel="serve" |
        "hang" | None for none) and the program (the build's, or the executable `binary`)."""
        self.start_x(monitors)
        if panel is not None and self.panel is None:
            self.start_panel(panel)
        env = dict(self.env)
        if extra_env:
            env.update(extra_env)
        self.app_log_path = os.path.join(self.logs, "app.log")
        self.app_log = open(self.app_log_path, "ab")
        self.app = subprocess.Popen([binary or APP_BINARY, *args], env=env, stdout=self.app_log,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        self.app_started_at = time.monotonic()
        return self.app

    def stop_app(self):
        if self.app is not None:
            kill_process(self.app)
        if self.app_log is not None:
            self.app_log.close()
            self.app_log = None

    def app_output(self):
        try:
            with open(self.app_log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except (OSError, AttributeError):
            return ""

    def wait_exit(self, timeout=15):
        try:
            return self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"the program did not exit within {timeout} s") from None

    def assert_running(self):
        self.assertIsNone(self.app.poll(), "the program ended:\n" + self.app_output())

    # --- folders -----------------------------------------------------------------------------
    @property
    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], APP_IDENTIFIER)

    @property
    def config_dir(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], APP_IDENTIFIER)

    # --- X -----------------------------------------------------------------------------------
    def visible_main_windows(self):
        return x_windows(self.display, f"^{MAIN_TITLE}$")

    def visible_display_windows(self):
        """The second-screen windows ("display") that are mapped."""
        return x_windows(self.display, f"^{DISPLAY_TITLE}$")

    def wait_display_window(self, geometry=None, timeout=20):
        """Waits for the one second-screen window (at `geometry` (x, y, width, height) when
        given); returns its X id."""
        def found():
            windows = self.visible_display_windows()
            if len(windows) == 1 and (geometry is None or
                                      window_geometry(self.display, windows[0]) == geometry):
                return windows[0]
            return None
        try:
            return wait_for(found, timeout, f"the second screen at {geometry}")
        except Timeout:
            windows = self.visible_display_windows()
            raise Timeout(f"second-screen windows {windows} at "
                          f"{[window_geometry(self.display, w) for w in windows]}, "
                          f"wanted one at {geometry}") from None

    def wait_main_window(self, visible=True, timeout=20):
        """Waits for the main window to be mapped (or, with visible=False, to be unmapped)."""
        if visible:
            return wait_for(self.visible_main_windows, timeout, "a visible main window")[0]
        wait_for(lambda: not self.visible_main_windows(), timeout, "the main window to hide")
        return None

    def screenshot(self, name):
        path = os.path.join(os.environ.get("VORLU_SCREENSHOT_DIR", self.logs), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       check=True, timeout=20, env=dict(self.env))
        return path
