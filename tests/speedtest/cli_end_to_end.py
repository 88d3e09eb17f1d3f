#!/usr/bin/env python3
"""zanthe-speedtest-cli as a black box in two processes over 127.0.0.1: usage and start failures,
a full test with the server stopped first (the client then holds every reported byte), the speed
logs, and stopping by signal. With --runner (wine) the signals are left out and both sides stop
after their --seconds; with --linux-cli as well, the Windows build and the Linux build stream to each
other in both directions."""

import argparse
import os
import signal
import socket
import subprocess
import sys
import time

from cli_support import (Checks, LABEL, LOG_LINE, ProgramCopy, Running, end_server, outlasting_seconds,
                         refusing_port, run_seconds, start_seconds, start_server, total_from)

# The CLI's send unless --length says otherwise.
BLOCK = 16 * 1024
MAX_CHAINS = 4
check = Checks()


def run_briefly(program, *arguments, timeout=60):
    return subprocess.run(program.command(*arguments), capture_output=True, timeout=timeout)


def usage_errors(program):
    for arguments, expected in [(["--help"], "usage:"), (["--version"], "zanthe-speedtest-cli 1.")]:
        result = run_briefly(program, *arguments)
        check(result.returncode == 0 and expected in result.stdout.decode("utf-8", "replace"),
              "%r prints on stdout and exits 0" % arguments)
    cases = [
        ([], "usage:"),
        (["serve"], "usage:"),
        (["listen", "--seconds", "0"], "usage:"),
        (["listen", "1", "2"], "usage:"),
        (["test"], "usage:"),
        (["test", "127.0.0.1:1", "--fast"], "usage:"),
    ]
    for arguments, expected in cases:
        result = run_briefly(program, *arguments)
        shown = (result.stdout + result.stderr).decode("utf-8", "replace")
        check(result.returncode == 2 and expected in shown,
              "usage for %r exits 2 (%r, %r)" % (arguments, result.returncode, shown[:80]))


def start_failures(program):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as occupant:
        occupant.bind(("127.0.0.1", 0))
        occupant.listen(1)
        port = occupant.getsockname()[1]
        result = run_briefly(program, "listen", str(port), "--seconds", "1")
        check(result.returncode == 1, "listen on a taken port exits 1")
        check(result.stderr.decode().strip() == "cannot listen on port %d: port %d is in use" % (port, port),
              "listen on a taken port says so and why: %r" % result.stderr)

    # An address of the documentation range is no address of this machine: the bind fails, and
    # nothing is sent anywhere.
    result = run_briefly(program, "listen", "0", "--bind", "192.0.2.1", "--seconds", "1")
    check(result.returncode == 1 and result.stderr.decode("utf-8", "replace").strip() ==
          "cannot listen on port 0 on 192.0.2.1: the address is not one of this machine's",
          "listen on an address of another machine says why: %r" % result.stderr)

    with refusing_port() as port:
        result = run_briefly(program, "test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", "1")
    check(result.returncode == 1, "test where nothing listens exits 1")
    check(result.stderr.decode().strip() == "cannot connect to 127.0.0.1:%d: connection refused" % port,
          "test where nothing listens says so and why: %r" % result.stderr)
    check(program.log("SpeedTestClient.Log") is None, "a failed test creates no client log")


def check_log(program, name, at_least):
    content = program.log(name)
    check(content is not None, name + " exists")
    if content is None:
        return []
    lines = content.decode("utf-8", "replace").splitlines(keepends=True)
    check(len(lines) >= at_least, "%s has at least %d lines (%d)" % (name, at_least, len(lines)))
    check(all(LOG_LINE.match(line) for line in lines), name + " lines have the log format")
    return lines


def full_test_server_stopped_first(server_program, client_program):
    """The server is stopped while the client still runs: every byte that the server reported as
    sent reaches the client before the end of the stream, and the client then ends by itself. The
    two programs may be different builds (the Windows i686 server and the Linux client, say): this
    is then the interoperability test. A program under wine stops by its --seconds instead of a
    signal: its seconds leave the client its whole start allowance and a few seconds of stream after
    it. (A client's own --seconds count from its connect, so they only bound it, past the server's end.)"""
    server_seconds = None if server_program.takes_signals else start_seconds(not client_program.takes_signals) + 5
    server, port = start_server(server_program, seconds=server_seconds)
    client_seconds = [] if client_program.takes_signals else ["--seconds", "14"]
    client_command = client_program.command("test", "127.0.0.1:%d" % port, "--no-latency", *client_seconds)
    connected_line = "connected to 127.0.0.1:%d" % port
    client = Running(client_command)
    try:
        connected = client.wait_for_line(lambda line: line == connected_line, 60)
        if not connected and not client_program.takes_signals and client.vanished():
            print("      the emulated client ended in wine's start-up, with 1 and without a word; once more")
            client = Running(client_command)
            connected = client.wait_for_line(lambda line: line == connected_line, 60)
        check(connected, "the client connects" + ("" if connected else " (client: %s; server: %s)"
                                                  % (client.state(), server.state())))
        check(client.wait_for_line(lambda line: LABEL.match(line) and not line.startswith("当前速度:0/S"), 20),
              "the client shows a speed")
        if server_program.takes_signals:
            client.wait_for_line(lambda line: len(client.labels()) >= 3, 10)
            server.signal(signal.SIGTERM)
            check(server.finish(30) == 0, "the server stops on SIGTERM and exits 0")
        else:
            check(server.finish(60) == 0, "the server stops after --seconds and exits 0")
        client_lines_at_server_stop = len(client.labels())
        # The test ends by itself once the server has closed its connection.
        check(client.finish(30) == 0, "the client ends by itself after the server has gone, and exits 0")
        check("the server closed the connection" in client.snapshot(), "the client says why it ended")

        sent = total_from(server.snapshot(), "sent")
        received = total_from(client.snapshot(), "received")
        check(sent is not None and received is not None, "both print their closing figure")
        if sent is not None and received is not None:
            check(sent > 1 << 20, "the server streamed (%d bytes)" % sent)
            check(0 <= received - sent < MAX_CHAINS * BLOCK,
                  "the client received what the server reported, and at most the blocks in flight "
                  "(received %d, sent %d)" % (received, sent))
        check(all(LABEL.match(line) for line in server.labels()) and len(server.labels()) >= 2,
              "the server prints its label once a second")
        check_log(server_program, "SpeedTestServer.Log", 2)
        client_log = check_log(client_program, "SpeedTestClient.Log", 2)
        # The client's log is closed when its connection ends, so it holds no line of the seconds after.
        check(len(client_log) <= client_lines_at_server_stop + 1,
              "no client log lines after the connection ended")
    finally:
        server.stop()
        client.stop()


def interrupt_stops_cleanly(program):
    server, port = start_server(program)
    client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency"))
    try:
        check(client.wait_for_line(lambda line: LABEL.match(line) is not None, 30), "the client runs")
        client.signal(signal.SIGINT)
        check(client.finish(30) == 0, "Ctrl+C stops the client and it exits 0")
        check(total_from(client.snapshot(), "received") is not None, "the client prints its closing figure")
        server.signal(signal.SIGINT)
        check(server.finish(30) == 0, "Ctrl+C stops the server and it exits 0")
    finally:
        server.stop()
        client.stop()


def full_test_by_seconds(program):
    """Both sides stop by themselves; the client goes first, however late within its start allowance
    it began."""
    client_seconds = run_seconds(5, not program.takes_signals)
    server_seconds = outlasting_seconds(client_seconds, not program.takes_signals)
    server, port = start_server(program, seconds=server_seconds)
    client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", str(client_seconds)))
    try:
        check(client.finish(server_seconds) == 0, "the client runs its seconds and exits 0")
        check(server.process.poll() is None, "the server still serves when the client has ended")
        check(server.finish(server_seconds + 30) == 0, "the server runs its seconds and exits 0")
        sent = total_from(server.snapshot(), "sent")
        received = total_from(client.snapshot(), "received")
        check(received is not None and received > 1 << 20, "the client received the stream (%r)" % received)
        check(sent is not None and received is not None and received <= sent + MAX_CHAINS * BLOCK,
              "the client received no more than the server sent (%r, %r)" % (received, sent))
        # Every monitor second writes a log line and prints a label, so the labels are counted against
        # the log's lines rather than the run's wall-clock seconds: an emulated client on a busy
        # machine may get fewer seconds of its five, but never a log line without its label.
        log_lines = check_log(program, "SpeedTestClient.Log", 2)
        labels = client.labels()
        check(all(LABEL.match(line) for line in labels) and len(labels) >= max(2, len(log_lines)),
              "the client printed its label each second (%d labels, %d log lines)" % (len(labels), len(log_lines)))
    finally:
        server.stop()
        client.stop()


def folder_outside_the_code_page(options):
    """The program in a folder whose name no ANSI code page holds whole (Cyrillic and Chinese):
    it writes its component there, loads it, and writes both speed logs there. The server outlasts
    the client, which starts late when it is emulated (the component is written into the new folder
    first), and is ended once the client has."""
    environment = dict(os.environ, LANG="C.UTF-8")
    with ProgramCopy(options.cli, options.runner, subfolder="тест测速") as program:
        try:
            server_seconds = None if program.takes_signals else outlasting_seconds(3, True)
            server, port = start_server(program, seconds=server_seconds, env=environment)
            failure = None
        except RuntimeError as error:
            server, failure = None, error
        check(server is not None, "a program in a Cyrillic and Chinese folder listens (%s)" % (failure or "yes"))
        if server is None:
            return
        client = None
        try:
            client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", "3"), env=environment)
            check(client.finish(outlasting_seconds(3, not program.takes_signals)) == 0,
                  "a program in that folder tests and exits 0")
            check(server.process.poll() is None, "the server in that folder still serves when the client has ended")
            check(end_server(server, program.takes_signals) == 0, "the server in that folder exits 0")
            received = total_from(client.snapshot(), "received")
            check(received is not None and received > 0, "the client received the stream (%r)" % received)
            check(os.path.exists(os.path.join(program.folder, "TernSocket.dll" if options.runner else "TernSocket.so")),
                  "the component was written into that folder")
            check_log(program, "SpeedTestServer.Log", 1)
            check_log(program, "SpeedTestClient.Log", 1)
        finally:
            server.stop()
            if client:
                client.stop()


def seconds_past_a_32_bit_millisecond_count(program):
    """4294968 s is more milliseconds than 32 bits hold: wrapped, the run would end after 0.7 s."""
    server, port = start_server(program, seconds=4294968)
    try:
        check(server.wait_for_line(lambda line: len(server.labels()) >= 3, 30) and server.process.poll() is None,
              "--seconds 4294968 still runs after three seconds")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner", help="a program that runs the CLI (wine for the Windows builds)")
    parser.add_argument("--linux-cli", help="with --runner: the Linux CLI, to test both builds against each other")
    options = parser.parse_args()

    with ProgramCopy(options.cli, options.runner) as program:
        usage_errors(program)
        start_failures(program)
        seconds_past_a_32_bit_millisecond_count(program)
        if options.runner:
            full_test_by_seconds(program)
        else:
            full_test_server_stopped_first(program, program)
            interrupt_stops_cleanly(program)
        if options.linux_cli:
            if os.path.exists(options.linux_cli):
                with ProgramCopy(options.linux_cli) as linux:
                    full_test_server_stopped_first(program, linux)
                    full_test_server_stopped_first(linux, program)
            else:
                print("skip  the Linux CLI is not built (%s): no test between the two builds" % options.linux_cli)
    folder_outside_the_code_page(options)

    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
