"""Peers of the caller-ID port that run in processes of their own, so that neither the test's
other threads (its panel server) nor each other keep them from a processor at the wrong moment.

    callerid_load.py flood PORT COUNT
        Holds COUNT connections to 127.0.0.1:PORT that never send a byte, and opens a new one as
        soon as any of them is closed (by the listener, or a connect that failed), so that COUNT
        stay open or on their way. Prints "ready" once every connection has been started. For
        each line read from standard input it prints how many connections it has opened again
        so far; at the line "stop" (or the input's end) it then exits.

    callerid_load.py call PORT NUMBER...
        Reports each NUMBER in a request of its own on a fresh connection, one after the other,
        each sent as soon as the connection is made, and prints the failures as JSON: a list of
        [number, what came back]."""

import json
import os
import resource
import select
import socket
import sys

from callerid_support import http_call


def flood(port, count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 100:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1000), hard))
    poller = select.epoll()
    sockets = {}

    def connect():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sockets[s.fileno()] = s
        poller.register(s.fileno(), select.EPOLLIN | select.EPOLLRDHUP)

    for _ in range(count):
        connect()
    poller.register(sys.stdin.fileno(), select.EPOLLIN)
    print("ready", flush=True)

    reopened = 0
    while True:
        for fd, _ in poller.poll():
            if fd == sys.stdin.fileno():
                line = sys.stdin.readline()
                print(reopened, flush=True)
                if line.strip() in ("stop", ""):
                    os._exit(0)  # the open connections close with the process
                continue
            # Only a close or a failure wakes a connection that never sends.
            s = sockets.pop(fd)
            poller.unregister(fd)
            s.close()
            connect()
            reopened += 1


def call(port, numbers):
    failed = []
    for number in numbers:
        try:
            status, _, body = http_call(port, f"/call?phone={number}", timeout=20)
            if (status, body) != (200, b"ok"):
                failed.append([number, f"{status} {body!r}"])
        except (OSError, IndexError) as e:  # closed unanswered, or no status line
            failed.append([number, repr(e)])
    print(json.dumps(failed), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "flood":
        flood(int(sys.argv[2]), int(sys.argv[3]))
    else:
        call(int(sys.argv[2]), sys.argv[3:])
