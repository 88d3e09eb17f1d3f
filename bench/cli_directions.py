#!/usr/bin/env python3
"""Both directions of the headless front end against iperf3 in the same run: one stream
downloading (our server sends; iperf3 -R), uploading (our client sends; plain iperf3) and both
ways at once (--bidir), ours with 4096-byte, 16 KiB (the default) and 1 MiB sends, iperf3 with its default writes and
with -Z (sendfile). The table is measured over 127.0.0.1 and, as root, over a veth pair between two
network namespaces that this program makes and deletes again (servers in one, clients in the
other). Then, over such a pair shaped to 1 Gbit/s (tbf on both ends, so each direction's sending
end is shaped), the CPU each tool spends per gigabyte it moves: the user and system time of both
its processes, server and client, over the payload's gigabytes (10^9 bytes), for our download and
upload against iperf3 -R and plain.

Rounds are interleaved (ours, then iperf3's, then ours again...) so that a busy moment of a shared
machine weighs on both; the medians and the ratios against the targets are printed. Traffic goes
only to 127.0.0.1 and to addresses inside the namespaces made here. The run never fails on the
figures."""

import argparse
import json
import os
import resource
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "speedtest"))
from cli_support import ProgramCopy, Running  # noqa: E402
from iperf3_run import iperf3_end  # noqa: E402
from veth_link import LOOPBACK, VethLink, end_on_terminate, namespaces_permitted  # noqa: E402

# Each direction's one stream against iperf3's default and -Z; --bidir against iperf3 --bidir.
TARGET_ONE_STREAM = 2.0
TARGET_BIDIR = 1.0
# Our CPU per gigabyte against iperf3's on the shaped link, in each direction.
TARGET_CPU_PER_GIGABYTE = 0.7
SHAPED_RATE = 1e9
DIRECTIONS = {"download": [], "upload": ["--upload"], "bidir": ["--bidir"]}
IPERF_FLAGS = {"download": ["-R"], "upload": [], "bidir": ["--bidir"]}
LENGTHS = ("4096", "16K", "1M")
SECTIONS = ("loopback", "veth", "cpu")


def ours(program, path, direction, length, seconds):
    """Our client's JSON summary of one run. Its average is over the whole run (both directions
    summed for --bidir): the receivers' exact totals over the run's time. No seconds are left out,
    so that the CPU table's time and bytes cover the same run. Both processes have ended when it
    returns."""
    # The server's own limit ends it even if no signal reaches it.
    server = Running(path.server_prefix + program.command(
        "listen", "0", "--bind", path.address, "--length", length, "--json", "--seconds", str(seconds + 60)))
    try:
        if not server.wait_for_line(lambda line: '"listening"' in line, 30):
            raise RuntimeError("our server did not start: %s" % server.state())
        port = next(json.loads(line)["port"] for line in server.snapshot() if '"listening"' in line)
        command = ["test", "%s:%d" % (path.address, port), "--no-latency", "--seconds", str(seconds), "--json"]
        command += DIRECTIONS[direction]
        if direction != "download":
            command += ["--length", length]
        client = Running(path.client_prefix + program.command(*command))
        client.finish(seconds + 30)
        summary = next((json.loads(line) for line in client.snapshot() if '"summary"' in line), None)
        if summary is None or not summary.get("average_bits_per_second"):
            raise RuntimeError("our client gave no average: %s" % client.state())
        return summary
    finally:
        server.signal()
        server.finish(30)


def iperf3(path, direction, seconds, flags=(), omit=1):
    """The "end" object of one iperf3 run with one stream in `direction`, after its first `omit`
    seconds."""
    return iperf3_end(seconds, IPERF_FLAGS[direction] + list(flags), omit=omit, address=path.address,
                      fixed_port=path.fixed_port, server_prefix=path.server_prefix, client_prefix=path.client_prefix)


def received(end, direction, what):
    """iperf3's received `what` ("bits_per_second", "bytes"), both directions summed for --bidir."""
    total = end["sum_received"][what]
    if direction == "bidir":
        total += end["sum_received_bidir_reverse"][what]
    return total


def with_cpu_seconds(measure):
    """What `measure()` gives and the CPU seconds (user and system) of the processes it started and
    waited for: the growth of this program's children's usage, which only ended and waited-for
    children add to. Every measurement here waits for all it started, one after the other."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = measure()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return result, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def directions_table(program, path, seconds, rounds):
    """Every direction, ours with each send length and iperf3 with and without -Z, interleaved round
    by round; prints the medians and the ratios against the targets."""
    figures = {}
    for _ in range(rounds):
        for direction in DIRECTIONS:
            for length in LENGTHS:
                figures.setdefault(("ours", direction, length), []).append(
                    ours(program, path, direction, length, seconds)["average_bits_per_second"])
            for zerocopy in (False, True):
                end = iperf3(path, direction, seconds, ["-Z"] if zerocopy else [])
                figures.setdefault(("iperf3", direction, zerocopy), []).append(
                    received(end, direction, "bits_per_second"))

    def median(key):
        return statistics.median(figures[key])

    print("median of %d interleaved rounds, %d s each, one stream, %s (Gbit/s)" % (rounds, seconds, path.name))
    for direction in DIRECTIONS:
        default = median(("iperf3", direction, False))
        zerocopy = median(("iperf3", direction, True))
        print("%-8s iperf3 %.2f, iperf3 -Z %.2f" % (direction, default / 1e9, zerocopy / 1e9))
        target = TARGET_BIDIR if direction == "bidir" else TARGET_ONE_STREAM
        for length in LENGTHS:
            rate = median(("ours", direction, length))
            print("         ours --length %-4s %.2f: %.2fx iperf3, %.2fx iperf3 -Z (target %.1fx)"
                  % (length, rate / 1e9, rate / default, rate / zerocopy, target))


def cpu_table(program, path, seconds, rounds):
    """CPU seconds per gigabyte of payload, both ends summed, for download and upload: ours with
    each send length against iperf3 (-R for the download), interleaved round by round. iperf3 runs
    without leaving a second out, as ours does, so that its CPU and its bytes cover the same run."""
    figures = {}

    def add(key, cpu_seconds, payload_bytes, bits_per_second):
        figures.setdefault(key, []).append((cpu_seconds / (payload_bytes / 1e9), bits_per_second))

    for _ in range(rounds):
        for direction in ("download", "upload"):
            for length in LENGTHS:
                summary, cpu = with_cpu_seconds(lambda: ours(program, path, direction, length, seconds))
                add(("ours", direction, length), cpu, summary["bytes"], summary["average_bits_per_second"])
            end, cpu = with_cpu_seconds(lambda: iperf3(path, direction, seconds, omit=0))
            add(("iperf3", direction), cpu, received(end, direction, "bytes"),
                received(end, direction, "bits_per_second"))

    def median(key):
        # The CPU per gigabyte's median, with the rate of the run it came from.
        runs = sorted(figures[key])
        return runs[len(runs) // 2]

    print("CPU seconds per gigabyte (10^9 payload bytes), server and client summed, median of %d interleaved "
          "rounds, %d s each, one stream, %s" % (rounds, seconds, path.name))
    for direction, iperf_name in (("download", "iperf3 -R"), ("upload", "iperf3")):
        reference, reference_rate = median(("iperf3", direction))
        print("%-8s %-9s      %.3f s/GB at %.0f Mbit/s" % (direction, iperf_name, reference, reference_rate / 1e6))
        for length in LENGTHS:
            per_gigabyte, rate = median(("ours", direction, length))
            print("         ours --length %-4s %.3f s/GB at %.0f Mbit/s: %.2fx %s (target at most %.1fx)"
                  % (length, per_gigabyte, rate / 1e6, per_gigabyte / reference, iperf_name, TARGET_CPU_PER_GIGABYTE))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sections", default=",".join(SECTIONS),
                        help="which of %s to run, comma-separated (all by default)" % ", ".join(SECTIONS))
    options = parser.parse_args()
    sections = options.sections.split(",")
    if any(section not in SECTIONS for section in sections):
        parser.error("--sections takes %s" % ", ".join(SECTIONS))
    end_on_terminate()

    with ProgramCopy(options.cli) as program:
        if "loopback" in sections:
            directions_table(program, LOOPBACK, options.seconds, options.rounds)
        if "veth" not in sections and "cpu" not in sections:
            return 0
        why_not = namespaces_permitted()
        if why_not:
            print("skipped the veth links: %s" % why_not)
            return 0
        if "veth" in sections:
            with VethLink("dv") as path:
                directions_table(program, path, options.seconds, options.rounds)
        if "cpu" in sections:
            with VethLink("dt", SHAPED_RATE, ("server", "client")) as path:
                cpu_table(program, path, options.seconds, options.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
