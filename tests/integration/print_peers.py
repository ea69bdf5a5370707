"""Real printing peers for the integration tests: a local TCP "printer" and a private cupsd.

    printer = TcpPrinter()                    # listens on 127.0.0.1:printer.port
    jobs = printer.wait_jobs(2)               # each job: the bytes of one connection

    cups = PrivateCups(folder)                # cupsd with everything under `folder`
    cups.add_queue("Receipts", printer)       # a raw queue that passes jobs on to the printer
    env = {"CUPS_SERVER": cups.socket}        # how lp and lpstat find it
"""

import grp
import os
import socket
import subprocess
import threading
import time

CUPSD = "/usr/sbin/cupsd"
LPADMIN = "/usr/sbin/lpadmin"


class TcpPrinter:
    """A listener on a free port of 127.0.0.1. Each accepted connection is read to its end and
    kept as one job.

    hold_until=N: nothing is read before N connections are open, and the receive buffer is
    small, so a sender of a few MiB is stuck in its send until N jobs run at the same time.
    """

    def __init__(self, hold_until=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if hold_until:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.address = f"tcp://127.0.0.1:{self.port}"
        self.hold_until = hold_until
        self.cond = threading.Condition()
        self.connections = 0
        self.jobs = []
        self.closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.cond:
                self.connections += 1
                self.cond.notify_all()
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        with self.cond:
            self.cond.wait_for(lambda: self.connections >= self.hold_until or self.closed)
        chunks = []
        with conn:
            while True:
                try:
                    chunk = conn.recv(1 << 20)
                except OSError:
                    break
                if not chunk:
                    break
                chunks.append(chunk)
        with self.cond:
            self.jobs.append(b"".join(chunks))
            self.cond.notify_all()

    def wait_jobs(self, count, timeout=20):
        """Waits until `count` jobs have arrived; returns every job received so far."""
        with self.cond:
            self.cond.wait_for(lambda: len(self.jobs) >= count, timeout)
            return list(self.jobs)

    def close(self):
        with self.cond:
            self.closed = True
            self.cond.notify_all()
        self.sock.close()


class PrivateCups:
    """A cupsd of its own: configuration, spool and socket under `folder`, so that neither a
    system cupsd nor another test is ever asked. Clients find it through CUPS_SERVER."""

    def __init__(self, folder):
        if not (os.path.exists(CUPSD) and os.path.exists(LPADMIN)):
            raise FileNotFoundError(f"cupsd is not installed ({CUPSD}): install the cups package")
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        # cupsd refuses to run as root; its helpers run as lp and must reach the spool.
        os.chmod(folder, 0o755)
        lp_gid = grp.getgrnam("lp").gr_gid
        for sub in ("spool", "spool/tmp", "cache", "state", "log", "serverroot"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        for sub in ("spool", "spool/tmp", "cache", "state"):
            os.chown(os.path.join(folder, sub), -1, lp_gid)
            os.chmod(os.path.join(folder, sub), 0o770)
        self.socket = os.path.join(folder, "cups.sock")
        with open(os.path.join(folder, "cupsd.conf"), "w") as f:
            f.write(f"Listen {self.socket}\nLogLevel warn\nBrowsing Off\nWebInterface No\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                    "</Policy>\n")
        with open(os.path.join(folder, "cups-files.conf"), "w") as f:
            f.write("User lp\nGroup lp\nSystemGroup root\n")
            for key, sub in (("ServerRoot", "serverroot"), ("RequestRoot", "spool"),
                             ("TempDir", "spool/tmp"), ("CacheDir", "cache"),
                             ("StateDir", "state"), ("AccessLog", "log/access_log"),
                             ("ErrorLog", "log/error_log"), ("PageLog", "log/page_log")):
                f.write(f"{key} {os.path.join(folder, sub)}\n")
        self.env = dict(os.environ, CUPS_SERVER=self.socket)
        self.out = open(os.path.join(folder, "log", "cupsd.out"), "wb")
        self.proc = subprocess.Popen(
            [CUPSD, "-f", "-c", os.path.join(folder, "cupsd.conf"),
             "-s", os.path.join(folder, "cups-files.conf")],
            stdout=self.out, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 10
        while not self._answers():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("cupsd did not start:\n" + self.log_text())
            time.sleep(0.01)

    def _answers(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(self.socket)
                return True
            except OSError:
                return False

    def lpadmin(self, *args):
        done = subprocess.run([LPADMIN, *args], env=self.env, capture_output=True, text=True,
                              timeout=30)
        if done.returncode != 0:
            raise RuntimeError(f"lpadmin {' '.join(args)}: {done.stderr}")

    def add_queue(self, name, printer):
        """A raw queue that passes its jobs unchanged to the TCP printer."""
        self.lpadmin("-p", name, "-E", "-v", f"socket://127.0.0.1:{printer.port}", "-m", "raw")

    def set_default(self, name):
        self.lpadmin("-d", name)

    def log_text(self):
        text = ""
        for name in ("cupsd.out", "error_log"):
            try:
                with open(os.path.join(self.folder, "log", name), errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.out.close()
