#!/usr/bin/env python3
"""zanthe-speedtest-cli's upload and two-way tests as a black box over 127.0.0.1: the client's
totals and each stream's bytes against the records of listen --json (the receiver's counts), the
directions and ends of every record of a test, the server's received-bytes metric, a plain test
beside them, the options they refuse, and a server of the dialogs' engine, which only sends: the
client ends at once with exit code 4 and that server goes on serving. With --runner (wine) the
Windows client runs against the Windows dialogs' engine, and with --linux-cli as well the two
builds test each other: a Windows server under a Linux two-way test, a Linux server under a
Windows upload."""

import argparse
import json
import os
import subprocess
import sys
import time
import urllib.request

from cli_support import (Checks, ProgramCopy, Running, end_server, outlasting_seconds, run_seconds, start_seconds)

check = Checks()
PLAIN_SERVER_EXIT = 4


def json_objects(lines):
    objects = []
    for line in lines:
        try:
            objects.append(json.loads(line))
        except ValueError:
            check(False, "a line is JSON: %r" % line)
    return objects


def start_json_server(program, seconds, *extra):
    """listen --json on a port the system chose: the running server and its listening record."""
    server = Running(program.command("listen", "0", "--json", "--seconds", str(seconds), *extra))
    if not server.wait_for_line(lambda line: '"listening"' in line, start_seconds(not program.takes_signals)):
        server.stop()
        raise RuntimeError("the server did not listen: %s" % server.state())
    return server, next(json.loads(line) for line in server.snapshot() if '"listening"' in line)


def run_client(program, port, *arguments, seconds):
    """A test against 127.0.0.1:port run to its end, or killed `seconds` past its start allowance:
    the finished program. An emulated client that vanished in wine's own start-up (exit 1 without a
    word) is started once more."""
    command = program.command("test", "127.0.0.1:%d" % port, *arguments)
    limit = start_seconds(not program.takes_signals) + seconds
    client = Running(command)
    client.finish(limit)
    if not program.takes_signals and client.vanished():
        print("      the emulated client ended in wine's start-up, with 1 and without a word; once more")
        client = Running(command)
        client.finish(limit)
    return client


def test_records(server, before, ends, timeout):
    """The server's client records from its line `before` on, once `ends` of them are ended records
    (or the timeout has passed)."""
    deadline = time.monotonic() + timeout
    while True:
        records = [r for r in json_objects(server.snapshot()[before:]) if r.get("type") == "client"]
        if sum(r.get("event") == "ended" for r in records) >= ends or time.monotonic() > deadline:
            return records
        time.sleep(0.05)


def client_figures(client):
    """The client's connected record and its summary ({} where missing)."""
    objects = json_objects(client.snapshot())
    connected = next((o for o in objects if o.get("type") == "connected"), {})
    summary = next((o for o in reversed(objects) if o.get("type") == "summary"), {})
    return connected, summary


def check_test_against_records(name, client, records, direction, streams):
    """One finished test: the client's figures against the server's records of its connections.
    stream_bytes lists the download streams, then the upload streams; each is the receiver's count,
    so each download entry is a server's sent count and each upload entry its received count."""
    connected, summary = client_figures(client)
    check(client.process.returncode == 0 and summary.get("end") == "seconds",
          "%s: the client runs its seconds and exits 0 (%s)" % (name, client.state()))
    check(connected.get("direction") == direction and connected.get("streams") == streams,
          "%s: the connected record says direction %r, streams %d (%r)" % (name, direction, streams, connected))

    ended = [r for r in records if r.get("event") == "ended"]
    started = [r for r in records if r.get("event") == "started"]
    by_direction = {way: [r for r in ended if r.get("direction") == way] for way in ("download", "upload", "control")}
    downloads = streams if direction in ("download", "both") else 0
    uploads = streams if direction in ("upload", "both") else 0
    counts = {way: len(found) for way, found in by_direction.items()}
    check(counts == {"download": downloads, "upload": uploads, "control": 1} and len(ended) == downloads + uploads + 1,
          "%s: the server ended %d download, %d upload and 1 control connection (%r)"
          % (name, downloads, uploads, [(r.get("direction"), r.get("reason")) for r in ended]))
    check(sorted(r.get("direction") for r in started) == sorted(r.get("direction") for r in ended),
          "%s: every connection started and ended with the same direction (%r)"
          % (name, [r.get("direction") for r in started]))
    check(all(r.get("reason") == "finished" for r in ended),
          "%s: every record of the test ends with reason finished (%r)" % (name, [r.get("reason") for r in ended]))

    stream_bytes = summary.get("stream_bytes", [])
    check(len(stream_bytes) == downloads + uploads,
          "%s: the summary lists %d stream counts (%r)" % (name, downloads + uploads, stream_bytes))
    for way, part in (("download", stream_bytes[:downloads]), ("upload", stream_bytes[downloads:])):
        if not by_direction[way]:
            continue
        served = sorted(r.get("bytes", -1) for r in by_direction[way])
        check(sorted(part) == served and all(count > 0 for count in served),
              "%s: each %s stream's bytes are one %s record's bytes (client %r, server %r)"
              % (name, way, way, part, served))
    record_total = sum(r.get("bytes", 0) for r in by_direction["download"] + by_direction["upload"])
    check(summary.get("bytes") == sum(stream_bytes) == record_total,
          "%s: the summary's bytes are its streams' sum and the server's records' (%r, %r, %r)"
          % (name, summary.get("bytes"), sum(stream_bytes), record_total))
    return sum(r.get("bytes", 0) for r in by_direction["upload"])


def scrape_received(url):
    """The server's received_bytes_total; None when it cannot be read (a server that has gone)."""
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            text = answer.read().decode("utf-8")
    except OSError as error:
        print("      the metrics could not be read: %s" % error)
        return None
    for line in text.splitlines():
        name, _, value = line.partition(" ")
        if name == "zanthe_speedtest_received_bytes_total":
            return int(value)
    return None


def plain_test(program, server, port):
    """A plain test beside the extended ones: it streams, and its records say download."""
    before = len(server.snapshot())
    client = run_client(program, port, "--no-latency", "--seconds", "1", "--json", seconds=1 + 30)
    connected, summary = client_figures(client)
    records = test_records(server, before, 1, 30)
    check(client.process.returncode == 0 and connected.get("direction") == "download" and summary.get("bytes", 0) > 0,
          "a plain test still streams (%s)" % client.state())
    check(len(records) >= 2 and all(r.get("direction") == "download" for r in records if r.get("event") != "accepted"),
          "the plain test's records say download (%r)" % [(r.get("event"), r.get("direction")) for r in records])


def probes_alone(program, server, port):
    """--rate 0: no stream, only the probes, each second idle; the server records the test's one
    connection, its control connection, as finished."""
    before = len(server.snapshot())
    client = run_client(program, port, "--rate", "0", "--seconds", "2", "--json", seconds=2 + 30)
    connected, summary = client_figures(client)
    records = [r for r in test_records(server, before, 1, 30) if r.get("event") == "ended"]
    idle = (summary.get("latency") or {}).get("idle", {})
    check(client.process.returncode == 0 and summary.get("streams") == 0 and summary.get("bytes") == 0 and
          idle.get("probes", 0) >= 10 and idle.get("median_ms") is not None and
          summary["latency"]["loaded"]["probes"] == 0,
          "--rate 0 times its probes alone, every second idle (%r, %s)" % (summary.get("latency"), client.state()))
    check([(r.get("direction"), r.get("reason")) for r in records] == [("control", "finished")],
          "--rate 0 leaves one record, its control connection's, finished (%r)" % records)


def served_tests(program, server_threads, cases, with_plain=False):
    """The tests of `cases` one after another against one server of `server_threads` threads (and
    a plain test after them when asked); the server's received-bytes metric then holds the uploads'
    bytes of its records."""
    server, listening = start_json_server(program, 300, "--threads", str(server_threads), "--metrics", "0")
    uploaded = 0
    try:
        for name, arguments, direction, streams in cases:
            before = len(server.snapshot())
            client = run_client(program, listening["port"], *arguments, "--seconds", "2", "--json", seconds=2 + 30)
            ends = streams * (2 if direction == "both" else 1) + 1
            records = test_records(server, before, ends, 30)
            uploaded += check_test_against_records(name, client, records, direction, streams)
        if with_plain:
            plain_test(program, server, listening["port"])
            probes_alone(program, server, listening["port"])
        url = listening.get("metrics")
        received = scrape_received(url) if url else None
        check(received == uploaded and uploaded > 0,
              "listen --threads %d: received_bytes_total is the upload records' bytes (%r, %r)"
              % (server_threads, received, uploaded))
        check(server.process.poll() is None, "listen --threads %d still serves after its tests" % server_threads)
        check(end_server(server, program.takes_signals) == 0, "listen --threads %d exits 0" % server_threads)
    finally:
        server.stop()


def uploads_and_two_way(program):
    """Uploads of 1, 2 and 8 streams with as many threads at both ends, then a two-way test of
    other-sized sends and a plain test on one server."""
    for threads in (1, 2, 8):
        served_tests(program, threads, [("upload, --parallel %d --threads %d" % (threads, threads),
                                          ["--upload", "--parallel", str(threads), "--threads", str(threads)],
                                          "upload", threads)])
    served_tests(program, 2, [("two-way, --parallel 2 --length 64K", ["--bidir", "--parallel", "2", "--length", "64K"], "both", 2)],
                 with_plain=True)


def run_briefly(program, *arguments):
    return subprocess.run(program.command(*arguments), capture_output=True, timeout=60)


def refused_options(program):
    cases = [
        (["test", "127.0.0.1:1", "--length", "64K"], "a test's --length sizes its uploads: it goes with --upload or --bidir"),
        (["test", "127.0.0.1:1", "--zerocopy"], "a test's --zerocopy sends its uploads: it goes with --upload or --bidir"),
        (["test", "127.0.0.1:1", "--upload", "--bidir"], "--upload and --bidir go alone: --bidir tests both directions"),
        (["test", "127.0.0.1:1", "--bidir", "--upload", "--length", "64K"],
         "--upload and --bidir go alone: --bidir tests both directions"),
        (["test", "127.0.0.1:1", "--rate", "0", "--no-latency"],
         "--rate 0 measures the latency alone: it does not go with --no-latency"),
        (["test", "127.0.0.1:1", "--rate", "0", "--upload"],
         "--rate 0 opens no stream: it goes without --upload, --bidir, --parallel and --idle"),
        (["test", "127.0.0.1:1", "--idle", "61"], "--idle needs the idle phase's seconds, a whole number from 0 to 60"),
        (["test", "127.0.0.1:1", "--idle", "1", "--no-latency"],
         "--idle measures the latency: it does not go with --no-latency"),
    ] + [(["test", "127.0.0.1:1", "--congestion", *name],
          "--congestion needs the name of a congestion control (reno, cubic, bbr: up to 15 letters, digits, '_', "
          "'-' or '.')") for name in ([], [""], ["sixteen_letters_"], ["re no"], ["../bbr"])]
    for arguments, message in cases:
        result = run_briefly(program, *arguments)
        first = result.stderr.decode("utf-8", "replace").splitlines()[:1]
        check(result.returncode == 2 and first == [message] and result.stdout == b"",
              "%r exits 2 saying why (%r, %r)" % (arguments, result.returncode, first))


def start_dialog_server(dialog, seconds):
    """The dialogs' engine on 127.0.0.1: the running program (it stops when its input closes) and
    its port."""
    server = Running(dialog.command(str(seconds)), stdin=subprocess.PIPE)
    if not server.wait_for_line(lambda line: line.isdigit(), start_seconds(not dialog.takes_signals)):
        server.stop()
        raise RuntimeError("the dialogs' engine did not listen: %s" % server.state())
    return server, int(server.snapshot()[0])


def against_the_dialog_engine(program, dialog):
    """An upload or two-way test against a server that only sends: one line (with --json one error
    object) and exit code 4 at once, long before the test's seconds; the server goes on serving a
    plain test."""
    emulated = not program.takes_signals
    plain_seconds = run_seconds(1, emulated)
    server, port = start_dialog_server(dialog, 3 * start_seconds(emulated) + plain_seconds + 60)
    where = "127.0.0.1:%d" % port
    try:
        cases = [
            (["--upload"], False, "an upload test"),
            (["--bidir", "--parallel", "3"], False, "a two-way test"),
            (["--upload", "--json"], True, "an upload test"),
            (["--sender-figures"], False, "a download with the sender's figures (--sender-figures)"),
            (["--congestion", "reno"], False, "a test of its congestion control (--congestion)"),
        ]
        for arguments, as_json, test in cases:
            # --seconds long enough that a client that streamed instead would be killed at its limit.
            started = time.monotonic()
            client = run_client(program, port, "--seconds", "120", *arguments, seconds=10)
            code = client.process.returncode
            took = time.monotonic() - started
            message = "the server at %s only sends (a dialog or an older version): it cannot take %s" % (where, test)
            errors = client.stderr.decode("utf-8", "replace").splitlines()
            if as_json:
                try:
                    error = json.loads(errors[0]) if len(errors) == 1 else {}
                except ValueError:
                    error = {}
                said = error.get("type") == "error" and error.get("exit_code") == PLAIN_SERVER_EXIT and \
                    error.get("message") == message
            else:
                said = errors == [message]
            check(code == PLAIN_SERVER_EXIT and said and client.snapshot() == [],
                  "%r against the dialogs' engine: exit 4 and one %s on stderr, after %.1f s (%s)"
                  % (arguments, "error object" if as_json else "line", took, client.state()))

        check(server.process.poll() is None, "the dialogs' engine still serves after the refused tests")
        # A test as it comes measures its latency where the server answers probes: this one
        # cannot, so the test runs as the dialogs' own, saying so once.
        client = run_client(program, port, "--seconds", str(plain_seconds), "--json", seconds=plain_seconds + 30)
        connected, summary = client_figures(client)
        notices = [json.loads(line) for line in client.stderr.decode("utf-8", "replace").splitlines()]
        check(client.process.returncode == 0 and summary.get("bytes", 0) > 0 and connected.get("latency") is False and
              "latency" not in summary and notices == [{
                  "type": "notice", "message": "the server at %s speaks only the plain wire (a dialog or an older "
                  "version): the test runs without measuring its latency" % where}],
              "a test as it comes against the dialogs' engine gets bytes, without latency, said once (%r, %s)"
              % (summary.get("bytes"), client.state()))
        server.process.stdin.close()
        check(server.finish(30) == 0, "the dialogs' engine stops when its input closes (%s)" % server.state())
    finally:
        server.stop()


def across_builds(server_program, client_program, name, arguments, direction, streams):
    """A test of one build against the server of the other; an emulated side gets the longer
    run and start allowances that wine needs, and an emulated server is left to end by its seconds."""
    emulated = not (server_program.takes_signals and client_program.takes_signals)
    seconds = run_seconds(2, not client_program.takes_signals)
    server, listening = start_json_server(server_program, outlasting_seconds(seconds, emulated))
    try:
        before = len(server.snapshot())
        client = run_client(client_program, listening["port"], *arguments, "--seconds", str(seconds), "--json",
                            seconds=seconds + 30)
        ends = streams * (2 if direction == "both" else 1) + 1
        records = test_records(server, before, ends, start_seconds(emulated))
        check_test_against_records(name, client, records, direction, streams)
        # The probes' clock and their frames are each system's own: both ends answer and time them.
        # Under load an emulated server held to two processors was seen to answer none within the
        # test's short loaded phase (its worker busy with four streams), so the idle phase's are
        # what must have come; the loaded ones are told.
        latency = client_figures(client)[1].get("latency") or {}
        check(latency.get("idle", {}).get("probes", 0) > 0 and latency.get("idle", {}).get("median_ms") is not None,
              "%s: the probes were answered and timed (idle %r, loaded %r)"
              % (name, latency.get("idle"), latency.get("loaded")))
        check(end_server(server, server_program.takes_signals) == 0, "%s: the server exits 0" % name)
    finally:
        server.stop()


def congestion_across_builds(windows, linux):
    """Windows lets no program choose a connection's congestion control: a Windows client's
    download that names one is the Linux server's to send with it, its upload is refused before it
    starts with the reason, and a Windows server refuses a download that names one."""
    seconds = run_seconds(2, True)
    server, listening = start_json_server(linux, outlasting_seconds(seconds, True))
    try:
        client = run_client(windows, listening["port"], "--congestion", "reno", "--seconds", str(seconds), "--json",
                            seconds=seconds + 30)
        summary = next((json.loads(line) for line in client.snapshot() if '"summary"' in line), {})
        senders = [stream.get("sender") or {} for stream in summary.get("tcp", [])]
        check(client.process.returncode == 0 and senders and
              all(sender.get("congestion_control") == "reno" for sender in senders),
              "a Windows download naming reno: the Linux server sends with it (%r, %s)" % (senders, client.state()))
        client = run_client(windows, listening["port"], "--congestion", "reno", "--upload", "--seconds", str(seconds),
                            seconds=seconds + 30)
        errors = client.stderr.decode("utf-8", "replace").splitlines()
        check(client.process.returncode == 1 and errors == [
            "this machine cannot send its uploads with congestion control reno: Windows lets no program choose one "
            "per connection (a download asks the server's)"],
            "a Windows upload naming reno is refused before it starts, saying why (%s)" % client.state())
        check(end_server(server, linux.takes_signals) == 0, "the Linux server exits 0")
    finally:
        server.stop()
    server, listening = start_json_server(windows, outlasting_seconds(seconds, True))
    try:
        client = run_client(linux, listening["port"], "--congestion", "reno", "--seconds", str(seconds),
                            seconds=seconds + 30)
        errors = client.stderr.decode("utf-8", "replace").splitlines()
        check(client.process.returncode == 1 and errors == [
            "the server at 127.0.0.1:%d refused a test of its congestion control (--congestion): its system cannot "
            "use that congestion control" % listening["port"]],
            "a Windows server refuses a download naming reno, and the Linux client says so (%s)" % client.state())
        check(end_server(server, windows.takes_signals) == 0, "the Windows server exits 0")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--dialog-server", required=True, help="the dialogs' engine as a program (dialog_engine_server)")
    parser.add_argument("--runner", help="a program that runs the Windows programs (wine)")
    parser.add_argument("--linux-cli", help="with --runner: the Linux CLI, to test both builds against each other")
    options = parser.parse_args()

    with ProgramCopy(options.cli, options.runner) as program, \
            ProgramCopy(options.dialog_server, options.runner) as dialog:
        if not options.runner:
            refused_options(program)
            uploads_and_two_way(program)
        against_the_dialog_engine(program, dialog)
        if options.linux_cli:
            if os.path.exists(options.linux_cli):
                with ProgramCopy(options.linux_cli) as linux:
                    across_builds(program, linux, "Windows server, Linux two-way client",
                                  ["--bidir", "--parallel", "2"], "both", 2)
                    across_builds(linux, program, "Linux server, Windows upload client",
                                  ["--upload", "--parallel", "2"], "upload", 2)
                    congestion_across_builds(program, linux)
            else:
                print("skip  the Linux CLI is not built (%s): no test between the two builds" % options.linux_cli)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
