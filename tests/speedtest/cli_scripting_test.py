#!/usr/bin/env python3
"""zanthe-speedtest-cli as scripts use it, as a black box over loopback: JSON lines, parallel
streams, bit rates, omitted seconds, send sizes and thread counts, the CPU use of both ends, the
real port of listen, IPv6, malformed options, and Ctrl+C while a connect waits. With --runner (wine) the Windows build runs the JSON and Ctrl+C cases."""

import argparse
import contextlib
import datetime
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

from cli_support import Checks, ProgramCopy, Running, ipv6_loopback_available, outlasting_seconds, size_bytes

check = Checks()
BITS = r"(\d+(?:\.\d+)?) (bit|kbit|Mbit|Gbit|Tbit)/s"
BIT_LABEL = re.compile("^当前速度:" + BITS + ",平均速度:" + BITS + "$")
BIT_UNITS = {"bit": 1, "kbit": 1e3, "Mbit": 1e6, "Gbit": 1e9, "Tbit": 1e12}
LOG_SIZE = re.compile(r"^\S+ \S+  (0|\d+B|\d+(?:\.\d+)?[KMGTPE]B)/S\r?$")


def bit_rate(number, unit):
    return float(number) * BIT_UNITS[unit]


def json_lines(lines):
    """Every line parsed as JSON; a line that is not JSON fails the check and is left out."""
    parsed = []
    for line in lines:
        try:
            parsed.append(json.loads(line))
        except ValueError:
            check(False, "a line is JSON: %r" % line)
    return parsed


def start_json_server(program, *extra):
    """listen on a free port chosen by the program itself (port 0): the running server and the
    port its first JSON line names."""
    server = Running(program.command("listen", "0", "--json", *extra))
    if not server.wait_for_line(lambda line: '"listening"' in line, 60):
        server.stop()
        raise RuntimeError("the server did not start: %r %r" % (server.snapshot(), server.stderr))
    return server, json.loads(server.snapshot()[0])["port"]


def serving(program, client_seconds, clients=1):
    """--seconds for a server that serves `clients` tests of `client_seconds`, one after another,
    started after it: it outlasts them however late within their start allowance they began, and the
    test stops it once they have ended."""
    return str(clients * outlasting_seconds(client_seconds, not program.takes_signals))


def malformed_options(program):
    cases = [
        ["test", "127.0.0.1:1", "--parallel", "0"],
        ["test", "127.0.0.1:1", "--parallel", "129"],
        ["test", "127.0.0.1:1", "--parallel"],
        ["listen", "--parallel", "2"],
        ["test", "127.0.0.1:1", "--bind", "::"],
        ["test", "[::1"],
        ["test", "[::1]5201"],
        ["listen", "--omit", "x"],
        ["test", "127.0.0.1:1", "--units", "bytez"],
        ["listen", "--title", "x"],
        ["chart", "a.log", "-o", "a.svg", "--parallel", "2"],
    ]
    for arguments in cases:
        result = subprocess.run(program.command(*arguments), capture_output=True, timeout=60)
        check(result.returncode == 2 and b"usage:" in result.stderr, "%r exits 2 with usage" % arguments)
        # Right after the command, where it cannot be taken as the value of an option left without one.
        result = subprocess.run(program.command(*(arguments[:1] + ["--json"] + arguments[1:])), capture_output=True,
                                timeout=60)
        try:
            error = json.loads(result.stderr.decode("utf-8").strip())
        except ValueError:
            error = {}
        check(result.returncode == 2 and error.get("type") == "error" and error.get("exit_code") == 2
              and error.get("message") and result.stdout == b"",
              "%r with --json: one JSON error object on stderr, exit 2 (%r)" % (arguments, result.stderr[:200]))


def invalid_lengths_and_threads(program):
    """A size or thread count out of range, malformed or missing exits 2 with a message that names
    the option and the value given."""
    cases = [
        (["listen", "--length", "0"], "--length", "0"),
        (["listen", "--length", "1023"], "--length", "1023"),
        (["listen", "--length=2M"], "--length", "2M"),
        (["listen", "--length", "1048577"], "--length", "1048577"),
        (["listen", "--length", "12X"], "--length", "12X"),
        (["listen", "--length", "K"], "--length", "K"),
        (["listen", "--length="], "--length", ""),
        (["listen", "--length"], "--length", None),
        (["test", "127.0.0.1:1", "--length", "4K"], "--length", None),
        (["listen", "--threads", "0"], "--threads", "0"),
        (["listen", "--threads", "65"], "--threads", "65"),
        (["test", "127.0.0.1:1", "--threads", "x"], "--threads", "x"),
        (["test", "127.0.0.1:1", "--threads"], "--threads", None),
    ]
    for arguments, option, value in cases:
        result = subprocess.run(program.command(*arguments), capture_output=True, timeout=60)
        message = result.stderr.decode("utf-8", "replace").splitlines()[:1]
        named = bool(message) and option in message[0] and (value is None or '"%s"' % value in message[0])
        check(result.returncode == 2 and named,
              "%r exits 2 naming %s %r (%r, %r)" % (arguments, option, value, result.returncode, message))


CPU_KEYS = {"user_seconds", "system_seconds", "percent_of_one_core", "percent_of_machine"}
CPU_LINE = re.compile(r"^CPU (\d+\.\d\d) s user, (\d+\.\d\d) s system: (\d+\.\d) % of one core, "
                      r"(\d+\.\d) % of the machine$")


def plausible_cpu(side, cpu, seconds):
    """The CPU figures of a side over `seconds` of wall time: every key, none negative, no more than
    the machine's processors could give, and the percentages agreeing with the seconds."""
    keys = CPU_KEYS | ({"busiest_thread_percent"} if side in ("server", "client") else set())
    if not isinstance(cpu, dict) or set(cpu) != keys:
        check(False, "the %s's cpu has exactly its keys (%r)" % (side, cpu))
        return
    cpu = {key: value for key, value in cpu.items() if key in CPU_KEYS}
    # The processors the program may run on; Windows counts every one of the machine's.
    counts = {os.cpu_count() or 1, len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else 1}
    processors = max(counts)
    used = cpu["user_seconds"] + cpu["system_seconds"]
    one_core = cpu["percent_of_one_core"]
    check(min(cpu.values()) >= 0 and used <= seconds * processors * 1.1 + 0.05,
          "the %s's CPU seconds are within what the machine has (%r over %.3f s)" % (side, cpu, seconds))
    if seconds >= 0.5:
        check(abs(one_core - used / seconds * 100) <= 2 + 0.05 * one_core,
              "the %s's percent of one core is its CPU seconds over the time (%r over %.3f s)" % (side, cpu, seconds))
    check(any(abs(cpu["percent_of_machine"] * count - one_core) <= 0.2 * count + 0.01 * one_core for count in counts),
          "the %s's percent of the machine is that of one core over the processors %r (%r)" % (side, counts, cpu))


def send_lengths(program, length, text, streams, threads):
    """A server whose every send carries `length` bytes, ended by its --seconds: the client (its
    `streams` connections over `threads` worker threads, as the server's) ends with it and holds
    every byte the server reported sent, and at most the blocks still in flight more. Both ends
    report their CPU use each second and over the run."""
    server, port = start_json_server(program, "--seconds", "4", "--length", text, "--threads", str(threads))
    client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--json", "--seconds", "60",
                                     "--parallel", str(streams), "--threads", str(threads)))
    try:
        check(server.finish(60) == 0 and client.finish(60) == 0, "--length %s: both ends exit 0" % text)
        served = json_lines(server.snapshot())
        received = json_lines(client.snapshot())
        check(served[:1] and served[0].get("length") == length, "--length %s: listen says %d" % (text, length))
        server_summary = served[-1] if served else {}
        client_summary = received[-1] if received else {}
        sent = server_summary.get("bytes", 0)
        got = client_summary.get("bytes", -1)
        in_flight = 4 * length * streams
        check(client_summary.get("end") == "closed" and sent > in_flight and 0 <= got - sent < in_flight,
              "--length %s, %d threads: the client received what the server reported sent, at most the blocks "
              "in flight more (received %d, sent %d)" % (text, threads, got, sent))
        check(sum(client_summary.get("stream_bytes", [])) == got and len(client_summary.get("stream_bytes", [])) == streams,
              "--length %s, %d threads: the streams add up to the client's total" % (text, threads))
        for side, objects in (("server", served), ("client", received)):
            summary = objects[-1] if objects else {}
            seconds = [item for item in objects if item.get("type") == "second"]
            plausible_cpu(side, summary.get("cpu"), summary.get("elapsed", 0))
            check(isinstance(summary.get("cpu_bound"), bool), "the %s's summary says whether it was CPU-bound" % side)
            cpu = summary.get("cpu", {})
            busiest = cpu.get("busiest_thread_percent")
            if busiest is not None:
                # The figure is printed to a tenth: 90.0 may be 89.96, judged not bound.
                check(summary.get("cpu_bound") == (busiest >= 90) or abs(busiest - 90) <= 0.05,
                      "the %s is CPU-bound exactly when a thread was busy for 90 %% of the run (%r)" % (side, cpu))
                if threads == 1 and cpu.get("percent_of_one_core", 0) >= 30:
                    # The one worker thread does nearly all of a busy side's work, so the run's busiest
                    # thread is that one, although it has ended by the time the summary is written.
                    # (A side that had little to do, such as a client of an emulated 32-bit server,
                    # spends as much on starting, printing and its monitor as on receiving.)
                    check(busiest >= 0.5 * cpu.get("percent_of_one_core", 0),
                          "the %s's busiest thread is its worker thread (%r)" % (side, cpu))
            for item in seconds:
                plausible_cpu(side + " second", item.get("cpu"), item.get("interval", 0))
            # Streaming at full speed over loopback takes some processor time on both ends.
            check(summary.get("cpu", {}).get("system_seconds", 0) + summary.get("cpu", {}).get("user_seconds", 0) > 0,
                  "the %s used some CPU" % side)
    finally:
        client.stop()
        server.stop()


def cpu_in_the_text_summary(program):
    server, port = start_json_server(program, "--seconds", serving(program, 2), "--length", "64K")
    client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", "2", "--threads", "1"))
    try:
        check(client.finish(60) == 0, "a text test exits 0")
        lines = client.snapshot()
        found = [CPU_LINE.match(line) for line in lines if CPU_LINE.match(line)]
        check(len(found) == 1, "the text summary has one CPU line (%r)" % lines[-3:])
        busy = [line for line in lines if "may be this machine's limit" in line]
        check(len(busy) <= 1 and all(line.startswith("a thread of this program was busy for ") for line in busy),
              "a CPU-bound run says so in one line (%r)" % busy)
    finally:
        client.stop()
        server.stop()


def listen_prints_its_real_port(program):
    """Port 0 lets listen take the port the system chooses; the port box's number forms wrap to the
    16 bits the port has. Each time listen names the port it really listens on. The forms are typed
    with the port the first run was given (the negative form only for a port above 0x7FFF, which
    the system's ports are on the usual ranges)."""

    def listens_at_the_port_it_names(text, expected):
        server = Running(program.command("listen", text, "--seconds", "30"))
        shown = None
        try:
            found = server.wait_for_line(lambda line: line.startswith("listening on port "), 60)
            shown = int(server.snapshot()[0].split()[-1]) if found else None
            check(shown is not None and (shown == expected if expected else 0 < shown < 65536),
                  "listen %s says the port it listens on (%r)" % (text, server.snapshot()[:1]))
            if shown:
                with socket.create_connection(("127.0.0.1", shown), timeout=10):
                    check(True, "listen %s accepts at the port it names" % text)
        except OSError as error:
            check(False, "listen %s accepts at the port it names (%s)" % (text, error))
        finally:
            server.stop()
        return shown

    port = listens_at_the_port_it_names("0", None)
    if not port:
        return
    forms = ["&H%X" % port, "&O%o" % port] + ([str(port - 65536)] if port >= 0x8000 else [])
    for text in forms:
        listens_at_the_port_it_names(text, port)


def json_parallel_run(program, streams, omit):
    """A test in JSON lines: every second an object, the seconds add up to the summary, each
    stream's bytes add up to the second's, and the summary's average leaves the omitted seconds
    out. The server counts the same number of connections."""
    server, port = start_json_server(program, "--seconds", serving(program, 4))
    client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--json", "--parallel", str(streams),
                                     "--seconds", "4", "--omit", str(omit)))
    try:
        check(client.finish(60) == 0, "a JSON test with %d streams exits 0" % streams)
        objects = json_lines(client.snapshot())
        kinds = [item.get("type") for item in objects]
        check(kinds[:1] == ["connected"] and kinds[-1:] == ["summary"] and set(kinds[1:-1]) == {"second"},
              "the lines are: connected, the seconds, the summary (%r)" % kinds)
        seconds = [item for item in objects if item.get("type") == "second"]
        summary = objects[-1] if objects else {}
        keys = {"side", "time", "elapsed", "interval", "bytes", "bits_per_second", "average_bits_per_second",
                "streams", "stream_bytes", "omitted"}
        # A cycle that comes late (an emulated program on a busy machine) makes one longer second
        # rather than a burst of short ones, so a 4 s run may have three seconds.
        check(len(seconds) >= 3 and all(keys <= set(item) for item in seconds),
              "each second has every key (%d seconds)" % len(seconds))
        check({"bytes", "elapsed", "average_bits_per_second", "omitted_seconds", "streams", "stream_bytes",
               "end"} <= set(summary), "the summary has every key (%r)" % sorted(summary))
        try:
            times = [datetime.datetime.fromisoformat(item["time"]) for item in seconds]
            check(all(time_.utcoffset() is not None for time_ in times), "the times are ISO 8601 with an offset")
        except (KeyError, ValueError) as error:
            check(False, "the times are ISO 8601 with an offset (%s)" % error)
        check(sum(item["bytes"] for item in seconds) == summary.get("bytes") and summary.get("bytes", 0) > 0,
              "the seconds add up to the summary's total (%d bytes)" % summary.get("bytes", 0))
        # A run that ends by its seconds ends on a tick: what is left after the last second is
        # nothing, and no empty second of no length may follow it (a plot would show a drop to 0).
        check(all(item["interval"] > 0 or item["bytes"] > 0 for item in seconds),
              "no second is empty and of no length (%r)" % [(item["interval"], item["bytes"]) for item in seconds])
        check(all(sum(item["stream_bytes"]) == item["bytes"] and len(item["stream_bytes"]) == streams
                  for item in seconds), "each second's streams add up to its bytes")
        check(len(summary.get("stream_bytes", [])) == streams and all(b > 0 for b in summary["stream_bytes"])
              and sum(summary["stream_bytes"]) == summary["bytes"], "every one of the %d streams carried bytes" % streams)
        check(summary.get("end") == "seconds" and summary.get("streams") == streams,
              "the summary says the run ended by its seconds")
        check(all(abs(item["bits_per_second"] - item["bytes"] * 8 / item["interval"]) <= 0.002 * item["bits_per_second"] + 8
                  for item in seconds if item["interval"] >= 0.5), "bits per second are the bytes over the interval")
        check([item["omitted"] for item in seconds[:omit + 1]] == [True] * omit + [False],
              "exactly the first %d seconds are marked omitted" % omit)
        counted = [item for item in seconds if not item["omitted"]]
        expected = sum(item["bytes"] for item in counted) * 8 / sum(item["interval"] for item in counted)
        check(abs(summary.get("average_bits_per_second", 0) - expected) <= 0.01 * expected,
              "the summary's average leaves the omitted seconds out (%r, %.0f)" % (summary.get("average_bits_per_second"), expected))
    finally:
        client.stop()
        server.stop()
    served = [item for item in json_lines(server.snapshot()) if item.get("type") == "second"]
    check(max((item["streams"] for item in served), default=0) == streams,
          "the server held %d connections at once" % streams)


def bits_agree_with_bytes(program):
    """--units bits prints the same seconds as the log writes in bytes, as bit rates."""
    server, port = start_json_server(program, "--seconds", serving(program, 4))
    client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--units", "bits", "--seconds", "4",
                                     "--omit", "1"))
    try:
        check(client.finish(60) == 0, "a test in bits exits 0")
        labels = [BIT_LABEL.match(line) for line in client.snapshot() if line.startswith("当前速度:")]
        check(len(labels) >= 3 and all(labels), "the labels are bit rates: %r" % client.snapshot()[1:3])
        log = (program.log("SpeedTestClient.Log") or b"").decode("utf-8", "replace").splitlines()
        logged = [size_bytes(match.group(1)) for match in map(LOG_SIZE.match, log) if match]
        shown = [bit_rate(match.group(1), match.group(2)) for match in labels if match]
        pairs = [(bits, size) for bits, size in zip(shown, logged) if size > 1 << 20]
        # The log truncates to 3 digits and the label rounds to 3, each from the same second.
        check(pairs and all(abs(bits / 8 - size) <= 0.02 * size for bits, size in pairs),
              "each bit rate is its logged second times eight (%r)" % pairs[:3])
        check(any(re.fullmatch("average " + BITS + r" over \d+\.\d s \(the first 1 s omitted\)", line)
                  for line in client.snapshot()), "the closing average is a bit rate without the omitted second")
    finally:
        client.stop()
        server.stop()


@contextlib.contextmanager
def full_backlog_listener():
    """A listener whose queue is full, so that the system drops a new connect's SYN and the connect
    waits: the socket listens with the smallest backlog and connections fill it, never accepted."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    fillers = []
    try:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        for _ in range(8):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", port))
            fillers.append(filler)
        time.sleep(0.2)
        yield port
    finally:
        for filler in fillers:
            filler.close()
        listener.close()


def interrupt_once(program, number):
    """One Ctrl+C (or SIGTERM) while the test waits in its connect: the exit code, the seconds it
    took, what it wrote to stderr and to stdout."""
    with full_backlog_listener() as port:
        client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--json"),
                         preexec_fn=os.setsid if not program.takes_signals else None)
        try:
            time.sleep(2 if program.takes_signals else 6)
            still_connecting = client.process.poll() is None and not client.snapshot()
            check(still_connecting, "the test waits in its connect")
            started = time.monotonic()
            if program.takes_signals:
                client.signal(number)
            else:
                # wine turns a SIGINT of the process group into the console's Ctrl+C event.
                os.killpg(client.process.pid, number)
            code = client.finish(30)
            return code, time.monotonic() - started, client.stderr, client.snapshot()
        finally:
            client.stop()


def interrupt_while_connecting(program, stop_signals):
    """Ctrl+C (or SIGTERM) while the connect waits for an answer ends the program at once with 130,
    not after the connect's 20 s limit."""
    for number in stop_signals:
        code, took, stderr, stdout = interrupt_once(program, number)
        # On a busy machine a program under 32-bit wine (through qemu) sometimes vanishes on the
        # signal without a word and with 0 (older builds as much as this one), or says it ends with
        # 130 while the emulator reports 1. The program has neither outcome of its own, so under a
        # runner a wrong exit code is tried again, twice at most.
        for retry in range(2):
            if program.takes_signals or code == 130:
                break
            print("      the emulated program ended with %r (%r) on the signal; once more" % (code, stderr[:120]))
            code, took, stderr, stdout = interrupt_once(program, number)
        print("      ended %.2f s after %s" % (took, signal.Signals(number).name))
        check(code == 130 and took < 10, "%s ends a waiting connect with 130 (%r after %.1f s)"
              % (signal.Signals(number).name, code, took))
        try:
            error = json.loads(stderr.decode("utf-8").strip())
        except ValueError:
            error = {}
        check(error.get("exit_code") == 130 and "interrupted" in error.get("message", ""),
              "it says so as a JSON error (%r)" % stderr[:200])


def name_of_ipv6_loopback():
    for name in ("localhost", "ip6-localhost", "ip6-loopback"):
        try:
            if any(info[4][0] == "::1" for info in socket.getaddrinfo(name, 1, socket.AF_INET6)):
                return name
        except OSError:
            pass
    return None


def ipv6(program):
    """listen --bind :: serves IPv6 and IPv4 clients; test takes a bracketed IPv6 address and a name
    that resolves to ::1; an IPv4-only server is not reached over IPv6."""
    if not ipv6_loopback_available():
        print("skip  IPv6: this machine has no ::1")
        return
    server, port = start_json_server(program, "--bind", "::", "--seconds", serving(program, 2, clients=3))
    try:
        targets = ["[::1]:%d" % port, "127.0.0.1:%d" % port]
        name = name_of_ipv6_loopback()
        if name:
            targets.append("%s:%d" % (name, port))
        else:
            print("skip  no host name resolves to ::1 here: the IPv6 name case")
        for target in targets:
            result = subprocess.run(program.command("test", target, "--no-latency", "--json", "--seconds", "2"),
                                    capture_output=True, timeout=60)
            objects = [json.loads(line) for line in result.stdout.decode().splitlines() if line.startswith("{")]
            summary = objects[-1] if objects else {}
            check(result.returncode == 0 and summary.get("bytes", 0) > 0,
                  "a dual-stack server streams to %s (%r)" % (target, summary.get("bytes")))
    finally:
        server.stop()
    server, port = start_json_server(program, "--seconds", serving(program, 1))
    try:
        result = subprocess.run(program.command("test", "[::1]:%d" % port, "--no-latency", "--seconds", "1"),
                                capture_output=True, timeout=60)
        # Refused because the server serves IPv4 only, not because it has gone.
        check(result.returncode == 1 and b"cannot connect to [::1]:%d" % port in result.stderr
              and server.process.poll() is None,
              "an IPv4 server is not reached at [::1] (%r)" % result.stderr)
    finally:
        server.stop()
    result = subprocess.run(program.command("listen", "0", "--bind", "::1", "--seconds", "1"),
                            capture_output=True, timeout=60)
    check(result.returncode == 0 and re.search(rb"listening on port \d+ on ::1", result.stdout),
          "listen --bind ::1 names its address (%r)" % result.stdout[:80])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner", help="a program that runs the CLI (wine for the Windows builds)")
    options = parser.parse_args()

    with ProgramCopy(options.cli, options.runner) as program:
        json_parallel_run(program, streams=4, omit=1)
        invalid_lengths_and_threads(program)
        for length, text, streams, threads in ((1024, "1K", 1, 1), (1 << 20, "1M", 3, 3)):
            send_lengths(program, length, text, streams, threads)
        cpu_in_the_text_summary(program)
        interrupt_while_connecting(program, [signal.SIGINT] if options.runner else [signal.SIGINT, signal.SIGTERM])
        if not options.runner:
            malformed_options(program)
            listen_prints_its_real_port(program)
            json_parallel_run(program, streams=1, omit=0)
            bits_agree_with_bytes(program)
            ipv6(program)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
