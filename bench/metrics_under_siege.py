#!/usr/bin/env python3
"""The metrics endpoint of `listen --metrics` while other peers hold connections open: how many of a
scraper's requests (one a second, from 127.0.0.2, as Prometheus or a probe would) are answered
within 1 s and how long they take, and the server's resident memory, for each siege: idle
connections that send nothing (each reopened when the server closes it), slow heads (a byte a
second), and both from many addresses of 127.0.0.0/8. With --against, the same for a second build
of the CLI (an earlier version, say), side by side. Figures only: the run never fails on them.
All traffic stays on 127.0.0.0/8; every server and peer is stopped at the end of its siege."""

import argparse
import json
import os
import resource
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "speedtest"))
from cli_support import ProgramCopy, Running  # noqa: E402

SCRAPER = "127.0.0.2"
# (name, connections held, bytes a second of their request, source addresses)
SIEGES = [
    ("12 idle connections", 12, 0, ["127.0.0.1"]),
    ("200 idle connections", 200, 0, ["127.0.0.1"]),
    ("64 slow heads", 64, 1, ["127.0.0.1"]),
    ("200 idle from 50 addresses", 200, 0, ["127.0.1.%d" % i for i in range(1, 51)]),
]


class Siege:
    """`count` connections to the port, each sending its head at `rate` bytes a second (0: nothing),
    reopened when the server closes one; until stopped."""

    def __init__(self, port, count, rate, sources):
        self.port, self.count, self.rate, self.sources = port, count, rate, sources
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _open(self, index):
        try:
            return socket.create_connection(("127.0.0.1", self.port), timeout=2,
                                            source_address=(self.sources[index % len(self.sources)], 0))
        except OSError:
            return None

    def _run(self):
        held = [self._open(i) for i in range(self.count)]
        head = b"GET /metrics HTTP/1.1\r\nX-Slow: " + b"a" * 10000
        sent = 0
        while not self.stopping.wait(1):
            for i, client in enumerate(held):
                if client is None:
                    held[i] = self._open(i)
                    continue
                try:
                    client.setblocking(False)
                    if client.recv(1) == b"":
                        raise OSError("closed")
                except BlockingIOError:
                    pass
                except OSError:
                    client.close()
                    held[i] = self._open(i)
                    continue
                if self.rate:
                    try:
                        client.send(head[sent:sent + self.rate])
                    except OSError:
                        pass
            sent += self.rate
        for client in held:
            if client is not None:
                client.close()

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join(30)


def scrape_once(port):
    began = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1, source_address=(SCRAPER, 0)) as client:
            client.settimeout(max(0.01, 1 - (time.monotonic() - began)))
            client.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            answer = b""
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                answer += chunk
        if answer.startswith(b"HTTP/1.1 200"):
            return time.monotonic() - began
    except OSError:
        pass
    return None


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_siege(program, count, rate, sources, scrapes):
    server = Running(program.command("listen", "0", "--json", "--metrics", "0", "--seconds", str(scrapes + 30)))
    siege = None
    try:
        if not server.wait_for_line(lambda line: '"listening"' in line, 30):
            raise RuntimeError("the server did not start: %r" % server.stderr[-300:])
        listening = json.loads(next(line for line in server.snapshot() if '"listening"' in line))
        port = int(listening["metrics"].rsplit(":", 1)[1].split("/")[0])
        siege = Siege(port, count, rate, sources)
        siege.start()
        time.sleep(2)
        took = []
        for _ in range(scrapes):
            began = time.monotonic()
            took.append(scrape_once(port))
            time.sleep(max(0, 1 - (time.monotonic() - began)))
        memory = resident_kib(server.process.pid)
        return took, memory
    finally:
        if siege:
            siege.stop()
        server.signal()
        server.finish(60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--against", help="a second build of the CLI to measure the same way")
    parser.add_argument("--scrapes", type=int, default=14)
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    builds = [("this", options.cli)] + ([("against", options.against)] if options.against else [])
    print("%-28s %-8s %9s %11s %11s %9s" % ("siege", "build", "answered", "median ms", "slowest ms", "RSS KiB"))
    for name, count, rate, sources in SIEGES:
        for label, cli in builds:
            with ProgramCopy(cli) as program:
                took, memory = one_siege(program, count, rate, sources, options.scrapes)
            answered = [t for t in took if t is not None]
            print("%-28s %-8s %4d of %-2d %11s %11s %9d" % (
                name, label, len(answered), len(took),
                "%.1f" % (statistics.median(answered) * 1000) if answered else "-",
                "%.1f" % (max(answered) * 1000) if answered else "-", memory), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
