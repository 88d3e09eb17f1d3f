#!/usr/bin/env python3
"""--parallel 1, 2, 4 and 8 over 127.0.0.1 against iperf3 -P with the same counts, in one run.

For each count our server and client run as two processes for a few seconds with --json; the
client's summary average leaves the first second (slow start) out, as iperf3 --omit 1 does. iperf3
then streams in the same direction (-R: the server sends), once with 4 KB writes like our blocks
and once with its default writes. The figures and the ratios are printed side by side; the run
never fails on them."""

import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "speedtest"))
from cli_support import ProgramCopy, Running  # noqa: E402
from cli_throughput import iperf3  # noqa: E402

COUNTS = (1, 2, 4, 8)


def ours(program, streams, seconds):
    """Our client's average in bits per second, without its first second."""
    server = Running(program.command("listen", "0", "--json"))
    try:
        if not server.wait_for_line(lambda line: '"listening"' in line, 30):
            raise RuntimeError("our server did not start")
        port = json.loads(server.snapshot()[0])["port"]
        result = subprocess.run(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--json", "--parallel", str(streams),
                                                "--seconds", str(seconds), "--omit", "1"),
                                capture_output=True, text=True, timeout=seconds + 60, check=True)
        return json.loads(result.stdout.splitlines()[-1])["average_bits_per_second"]
    finally:
        server.signal()
        server.finish(30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--seconds", type=int, default=6)
    options = parser.parse_args()

    rows = []
    with ProgramCopy(options.cli) as program:
        for streams in COUNTS:
            # iperf3 gives bytes per second; the rows are in bits per second, as our JSON.
            rows.append((streams, ours(program, streams, options.seconds),
                         8 * iperf3(options.seconds, "4K", streams=streams, omit=1),
                         8 * iperf3(options.seconds, streams=streams, omit=1)))

    print("streams   zanthe --parallel   iperf3 -P -l 4K   iperf3 -P   ratio to 4K   ratio to default")
    for streams, rate, rate_4k, rate_default in rows:
        print("%7d   %12.2f Gbit/s   %10.2f Gbit/s   %6.2f Gbit/s   %9.2f x   %14.2f x"
              % (streams, rate / 1e9, rate_4k / 1e9, rate_default / 1e9, rate / rate_4k, rate / rate_default))
    return 0


if __name__ == "__main__":
    sys.exit(main())
