#!/usr/bin/env python3
"""Throughput of the headless front end over 127.0.0.1 against iperf3 in the same run.

Our server and client run as two processes for 10 s; iperf3 then streams in the same direction
(-R: the server sends) once with 4 KB writes, like our 4096-byte blocks, and once with its default
writes. The figures and the ratios are printed; the run never fails on them."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "speedtest"))
from cli_support import LABEL, ProgramCopy, Running, size_bytes  # noqa: E402
from iperf3_run import iperf3_bits_per_second  # noqa: E402

TARGET_VS_4K = 1.5
TARGET_VS_DEFAULT = 0.5


def ours(cli, seconds):
    """Our client's average after `seconds - 1` monitor seconds, in bytes per second."""
    with ProgramCopy(cli) as program:
        server = Running(program.command("listen", "0"))
        listening = re.compile(r"listening on port (\d+)")
        if not server.wait_for_line(listening.match, 30):
            server.stop()
            raise RuntimeError("our server did not start")
        port = int(next(match.group(1) for match in map(listening.match, server.snapshot()) if match))
        try:
            client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", str(seconds)))
            client.finish(seconds + 30)
            labels = client.labels()
            # The last label may cover the stop; the one before it is a whole second's average.
            shown = labels[min(len(labels), seconds - 1) - 1]
            return size_bytes(LABEL.match(shown).group(2)), shown
        finally:
            server.signal()
            server.finish(30)


def iperf3(seconds, length=None, streams=1, omit=0):
    """iperf3's received bytes per second over 127.0.0.1, the server sending (-R), with `streams`
    connections (-P) and its first `omit` seconds left out (-O)."""
    return iperf3_bits_per_second(seconds, omit=omit, length=length, streams=streams) / 8


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    options = parser.parse_args()

    ours_rate, label = ours(options.cli, options.seconds)
    rate_4k = iperf3(options.seconds, "4K")
    rate_default = iperf3(options.seconds)

    def gbit(rate):
        return rate * 8 / 1e9

    print("zanthe-speedtest-cli, client average: %.2f Gbit/s  (label: %s)" % (gbit(ours_rate), label))
    print("iperf3 -R -l 4K:                       %.2f Gbit/s" % gbit(rate_4k))
    print("iperf3 -R:                             %.2f Gbit/s" % gbit(rate_default))
    for name, ratio, target in (("iperf3 -l 4K", ours_rate / rate_4k, TARGET_VS_4K),
                                ("iperf3 default", ours_rate / rate_default, TARGET_VS_DEFAULT)):
        verdict = "meets" if ratio >= target else "below"
        print("ratio to %-15s %.2f x  (target >= %.1f x: %s)" % (name + ":", ratio, target, verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main())
