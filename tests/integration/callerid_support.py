"""Helpers for the caller-ID and settings tests: the settings file, free ports, the local
caller-ID endpoint and pseudo-terminal modems."""

import json
import os
import socket
import subprocess
import time

from harness import Timeout, kill_process, wait_for

# The answer to a number that gives no normal form (Persian, as the panel shows it).
BAD_NUMBER = "شماره درست نیست"


def free_port():
    """A port that nothing listens on right now (inside the test's own network namespace)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def settings_path(test):
    return os.path.join(test.data_dir, "settings.json")


def write_settings(test, settings):
    """Writes settings.json into the program's data folder before it starts."""
    os.makedirs(test.data_dir, exist_ok=True)
    with open(settings_path(test), "w", encoding="utf-8") as f:
        json.dump(settings, f, indent=2)


def read_settings_bytes(test):
    with open(settings_path(test), "rb") as f:
        return f.read()


def http_call(port, target, method="GET", timeout=5):
    """One request on a fresh connection; returns (status, headers dict, body bytes)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                  .encode())
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(": ")
        headers[name.lower()] = value
    return status, headers, body


def wait_listening(port, timeout=10):
    """Waits until something accepts connections on 127.0.0.1:port."""
    def accepts():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False
    wait_for(accepts, timeout, f"a listener on 127.0.0.1:{port}")


def start_with_http_source(test, *args):
    """Starts the program with the HTTP caller-ID source on a free port, no bringing to the front,
    and waits for the panel and the listener; returns the port."""
    port = free_port()
    write_settings(test, {"callerId": {"source": "http", "httpPort": port,
                                       "bringToFront": False}})
    test.start_app(*args)
    test.panel.wait_ready()
    wait_listening(port)
    return port


class ModemPair:
    """Two joined pseudo-terminals made by socat: the program opens `port` (a link to one
    side), the test plays the modem on `modem` (a link to the other)."""

    def __init__(self, folder):
        self.port = os.path.join(folder, "ttyCALLERID")
        self.modem = os.path.join(folder, "ttyMODEM")
        self.proc = subprocess.Popen(
            ["socat", "-d", "-d", f"pty,raw,echo=0,link={self.port}",
             f"pty,raw,echo=0,link={self.modem}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_for(lambda: os.path.exists(self.port) and os.path.exists(self.modem), 10,
                 "socat's pseudo-terminals")
        self.fd = os.open(self.modem, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def read_until(self, expected, timeout=10):
        """Reads from the modem side until `expected` has arrived; returns all bytes read."""
        data = b""
        deadline = time.monotonic() + timeout
        while expected not in data:
            if time.monotonic() > deadline:
                raise Timeout(f"timed out waiting for {expected!r} on the modem; got {data!r}")
            try:
                data += os.read(self.fd, 256)
            except BlockingIOError:
                time.sleep(0.02)
        return data

    def send_lines(self, *lines):
        os.write(self.fd, b"".join(line.encode() + b"\r\n" for line in lines))

    def close(self):
        os.close(self.fd)
        kill_process(self.proc)
