#!/usr/bin/env python3
"""zanthe-speedtest-cli listen under a desktop's default soft limit of 1,024 open files: it takes
the hard limit for itself and serves 3,000 clients, each of which receives data within a few
seconds. With the hard limit at 1,024 as well it serves as many clients as the limit holds and
closes the others at once (its default --max-clients); told to take more than the limit holds,
it says once that it reached the limit, and keeps serving the clients it holds. Under a limit of
256 with 64 worker threads (2 descriptors each), with and without the metrics endpoint, the
max_clients it reports is exactly what it holds: every client up to it is served, and the one
beyond is refused at once (refused_full) rather than left in the system's queue. Loopback only;
every socket and the server end with the test."""

import argparse
import json
import resource
import selectors
import socket
import sys
import time

from cli_support import Checks, ProgramCopy, Running, start_server

SKIP = 77
check = Checks()


def start_limited_server(program, soft, hard, extra=()):
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    return start_server(program, seconds=60, extra=extra, preexec_fn=limit, timeout=30)


def clients_receiving(port, count, timeout):
    """Connects `count` clients, each sends its start message; returns how many have received data
    and how many were closed without any, when every client has one or the other or `timeout`
    seconds passed, and the sockets (for the caller to close)."""
    sockets = []
    waiting = selectors.DefaultSelector()
    for _ in range(count):
        client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        client.setblocking(False)
        client.connect_ex(("127.0.0.1", port))
        sockets.append(client)
        waiting.register(client, selectors.EVENT_WRITE)
    started = set()
    receiving = set()
    closed = set()
    deadline = time.monotonic() + timeout
    while len(receiving) + len(closed) < count and time.monotonic() < deadline:
        for key, events in waiting.select(0.2):
            client = key.fileobj
            if client not in started:
                try:
                    client.send(b"\x01\x00\x00\x00")
                except OSError:
                    # Closed by the server before its start message went out: refused at its accept.
                    closed.add(client)
                    waiting.unregister(client)
                    continue
                started.add(client)
                waiting.modify(client, selectors.EVENT_READ)
                continue
            try:
                data = client.recv(1 << 16)
            except OSError:
                data = b""
            if data:
                receiving.add(client)
                # Enough for this test: no more reading, so its share goes to the others.
                waiting.unregister(client)
            else:
                closed.add(client)
                waiting.unregister(client)
    waiting.close()
    return len(receiving), len(closed), sockets


def close_all(sockets):
    for client in sockets:
        client.close()


def reported_limit_is_held(program):
    """A server under a limit of 384 open files with 64 worker threads (whose pollers take a third
    of it), with and without --metrics: its reported max_clients all served, one more refused at
    once."""
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (384, 384))

    for extra in ([], ["--metrics", "127.0.0.1:0"]):
        what = "a limit of 384, --threads 64%s" % (" " + " ".join(extra) if extra else "")
        server = Running(program.command("listen", "0", "--json", "--seconds", "120", "--threads", "64", *extra),
                         preexec_fn=limit)
        try:
            if not server.wait_for_line(lambda line: '"type":"listening"' in line, 30):
                check(False, what + ": it listens (%r)" % server.stderr[:300])
                continue
            listening = json.loads(next(line for line in server.snapshot() if '"type":"listening"' in line))
            most = listening["max_clients"]
            check(most >= 8, what + ": it reports room for some clients (%d)" % most)
            received, closed, sockets = clients_receiving(listening["port"], most + 1, 30)
            check(received == most and closed == 1,
                  what + ": it serves the %d clients it reports and refuses the one beyond at once "
                  "(%d served, %d closed)" % (most, received, closed))
            close_all(sockets)
            server.signal()
            code = server.finish(30)
            summary = [json.loads(line) for line in server.snapshot() if '"type":"summary"' in line]
            refused = summary[-1].get("clients", {}).get("ended", {}).get("refused_full") if summary else None
            check(code == 0 and refused == 1, what + ": it exits 0 counting 1 refused_full (%r, %r, %r)"
                  % (code, refused, server.stderr[-300:]))
            check(b"limit" not in server.stderr, what + ": it never reaches the limit (%r)" % server.stderr[:200])
        finally:
            server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sanitized", action="store_true",
                        help="a sanitizer build: its runtime needs free descriptors of its own for its checks")
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 3000 + 256
    if hard != resource.RLIM_INFINITY and hard < 2 * wanted:
        print("skip  the hard limit of open files (%d) is too low for 3,000 clients on both ends" % hard)
        return SKIP
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
    server_hard = 2 * wanted if hard == resource.RLIM_INFINITY else hard

    with ProgramCopy(options.cli) as program:
        server, port = start_limited_server(program, 1024, server_hard)
        try:
            received, _, sockets = clients_receiving(port, 3000, 30)
            check(received == 3000, "a server started with a soft limit of 1,024 serves 3,000 clients (%d got data)"
                  % received)
            close_all(sockets)
            server.signal()
            check(server.finish(30) == 0, "it stops and exits 0")
            check(b"limit" not in server.stderr, "it says nothing of a limit (%r)" % server.stderr[:200])
        finally:
            server.stop()

        if options.sanitized:
            # At the hard limit the sanitizers' own memory checks (which open a pipe) fail and
            # report false errors; the plain build covers this part.
            print("skip  the hard limit of 1,024 in a sanitizer build")
            return check.summary()
        # Each worker thread holds descriptors of its own, and by default there is one a processor:
        # two threads, whatever the machine, leave the room that the bounds below are made for.
        server, port = start_limited_server(program, 1024, 1024, extra=["--threads", "2"])
        try:
            received, closed, sockets = clients_receiving(port, 1500, 15)
            check(900 <= received < 1024 and received + closed == 1500,
                  "with a hard limit of 1,024 it serves the clients it can hold and closes the others at once "
                  "(%d served, %d closed)" % (received, closed))
            close_all(sockets)
            server.signal()
            code = server.finish(30)
            check(code == 0, "it stops and exits 0 (%r, %r)" % (code, server.stderr[-400:]))
            check(b"limit" not in server.stderr, "it never reaches the limit (%r)" % server.stderr[:200])
        finally:
            server.stop()

        reported_limit_is_held(program)

        server, port = start_limited_server(program, 1024, 1024, extra=["--max-clients", "100000", "--threads", "2"])
        try:
            received, _, sockets = clients_receiving(port, 1500, 15)
            check(900 <= received < 1024, "told to take more, it serves the clients it can hold (%d)" % received)
            close_all(sockets)
            server.signal()
            code = server.finish(30)
            check(code == 0, "it stops and exits 0 (%r, %r)" % (code, server.stderr[-400:]))
            told = [line for line in server.stderr.decode("utf-8", "replace").splitlines() if "limit" in line]
            check(len(told) == 1 and "reached the limit of 1024 open files: holding" in told[0],
                  "it says once that it reached the limit (%r)" % told)
        finally:
            server.stop()

    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
