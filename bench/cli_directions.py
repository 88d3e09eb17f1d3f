#!/usr/bin/env python3
"""Both directions of the headless front end over 127.0.0.1 against iperf3 in the same run: one
stream downloading (our server sends; iperf3 -R), uploading (our client sends; plain iperf3) and
both ways at once (--bidir), ours with 4096-byte and 1 MiB sends, iperf3 with its default writes
and with -Z (sendfile). Rounds are interleaved (ours, then iperf3's, then ours again...) so that a
busy moment of a shared machine weighs on both; the medians and the ratios against the targets
are printed. The run never fails on them."""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "speedtest"))
from cli_support import ProgramCopy, Running  # noqa: E402
from iperf3_run import iperf3_end  # noqa: E402

# Each direction's one stream against iperf3's default and -Z; --bidir against iperf3 --bidir.
TARGET_ONE_STREAM = 2.0
TARGET_BIDIR = 1.0
DIRECTIONS = {"download": [], "upload": ["--upload"], "bidir": ["--bidir"]}
IPERF_FLAGS = {"download": ["-R"], "upload": [], "bidir": ["--bidir"]}


def ours(program, direction, length, seconds):
    """Our client's average bits per second over the whole run (both directions summed for --bidir),
    from its JSON summary: the receivers' exact totals over the run's time. No seconds are left out:
    an upload's seconds come from the server's once-a-second reports, which lag, so leaving the
    first second out would move bytes of it into the average."""
    server = Running(program.command("listen", "0", "--bind", "127.0.0.1", "--length", length, "--json"))
    try:
        if not server.wait_for_line(lambda line: '"listening"' in line, 30):
            raise RuntimeError("our server did not start")
        port = next(json.loads(line)["port"] for line in server.snapshot() if '"listening"' in line)
        command = ["test", "127.0.0.1:%d" % port, "--seconds", str(seconds), "--json"]
        command += DIRECTIONS[direction]
        if direction != "download":
            command += ["--length", length]
        client = Running(program.command(*command))
        client.finish(seconds + 30)
        summary = next(json.loads(line) for line in client.snapshot() if '"summary"' in line)
        return summary["average_bits_per_second"]
    finally:
        server.signal()
        server.finish(30)


def iperf3(direction, zerocopy, seconds):
    """iperf3's received bits per second with one stream (both directions summed for --bidir) after
    its first second."""
    end = iperf3_end(seconds, IPERF_FLAGS[direction] + (["-Z"] if zerocopy else []), omit=1)
    total = end["sum_received"]["bits_per_second"]
    if direction == "bidir":
        total += end["sum_received_bidir_reverse"]["bits_per_second"]
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()

    figures = {}
    with ProgramCopy(options.cli) as program:
        for _ in range(options.rounds):
            for direction in DIRECTIONS:
                for length in ("4096", "1M"):
                    figures.setdefault(("ours", direction, length), []).append(
                        ours(program, direction, length, options.seconds))
                for zerocopy in (False, True):
                    figures.setdefault(("iperf3", direction, zerocopy), []).append(
                        iperf3(direction, zerocopy, options.seconds))

    def median(key):
        return statistics.median(figures[key])

    print("median of %d interleaved rounds, %d s each, one stream, 127.0.0.1 (Gbit/s)" % (options.rounds,
                                                                                      options.seconds))
    for direction in DIRECTIONS:
        default = median(("iperf3", direction, False))
        zerocopy = median(("iperf3", direction, True))
        print("%-8s iperf3 %.2f, iperf3 -Z %.2f" % (direction, default / 1e9, zerocopy / 1e9))
        target = TARGET_BIDIR if direction == "bidir" else TARGET_ONE_STREAM
        for length in ("4096", "1M"):
            rate = median(("ours", direction, length))
            print("         ours --length %-4s %.2f: %.2fx iperf3, %.2fx iperf3 -Z (target %.1fx)"
                  % (length, rate / 1e9, rate / default, rate / zerocopy, target))
    return 0


if __name__ == "__main__":
    sys.exit(main())
