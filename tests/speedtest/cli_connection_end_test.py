#!/usr/bin/env python3
"""How zanthe-speedtest-cli's test reports the end of its connections, as a black box against a
scripted server on loopback: an orderly close is a finished run (exit 0, "closed"), a reset is a
broken one (its own exit code, "reset"), also when only one of several streams is reset."""

import argparse
import json
import socket
import struct
import sys
import threading
import time

from cli_support import Checks, ProgramCopy, Running

check = Checks()
BROKEN_RUN_EXIT_CODE = 3
# How long the scripted server streams to each connection before it ends it.
STREAM_SECONDS = 1.5
# How long the server then waits before a reset, with nothing more sent.
RESET_PAUSE_SECONDS = 0.5


class ScriptedServer:
    """A loopback server that, per accepted connection in order, reads the 4-byte start message,
    streams zero blocks for a moment and then ends the connection as its script says: "close"
    (an orderly FIN) or "reset" (SO_LINGER {on, 0}, then close: an RST)."""

    def __init__(self, endings):
        self.endings = list(endings)
        self.started = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(len(self.endings))
        self.listener.settimeout(60)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        workers = []
        for ending in self.endings:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                break
            worker = threading.Thread(target=self._stream, args=(connection, ending), daemon=True)
            worker.start()
            workers.append(worker)
        for worker in workers:
            worker.join(STREAM_SECONDS + 30)

    def _stream(self, connection, ending):
        connection.settimeout(30)
        try:
            start = b""
            while len(start) < 4:
                part = connection.recv(4 - len(start))
                if not part:
                    return
                start += part
            self.started.append(start)
            block = bytes(4096)
            deadline = time.monotonic() + STREAM_SECONDS
            while time.monotonic() < deadline:
                connection.sendall(block)
            if ending == "reset":
                # The reset comes once the client has had time to read what is in flight. Under wine
                # a receive that meets the reset reports an orderly end (a real Windows reports the
                # reset), and only the poll tells the two apart: a reset that lands while a busy
                # client is still reading the stream would be taken for a close.
                time.sleep(RESET_PAUSE_SECONDS)
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        finally:
            connection.close()

    def close(self):
        self.listener.close()
        self.thread.join(STREAM_SECONDS + 40)


def run_against(program, endings, json_output):
    """A test against a scripted server: its exit code, JSON objects (or text lines) and stderr."""
    server = ScriptedServer(endings)
    arguments = ["test", "127.0.0.1:%d" % server.port, "--no-latency", "--seconds", "60", "--parallel", str(len(endings))]
    client = Running(program.command(*(arguments + (["--json"] if json_output else []))))
    try:
        code = client.finish(120)
    finally:
        server.close()
    lines = client.snapshot()
    # wine's own notes (a prefix made on first use) are not the program's.
    stderr = "\n".join(line for line in client.stderr.decode("utf-8", "replace").splitlines()
                       if not line.startswith("wine: "))
    objects = [json.loads(line) for line in lines if line.startswith("{")] if json_output else []
    return code, objects, lines, stderr


def connection_ends(program):
    cases = [
        # (what the server does with each connection, exit code, the summary's end and error)
        (["close"], 0, "closed", None),
        (["reset"], BROKEN_RUN_EXIT_CODE, "reset", "ECONNRESET"),
        (["close", "reset"], BROKEN_RUN_EXIT_CODE, "reset", "ECONNRESET"),
        (["reset", "close", "close"], BROKEN_RUN_EXIT_CODE, "reset", "ECONNRESET"),
    ]
    for endings, exit_code, end, error in cases:
        code, objects, _, stderr = run_against(program, endings, json_output=True)
        summary = objects[-1] if objects else {}
        check(code == exit_code, "%r: exit code %d (%r)" % (endings, exit_code, code))
        # The Windows name of a reset is WSAECONNRESET.
        named = summary.get("error") is None if error is None else str(summary.get("error")).endswith(error)
        check(summary.get("type") == "summary" and summary.get("end") == end and named,
              "%r: the summary ends %r with error %r (%r)" % (endings, end, error, summary))
        check(summary.get("bytes", 0) > 0, "%r: the bytes before the end are counted" % endings)
        if error is None:
            check(stderr.strip() == "", "%r: nothing on stderr (%r)" % (endings, stderr[:200]))
        else:
            try:
                problem = json.loads(stderr.strip())
            except ValueError:
                problem = {}
            check(problem.get("exit_code") == exit_code and "reset" in problem.get("message", ""),
                  "%r: one JSON error on stderr says it was reset (%r)" % (endings, stderr[:200]))

    code, _, lines, stderr = run_against(program, ["reset"], json_output=False)
    check(code == BROKEN_RUN_EXIT_CODE and "was reset" in stderr and "ECONNRESET" in stderr,
          "text: a reset exits %d and says so on stderr (%r, %r)" % (BROKEN_RUN_EXIT_CODE, code, stderr[:200]))
    check(any(line.startswith("received ") for line in lines) and
          "the server closed the connection" not in lines, "text: the closing figures without the word 'closed'")
    code, _, lines, stderr = run_against(program, ["close"], json_output=False)
    check(code == 0 and "the server closed the connection" in lines and stderr.strip() == "",
          "text: an orderly close exits 0 and says the server closed it (%r, %r)" % (code, stderr[:200]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner", help="a program that runs the CLI (wine for the Windows builds)")
    options = parser.parse_args()
    with ProgramCopy(options.cli, options.runner) as program:
        connection_ends(program)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
