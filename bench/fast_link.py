#!/usr/bin/env python3
"""The headless front end on fast links against iperf3 on the same path, in the same run.

Each case runs our server and client, then iperf3 (-R: the server sends, as ours does), in three
interleaved rounds; the medians and their ratios are printed. The cases: one stream with 128 KiB
sends against iperf3's default writes, one stream with 4096-byte sends against iperf3 -l 4K, and
2 and 4 streams with as many worker threads against iperf3 -P 2 / -P 4. They run over 127.0.0.1
and, as root, over a veth pair between two network namespaces that this program makes and deletes
again; then over such a pair shaped to 1 Gbit/s (tc tbf), where the payload's truth is the rate
times 1448/1514 (TCP's payload in a full Ethernet frame with timestamps). Traffic goes only to
127.0.0.1 and to addresses inside those namespaces. Figures only: the run never fails on them."""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "speedtest"))
from cli_support import ProgramCopy, Running  # noqa: E402
from iperf3_run import iperf3_bits_per_second  # noqa: E402
from veth_link import LOOPBACK, PAYLOAD_SHARE, VethLink, end_on_terminate, namespaces_permitted  # noqa: E402

SHAPED_RATE = 1e9


def ours(program, path, seconds, length, streams, threads):
    """Our client's JSON summary (after its first second) for one run."""
    server = Running(path.server_prefix + program.command(
        "listen", "0", "--bind", path.address, "--json", "--length", str(length), "--threads", str(threads),
        "--seconds", str(seconds + 30)))
    try:
        if not server.wait_for_line(lambda line: '"listening"' in line, 30):
            raise RuntimeError("our server did not start: %r" % server.snapshot()[:2])
        port = json.loads(server.snapshot()[0])["port"]
        client = Running(path.client_prefix + program.command(
            "test", "%s:%d" % (path.address, port), "--no-latency", "--json", "--seconds", str(seconds), "--omit", "1",
            "--parallel", str(streams), "--threads", str(threads)))
        client.finish(seconds + 30)
        lines = [json.loads(line) for line in client.snapshot() if line.startswith("{")]
        summary = lines[-1] if lines and lines[-1].get("type") == "summary" else None
        if summary is None or not summary.get("average_bits_per_second"):
            raise RuntimeError("our client gave no average: %r %r" % (client.snapshot()[-2:], client.stderr[:200]))
        return summary
    finally:
        server.signal()
        server.finish(30)


def iperf3(path, seconds, length=None, streams=1):
    """iperf3's received bits per second (the server sending), its first second left out."""
    return iperf3_bits_per_second(seconds - 1, omit=1, length=length, streams=streams, address=path.address,
                                  fixed_port=path.fixed_port, server_prefix=path.server_prefix,
                                  client_prefix=path.client_prefix)


def gbit(bits):
    return "%.2f" % (bits / 1e9)


def compare(program, path, seconds, rounds):
    """The four cases on one path, interleaved round by round; prints one row each."""
    cases = [
        # (name, our send length, streams, threads, iperf3's -l, iperf3's name)
        ("1 stream, --length 128K", 128 * 1024, 1, 1, None, "iperf3 -R"),
        ("1 stream, --length 4096", 4096, 1, 1, "4K", "iperf3 -R -l 4K"),
        ("2 streams, --threads 2, 128K", 128 * 1024, 2, 2, None, "iperf3 -R -P 2"),
        ("4 streams, --threads 4, 128K", 128 * 1024, 4, 4, None, "iperf3 -R -P 4"),
    ]
    ours_rates = {case[0]: [] for case in cases}
    theirs = {case[0]: [] for case in cases}
    cpu = {}
    for _ in range(rounds):
        for name, length, streams, threads, iperf_length, _ in cases:
            summary = ours(program, path, seconds, length, streams, threads)
            ours_rates[name].append(summary["average_bits_per_second"])
            cpu.setdefault(name, []).append((summary["average_bits_per_second"], summary.get("cpu", {}),
                                             summary.get("cpu_bound")))
            theirs[name].append(iperf3(path, seconds, iperf_length, streams))
    print("\n%s (Gbit/s, median of %d)" % (path.name, rounds))
    print("%-30s %8s  %-16s %8s  %6s  %s" % ("ours", "Gbit/s", "iperf3", "Gbit/s", "ratio", "our client's CPU"))
    medians = {}
    for name, _, _, _, _, iperf_name in cases:
        mine = statistics.median(ours_rates[name])
        other = statistics.median(theirs[name])
        medians[name] = mine
        # The CPU of the run whose rate was the median.
        _, use, bound = sorted(cpu[name], key=lambda entry: entry[0])[len(cpu[name]) // 2]
        print("%-30s %8s  %-16s %8s  %5.2fx  %s %% of a core%s" % (
            name, gbit(mine), iperf_name, gbit(other), mine / other, use.get("percent_of_one_core"),
            ", CPU-bound" if bound else ""))
    print("scaling from 1 to 2 threads (128K): %.2fx" % (medians["2 streams, --threads 2, 128K"]
                                                        / medians["1 stream, --length 128K"]))


def shaped(program, path, seconds, rounds):
    truth = SHAPED_RATE * PAYLOAD_SHARE
    mine = []
    other = []
    for _ in range(rounds):
        mine.append(ours(program, path, seconds, 128 * 1024, 1, 2)["average_bits_per_second"])
        other.append(iperf3(path, seconds))
    print("\n%s: payload truth %.1f Mbit/s (median of %d)" % (path.name, truth / 1e6, rounds))
    for name, rates in (("ours, --threads 2 --length 128K", mine), ("iperf3 -R", other)):
        rate = statistics.median(rates)
        print("%-32s %8.1f Mbit/s  %+6.2f %% from truth" % (name, rate / 1e6, (rate / truth - 1) * 100))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--seconds", type=int, default=4, help="each run's length, its first second left out")
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    end_on_terminate()
    print("%d processors; each run %d s, the first left out" % (os.cpu_count() or 1, options.seconds))
    with ProgramCopy(options.cli) as program:
        compare(program, LOOPBACK, options.seconds, options.rounds)
        why_not = namespaces_permitted()
        if why_not:
            print("\nskipped the veth links: %s" % why_not)
            return 0
        with VethLink("fl") as path:
            compare(program, path, options.seconds, options.rounds)
        with VethLink("ft", SHAPED_RATE) as path:
            shaped(program, path, options.seconds, options.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
