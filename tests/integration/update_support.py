"""Shared parts of the self-update tests: the local HTTPS update host, the signed update archive
and an installed copy of the program.

The test build makes (tests/integration/CMakeLists.txt, in VORLU_UPDATE_TEST_DIR) a throwaway
minisign key pair, a certificate for 127.0.0.1, and two builds of the program whose update
endpoint is https://127.0.0.1:VORLU_UPDATE_TEST_PORT/... with that key and certificate: 1.0.0
(installed by the tests) and 1.0.1 (the update they offer).
"""

import base64
import hashlib
import http.server
import json
import os
import shutil
import ssl
import stat
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

from harness import BUILD_DIR, HERE, AppTest, Timeout, child_pids, process_state, wait_for

UPDATE_DIR = os.environ.get("VORLU_UPDATE_TEST_DIR")
UPDATE_PORT = int(os.environ.get("VORLU_UPDATE_TEST_PORT", "0"))
# How long a transfer of the update test builds may receive nothing before it ends.
NO_PROGRESS_SECONDS = int(os.environ.get("VORLU_UPDATE_TEST_NO_PROGRESS_SECONDS", "0"))
OLD_VERSION = "1.0.0"
NEW_VERSION = "1.0.1"
ARCH = os.uname().machine
RELEASE_PATH = f"/api/app/desktop/update/linux/{ARCH}/{OLD_VERSION}"


def proc_status(pid, key):
    """A number from /proc/PID/status: a count, or kB for memory."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def build_binary(version):
    return os.path.join(UPDATE_DIR or "", version, "bin", "vorlu-biz")


# The bridge's web-process part: an install folder holds it beside the executable.
BRIDGE_EXTENSION = os.path.join(BUILD_DIR, "web-extensions", "libvorlu-biz-bridge.so")
# The manifest that makes a folder the program's own.
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
MANIFEST = os.path.join(SOURCE_DIR, "packaging", "vorlu-biz.manifest")


def install_program(binary, folder, manifest=True):
    """Puts `binary` and the bridge's web-process part in `folder` as an install holds them,
    with the manifest unless told otherwise."""
    shutil.copy2(binary, os.path.join(folder, "vorlu-biz"))
    os.makedirs(os.path.join(folder, "web-extensions"))
    shutil.copy2(BRIDGE_EXTENSION, os.path.join(folder, "web-extensions"))
    if manifest:
        shutil.copy2(MANIFEST, folder)


def sign(path):
    """Signs the file at `path` with the test builds' key, naming the offered version in the
    trusted comment as the release kit does; returns Base64 of the signature file."""
    comment = f"version:{NEW_VERSION}\tfile:{os.path.basename(path)}"
    subprocess.run(["minisign", "-S", "-s", os.path.join(UPDATE_DIR, "minisign.key"),
                    "-m", path, "-x", path + ".minisig", "-t", comment],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def tree_digest(folder):
    """Every entry under `folder` (the folder itself included) with its type, permissions, size,
    content hash or link target: equal digests mean byte-identical trees."""
    entries = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in [""] + sorted(dirs) + sorted(files):
            path = os.path.join(root, name) if name else root
            if not name and root != folder:
                continue
            st = os.lstat(path)
            item = [os.path.relpath(path, folder), stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode)]
            if stat.S_ISREG(st.st_mode):
                item += [st.st_size, sha256_file(path)]
            elif stat.S_ISLNK(st.st_mode):
                item.append(os.readlink(path))
            entries.append(item)
    return entries


class UpdateHost:
    """The update host of the test builds: HTTPS on 127.0.0.1:UPDATE_PORT with the build's
    certificate. `routes` maps a path to (status, body bytes), or to a function that answers
    the request itself (given the request handler and the host, whose `closing` event is set
    when the host stops); other paths answer 404. Every request is kept in `requests` as (path,
    headers, monotonic time)."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        self.lock = threading.Lock()
        self.closing = threading.Event()
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with host.lock:
                    host.requests.append((self.path, dict(self.headers.items()), time.monotonic()))
                    route = host.routes.get(self.path, (404, b"not found"))
                if callable(route):
                    route(self, host)
                    return
                status, body = route
                self.send_response(status)
                if status != 204:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self.httpd = Server(("127.0.0.1", UPDATE_PORT), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(UPDATE_DIR, "tls-cert.pem"),
                                os.path.join(UPDATE_DIR, "tls-key.pem"))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"https://127.0.0.1:{UPDATE_PORT}{path}"

    def route(self, path, status, body=b""):
        with self.lock:
            self.routes[path] = (status, body)

    def route_to(self, path, answer):
        """Lets `answer(handler, host)` answer every request for `path`."""
        with self.lock:
            self.routes[path] = answer

    def paths(self):
        with self.lock:
            return [r[0] for r in self.requests]

    def stop(self):
        self.closing.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def make_update(folder):
    """The 1.0.1 build packed as an update (a top folder holding the install folder's contents)
    and its minisign signature (Base64 of the signature file), plus a copy of the archive with
    one byte changed. Returns (archive bytes, tampered bytes, signature)."""
    data, signature = pack_update(folder, "vorlu-biz")
    tampered = bytearray(data)
    tampered[len(tampered) // 2] ^= 0x01
    return data, bytes(tampered), signature


# ELF e_machine values: a release for another processor than this one.
EM_X86_64 = 62
EM_AARCH64 = 183


def for_another_processor(program):
    """The executable bytes `program` with its ELF header's e_machine changed to another
    processor's (aarch64, or x86_64 on aarch64), in the header's own byte order."""
    order = "little" if program[5] == 1 else "big"
    own = int.from_bytes(program[18:20], order)
    other = EM_AARCH64 if own != EM_AARCH64 else EM_X86_64
    return program[:18] + other.to_bytes(2, order) + program[20:]


def pack_update(folder, name, program=None, modes=None):
    """The 1.0.1 build packed as an update under `folder`/`name`, signed: returns (archive bytes,
    signature). `program` replaces the executable's bytes; `modes(tarinfo)` gives an entry's
    mode in the archive."""
    content = os.path.join(folder, name, "vorlu-biz")
    os.makedirs(content)
    install_program(build_binary(NEW_VERSION), content)
    if program is not None:
        with open(os.path.join(content, "vorlu-biz"), "wb") as f:
            f.write(program)

    def entry(info):
        if modes:
            info.mode = modes(info)
        return info

    archive = os.path.join(folder, name + ".tar.gz")
    with tarfile.open(archive, "w:gz", compresslevel=1) as tar:
        tar.add(content, arcname="vorlu-biz", filter=entry)
    with open(archive, "rb") as f:
        return f.read(), sign(archive)


def release(url, signature, notes="Faster receipts."):
    return json.dumps({
        "version": NEW_VERSION,
        "notes": notes,
        "pub_date": "2024-05-01T10:00:00Z",
        "platforms": {f"linux-{ARCH}": {"url": url, "signature": signature}},
    }).encode()


class UpdateTestCase(AppTest):
    """An installed 1.0.0 program (self.install, the folder holding its executable self.exe) and
    the update host (self.host). The update archive is made once per test class."""

    @classmethod
    def setUpClass(cls):
        if not UPDATE_DIR or not all(os.path.exists(build_binary(v)) for v in (OLD_VERSION, NEW_VERSION)):
            raise unittest.SkipTest("no update test builds (configure with -DVORLU_TEST_BUILD=ON)")
        cls.class_tmp = tempfile.mkdtemp(prefix="vorlu-update-")
        cls.archive, cls.tampered, cls.signature = make_update(cls.class_tmp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.class_tmp, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.install = os.path.join(self.tmp, "opt", "vorlu-biz")
        os.makedirs(self.install)
        self.exe = os.path.join(self.install, "vorlu-biz")
        install_program(build_binary(OLD_VERSION), self.install)
        self.host = UpdateHost()
        self.addCleanup(self.host.stop)
        self.host.route("/download/vorlu-biz.tar.gz", 200, self.archive)
        self.host.route("/download/tampered.tar.gz", 200, self.tampered)

    def offer(self, download="/download/vorlu-biz.tar.gz"):
        self.host.route(RELEASE_PATH, 200, release(self.host.url(download), self.signature))

    def log_text(self):
        try:
            with open(os.path.join(self.data_dir, "logs", "vorlu.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def leftovers(self):
        """Temporary folders of an install left next to the install folder or in TMPDIR."""
        found = []
        for folder in (self.tmp, os.path.dirname(self.install)):
            found += [n for n in os.listdir(folder) if n.startswith(".vorlu-update-")]
        return found

    def request_time(self, path, timeout=20):
        """When the update host received its first request for `path`."""
        return wait_for(lambda: next((t for p, _, t in self.host.requests if p == path), None),
                        timeout, f"a request for {path}")

    def wait_restart(self, timeout=60):
        """Waits for the restarted program's page; returns its ready report."""
        return self.panel.wait_ready(timeout=timeout, count=2)

    def invoke_after_restart(self, command, args=None):
        """A call to the restarted program. A request of the page that went away may still be
        waiting on the panel server and swallow the first work item, so a lost call is sent
        again."""
        for _ in range(3):
            answer = self.panel.call(command, args, timeout=7)
            if answer is not None:
                if not answer["ok"]:
                    raise AssertionError(f"{command} rejected: {answer['error']}")
                return answer.get("value")
        raise Timeout(f"no answer to {command} from the restarted program")

    def ended_children(self):
        """Children of the program that have ended and that nobody has waited for (zombies)."""
        return [pid for pid in child_pids(self.app.pid) if process_state(pid) == "Z"]

    def cmdline(self):
        with open(f"/proc/{self.app.pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[:-1]
