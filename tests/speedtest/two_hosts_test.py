#!/usr/bin/env python3
"""Two hosts: the CLI server and the CLI client in two network namespaces of their own, joined by a
veth pair shaped with tbf in both directions: server to client at 100 Mbit/s, client to server at
200 Mbit/s. Each case measures one way and must come within its tolerance of the rate it expects:
the TCP payload rate the shaper lets through, or the rate `--rate` paces each stream to on a path
that could carry more.

The addresses 10.123.0.1 and 10.123.0.2 exist only inside the two namespaces that this test creates
and deletes; no traffic leaves them. Where namespaces cannot be made (no root, no CAP_NET_ADMIN, a
container that refuses them) the test is skipped with exit code 77."""

import argparse
import json
import subprocess
import sys

from cli_support import LABEL, ProgramCopy, Running, size_bytes
from namespace_pair import NamespacePair, ip, namespaces_permitted

SKIP = 77
# Rates far below what loopback-speed namespaces carry, so that the shaper, not a busy machine,
# sets the pace. The two directions differ, so that a case that measured the wrong way misses.
DOWNLOAD_MBIT = 100
UPLOAD_MBIT = 200
# tbf counts whole Ethernet frames: 1514 bytes on the wire carry 1448 bytes of TCP payload
# (MTU 1500 less 20 bytes of IP, 20 of TCP and 12 of timestamps).
PAYLOAD_SHARE = 1448 / 1514
# A bucket of a few frames only lets the link fall short of its rate between the kernel's timer
# ticks (at 200 Mbit/s iperf3 reaches only about 183 with 32 kbit); 1 Mbit keeps the shaper at its
# rate, and the burst it allows at the start adds about 0.2% to six seconds of traffic at 100 Mbit/s
# (0.06% to eight at 200).
BURST = "1mbit"
# The paced cases' rate: half of the slower direction, so the pacer, not the shaper, sets it.
PACED_RATE = "50M"
PACED_BITS_PER_S = 50e6
# The machines that run this test are shared: a neighbour that takes the processor for a moment
# slows the virtual link itself below its shaped rate. One more run tells such a moment from a
# measuring fault, which misses every time.
ATTEMPTS = 2
# The download's average is read from the client's label after this many seconds, well before its
# own stop.
AVERAGE_AFTER = 6
PORT = 48479

SERVER_ADDRESS = "10.123.0.1"
CLIENT_ADDRESS = "10.123.0.2"


class Namespaces(NamespacePair):
    def __init__(self):
        super().__init__("th")

    def create(self):
        super().create()
        for namespace, link, address in ((self.server, self.server_link, SERVER_ADDRESS),
                                         (self.client, self.client_link, CLIENT_ADDRESS)):
            ip("-n", namespace, "link", "set", "lo", "up")
            ip("-n", namespace, "address", "add", address + "/24", "dev", link)
            ip("-n", namespace, "link", "set", link, "up")
        # tbf shapes what leaves a link: the server's end shapes downloads, the client's uploads.
        for namespace, link, mbit in ((self.server, self.server_link, DOWNLOAD_MBIT),
                                      (self.client, self.client_link, UPLOAD_MBIT)):
            subprocess.run(["ip", "netns", "exec", namespace, "tc", "qdisc", "add", "dev", link,
                            "root", "tbf", "rate", "%dmbit" % mbit, "burst", BURST, "latency", "50ms"],
                           check=True, capture_output=True, timeout=30)


def json_objects(lines):
    return [json.loads(line) for line in lines if line.startswith("{")]


def label_average(client, server):
    """The client's closing-average label after AVERAGE_AFTER seconds, in bits per second."""
    labels = client.labels()
    if len(labels) < AVERAGE_AFTER:
        return None, "%d label lines" % len(labels)
    return size_bytes(LABEL.match(labels[AVERAGE_AFTER - 1]).group(2)) * 8, "the label after %d s" % AVERAGE_AFTER


def server_upload_record(client, server):
    """The server's own count of the upload: its "ended" record of the stream, when the test
    finished as planned. The receiver's bytes over the stream's whole life; the shaper's burst at
    the start is the only excess."""
    ended = [record for record in json_objects(server.snapshot())
             if record.get("event") == "ended" and record.get("direction") == "upload"]
    if len(ended) != 1 or ended[0]["reason"] != "finished":
        return None, "the server's upload records %r" % ended
    return ended[0]["average_bits_per_second"], "the server's record of the upload"


def client_whole_seconds(client, server):
    """The client's JSON seconds, the first (the streams' start) and the last whole one left out:
    an upload's seconds are the server's counts, which the client asks for at each of its seconds
    and which come a round trip later, and the last whole second also takes in what the server
    tells at the test's end. Between the two the round trip's offset is the same at both ends and
    cancels out."""
    seconds = [record for record in json_objects(client.snapshot()) if record.get("type") == "second"]
    whole = [second for second in seconds if second["interval"] >= 0.5][1:-1]
    if len(whole) < 3:
        return None, "%d whole JSON seconds" % len(whole)
    return (sum(second["bytes"] for second in whole) * 8 / sum(second["interval"] for second in whole),
            "the client's seconds %d to %d" % (2, len(whole) + 1))


# name, the client's options, its seconds, the rate it must reach (payload bits per second), the
# tolerance, and where the figure is read.
CASES = (
    # The label's size text keeps three significant digits, truncated: it reads up to 0.5% low.
    ("download shaped to %d Mbit/s" % DOWNLOAD_MBIT, (), 8, DOWNLOAD_MBIT * 1e6 * PAYLOAD_SHARE, 0.02,
     label_average),
    ("upload shaped to %d Mbit/s" % UPLOAD_MBIT, ("--upload", "--json"), 8, UPLOAD_MBIT * 1e6 * PAYLOAD_SHARE, 0.005,
     server_upload_record),
    ("download paced to %s" % PACED_RATE, ("--rate", PACED_RATE, "--json"), 6, PACED_BITS_PER_S, 0.01,
     client_whole_seconds),
    ("upload paced to %s" % PACED_RATE, ("--rate", PACED_RATE, "--upload", "--json"), 6, PACED_BITS_PER_S, 0.01,
     client_whole_seconds),
)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    options = parser.parse_args()

    refused = namespaces_permitted()
    if refused:
        print("SKIP: two-host test needs network namespaces (%s)" % refused)
        return SKIP

    namespaces = Namespaces()
    failed = []
    try:
        namespaces.create()
        with ProgramCopy(options.cli) as program:
            for case in CASES:
                for attempt in range(1, ATTEMPTS + 1):
                    passed = measure_once(namespaces, program, *case)
                    if passed or attempt == ATTEMPTS:
                        break
                    print("attempt %d missed; measuring once more" % attempt)
                if not passed:
                    failed.append(case[0])
    finally:
        namespaces.delete()
    print("%d passed, %d failed" % (len(CASES) - len(failed), len(failed)))
    return 1 if failed else 0


def measure_once(namespaces, program, name, options, seconds, expected, tolerance, read_rate):
    server = client = None
    try:
        server = Running(namespaces.run_in(namespaces.server, program.command(
            "listen", str(PORT), "--seconds", str(seconds + 30), "--json")))
        if not server.wait_for_line(lambda line: '"type":"listening"' in line, 30):
            print("FAIL %s: the server did not start: %r" % (name, server.snapshot()))
            return False
        client = Running(namespaces.run_in(namespaces.client, program.command(
            "test", "%s:%d" % (SERVER_ADDRESS, PORT), "--no-latency", "--seconds", str(seconds), *options)))
        code = client.finish(seconds + 30)
        # The server's records are all written by the time it has stopped.
        server.signal()
        server.finish(30)
        print("%s, client output:\n  %s" % (name, "\n  ".join(client.snapshot())))
        if code != 0:
            print("FAIL %s: the client ended with %r; stderr %r" % (name, code, client.stderr))
            return False
        rate, source = read_rate(client, server)
        if rate is None:
            print("FAIL %s: no figure to read: %s" % (name, source))
            return False
        ratio = rate / expected
        print("%s: %s %.2f Mbit/s; expected %.2f Mbit/s; ratio %.4f"
              % (name, source, rate / 1e6, expected / 1e6, ratio))
        if abs(ratio - 1) > tolerance:
            print("FAIL %s: not within %g%% of the expected rate" % (name, tolerance * 100))
            return False
        print("ok   %s" % name)
        return True
    finally:
        for running in (client, server):
            if running is not None:
                running.stop()


if __name__ == "__main__":
    sys.exit(main())
