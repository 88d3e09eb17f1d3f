#!/usr/bin/env python3
"""The senders' TCP figures on a path that drops: a server, a router and a client, each in a network
namespace of its own, joined by two veth pairs. The router forwards between them and shapes what it
sends on towards each receiver with tbf, whose queue is short enough to overflow, and the senders
use reno, which fills a queue until it drops (bbr, this machine's default, keeps queues short).

Each case runs a test and holds two of its figures against references this project did not write:
- the retransmitted segments its senders report (each sender stream's total in the summary) against
  the kernel's own count over the run, nstat's TcpRetransSegs in the sender's namespace, within 5 %;
- the senders' smoothed round trip (each second's, over the loaded seconds) against ping's, sent from
  the sender's namespace to the receiver's during the same seconds, within 10 %: ping's requests
  wait in the same queue as the data, and its replies take the path of the acknowledgements.

A download names reno with --congestion (the server's namespace stays on bbr), so the request's
congestion control is what the server's streams use; an upload has the client's namespace on reno;
a two-way test names it with --congestion for both ends.

The path and ping are routed_path.py's. Where namespaces cannot be made the test is skipped with
exit code 77."""

import argparse
import json
import sys

from cli_support import ProgramCopy, Running
from namespace_pair import namespaces_permitted
from routed_path import CLIENT_ADDRESS, SERVER_ADDRESS, Pinger, mean, run_on_fresh_paths, wall_clock

SKIP = 77
PORT = 48479
# Slow enough that the shaper, not a busy machine, sets the pace; the queue holds 10 ms of it, so
# reno overflows it every few round trips and the round trip under load is the queue's.
RATE = "100mbit"
QUEUE = "40ms"
STREAMS = 8
SECONDS = 12
# The first seconds are the streams' start: their round trip has not reached the queue's yet.
SETTLED_AFTER = 2
RETRANSMITS_TOLERANCE = 0.05
RTT_TOLERANCE = 0.10
# Fewer retransmits than this would make 5 % a handful of segments: the path did not drop as meant.
FEWEST_RETRANSMITS = 50


# name, the client's options, the namespaces that default to reno, and which ends send: (download
# streams' sender is the server, upload streams' the client).
CASES = (
    ("download, reno asked for with --congestion", ("--congestion", "reno"), (), (True, False)),
    ("upload, the client's namespace on reno", ("--upload",), ("client",), (False, True)),
    ("two-way, reno asked for with --congestion", ("--bidir", "--congestion", "reno"), (), (True, True)),
)


def run_case(namespaces, program, name, options, reno_namespaces, senders):
    """One test on a fresh path: False with what missed printed, True when every figure agrees."""
    download, upload = senders
    for role, outer in (("server", namespaces.server), ("client", namespaces.client)):
        namespaces.congestion_control(outer, "reno" if role in reno_namespaces else "bbr")
    if download:
        namespaces.shape(True, RATE, QUEUE)
    if upload:
        namespaces.shape(False, RATE, QUEUE)
    # Each sending end: its namespace, the receiver's address for ping, and its streams in the
    # JSON's order (downloads first).
    ends = []
    if download:
        ends.append(("download", namespaces.server, CLIENT_ADDRESS, range(0, STREAMS)))
    if upload:
        first = STREAMS if download else 0
        ends.append(("upload", namespaces.client, SERVER_ADDRESS, range(first, first + STREAMS)))

    server = client = None
    pingers = []
    ok = True
    try:
        server = Running(namespaces.run_in(namespaces.server, program.command(
            "listen", str(PORT), "--seconds", str(SECONDS + 60), "--json")))
        if not server.wait_for_line(lambda line: '"type":"listening"' in line, 30):
            print("FAIL %s: the server did not start: %r" % (name, server.snapshot()))
            return False
        before = {namespace: namespaces.retransmitted_segments(namespace) for _, namespace, _, _ in ends}
        pingers = [Pinger(namespaces, namespace, address, SECONDS + 30) for _, namespace, address, _ in ends]
        client = Running(namespaces.run_in(namespaces.client, program.command(
            "test", "%s:%d" % (SERVER_ADDRESS, PORT), "--no-latency", "--seconds", str(SECONDS), "--parallel", str(STREAMS),
            "--json", *options)))
        code = client.finish(SECONDS + 60)
        after = {namespace: namespaces.retransmitted_segments(namespace) for _, namespace, _, _ in ends}
        for pinger in pingers:
            pinger.stop()
        records = [json.loads(line) for line in client.snapshot() if line.startswith("{")]
        if code != 0:
            print("FAIL %s: the client ended with %r; stderr %r" % (name, code, client.stderr))
            return False
        seconds = [record for record in records if record.get("type") == "second" and record["interval"] >= 0.5]
        summary = [record for record in records if record.get("type") == "summary"]
        if len(seconds) < SETTLED_AFTER + 3 or len(summary) != 1:
            print("FAIL %s: %d whole seconds, %d summaries" % (name, len(seconds), len(summary)))
            return False
        loaded = seconds[SETTLED_AFTER:]
        start, end = wall_clock(seconds[SETTLED_AFTER - 1]["time"]), wall_clock(loaded[-1]["time"])

        for (direction, namespace, _, streams), pinger in zip(ends, pingers):
            senders_of = [summary[0]["tcp"][i]["sender"] for i in streams]
            if any(sender is None for sender in senders_of):
                print("FAIL %s: a %s stream without its sender's figures: %r" % (name, direction, senders_of))
                ok = False
                continue
            used = {sender["congestion_control"] for sender in senders_of}
            if used != {"reno"}:
                print("FAIL %s: the %s senders used %r, not reno" % (name, direction, sorted(used)))
                ok = False
            reported = sum(sender["retransmits_total"] for sender in senders_of)
            kernel = after[namespace] - before[namespace]
            print("%s, %s: retransmitted segments reported %d, kernel (nstat TcpRetransSegs) %d"
                  % (name, direction, reported, kernel))
            if kernel < FEWEST_RETRANSMITS:
                print("FAIL %s: the path dropped too little to compare (%d retransmits)" % (name, kernel))
                ok = False
            elif abs(reported - kernel) > RETRANSMITS_TOLERANCE * kernel:
                print("FAIL %s: %s retransmits not within %d %% of the kernel's"
                      % (name, direction, RETRANSMITS_TOLERANCE * 100))
                ok = False

            rtts = [second["tcp"][i]["sender"]["rtt_us"] / 1000 for second in loaded for i in streams
                    if second["tcp"][i]["sender"] is not None and second["tcp"][i]["sender"]["rtt_us"] is not None]
            ours = sum(rtts) / len(rtts) if rtts else None
            replies = pinger.between(start, end)
            ping, count = mean(replies), len(replies)
            print("%s, %s: round trip under load: ours %s ms (%d readings), ping %s ms (%d replies)"
                  % (name, direction, "%.3f" % ours if ours else None, len(rtts),
                     "%.3f" % ping if ping else None, count))
            if ours is None or ping is None or count < 20:
                print("FAIL %s: too few round trips to compare" % name)
                ok = False
            elif abs(ours - ping) > RTT_TOLERANCE * ping:
                print("FAIL %s: %s round trip not within %d %% of ping's" % (name, direction, RTT_TOLERANCE * 100))
                ok = False
        if ok:
            print("ok   %s" % name)
        return ok
    finally:
        for pinger in pingers:
            pinger.stop()
        for running in (client, server):
            if running is not None:
                running.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    options = parser.parse_args()

    refused = namespaces_permitted()
    if refused:
        print("SKIP: the path test needs network namespaces (%s)" % refused)
        return SKIP
    available = open("/proc/sys/net/ipv4/tcp_available_congestion_control").read().split()
    if "reno" not in available:
        print("SKIP: this kernel has no reno (%s)" % " ".join(available))
        return SKIP

    with ProgramCopy(options.cli) as program:
        return run_on_fresh_paths("tf", CASES, lambda path, *case: run_case(path, program, *case))


if __name__ == "__main__":
    sys.exit(main())
