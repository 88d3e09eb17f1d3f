#!/usr/bin/env python3
"""What the latency probes cost a test on loopback: the same download with its probes (as a test
runs unless told otherwise, its idle phase shortened to 1 s) and without them (--no-latency), in
interleaved rounds against one server, each figure the client's JSON average over the streams'
seconds. The medians and their ratio are printed; the run never fails on them. The target: the
probes take no more than 1 % of the throughput (a ratio of at least 0.99)."""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "speedtest"))
from cli_support import ProgramCopy, Running  # noqa: E402

TARGET = 0.99


def average(program, port, seconds, *options):
    client = Running(program.command("test", "127.0.0.1:%d" % port, "--seconds", str(seconds), "--json", *options))
    client.finish(seconds + 30)
    summary = next(json.loads(line) for line in client.snapshot() if '"summary"' in line)
    return summary["average_bits_per_second"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()

    with ProgramCopy(options.cli) as program:
        server = Running(program.command("listen", "0", "--json"))
        if not server.wait_for_line(lambda line: '"listening"' in line, 30):
            server.stop()
            raise RuntimeError("the server did not start")
        port = next(json.loads(line) for line in server.snapshot() if '"listening"' in line)["port"]
        probed, plain = [], []
        try:
            for _ in range(options.rounds):
                probed.append(average(program, port, options.seconds, "--idle", "1"))
                plain.append(average(program, port, options.seconds, "--no-latency"))
        finally:
            server.signal()
            server.finish(30)

    def gbit(values):
        return ", ".join("%.2f" % (value / 1e9) for value in values)

    print("with probes (Gbit/s):    %s; median %.2f" % (gbit(probed), statistics.median(probed) / 1e9))
    print("without probes (Gbit/s): %s; median %.2f" % (gbit(plain), statistics.median(plain) / 1e9))
    ratio = statistics.median(probed) / statistics.median(plain)
    print("ratio with/without: %.3f x  (target >= %.2f x: %s)" % (ratio, TARGET, "meets" if ratio >= TARGET else "below"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
