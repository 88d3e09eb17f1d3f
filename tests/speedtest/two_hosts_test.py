#!/usr/bin/env python3
"""Two hosts: the CLI server and the CLI client in two network namespaces of their own, joined by a
veth pair whose server-to-client direction is shaped to 100 Mbit/s with tbf. The client's average
must come within 2% of the TCP payload rate that the shaper lets through.

The addresses 10.123.0.1 and 10.123.0.2 exist only inside the two namespaces that this test creates
and deletes; no traffic leaves them. Where namespaces cannot be made (no root, no CAP_NET_ADMIN, a
container that refuses them) the test is skipped with exit code 77."""

import argparse
import subprocess
import sys
import time

from cli_support import LABEL, ProgramCopy, Running, size_bytes
from namespace_pair import NamespacePair, ip, namespaces_permitted

SKIP = 77
# A rate far below what loopback-speed namespaces carry, so that the shaper, not a busy machine,
# sets the pace.
RATE_MBIT = 100
# tbf counts whole Ethernet frames: 1514 bytes on the wire carry 1448 bytes of TCP payload
# (MTU 1500 less 20 bytes of IP, 20 of TCP and 12 of timestamps).
PAYLOAD_BYTES_PER_S = RATE_MBIT * 1e6 * 1448 / 1514 / 8
# A bucket of a few frames only lets the link fall short of its rate between the kernel's timer
# ticks (at 200 Mbit/s iperf3 reaches only about 183 with 32 kbit); 1 Mbit keeps the shaper at its
# rate, and the burst it allows at the start adds about 0.2% to six seconds of traffic.
BURST = "1mbit"
TOLERANCE = 0.02
TEST_SECONDS = 8
# The machines that run this test are shared: a neighbour that takes the processor for a moment
# slows the virtual link itself below its shaped rate. One more run tells such a moment from a
# measuring fault, which misses every time.
ATTEMPTS = 2
# The client's average is read from its label after this many seconds, well before its own stop.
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
        subprocess.run(["ip", "netns", "exec", self.server, "tc", "qdisc", "add", "dev", self.server_link,
                        "root", "tbf", "rate", "%dmbit" % RATE_MBIT, "burst", BURST, "latency", "50ms"],
                       check=True, capture_output=True, timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    options = parser.parse_args()

    refused = namespaces_permitted()
    if refused:
        print("SKIP: two-host test needs network namespaces (%s)" % refused)
        return SKIP

    for attempt in range(1, ATTEMPTS + 1):
        result = measure_once(options.cli)
        if result != 1 or attempt == ATTEMPTS:
            return result
        print("attempt %d missed; measuring once more" % attempt)
    return 1


def measure_once(cli):
    namespaces = Namespaces()
    server = client = None
    try:
        namespaces.create()
        with ProgramCopy(cli) as program:
            server = Running(namespaces.run_in(namespaces.server, program.command("listen", str(PORT), "--seconds", "60")))
            if not server.wait_for_line(lambda line: line == "listening on port %d" % PORT, 30):
                print("FAIL: the server did not start: %r" % server.snapshot())
                return 1
            client = Running(namespaces.run_in(
                namespaces.client, program.command("test", "%s:%d" % (SERVER_ADDRESS, PORT), "--seconds", str(TEST_SECONDS))))
            code = client.finish(TEST_SECONDS + 30)
            server.signal()
            server.finish(30)
            labels = client.labels()
            print("client output:\n  " + "\n  ".join(client.snapshot()))
            if code != 0 or len(labels) < AVERAGE_AFTER:
                print("FAIL: the client ended with %r after %d label lines; stderr %r" % (code, len(labels), client.stderr))
                return 1
            average = size_bytes(LABEL.match(labels[AVERAGE_AFTER - 1]).group(2))
            ratio = average / PAYLOAD_BYTES_PER_S
            print("client average after %d s: %.1f Mbit/s; shaped payload rate %.1f Mbit/s; ratio %.4f"
                  % (AVERAGE_AFTER, average * 8 / 1e6, PAYLOAD_BYTES_PER_S * 8 / 1e6, ratio))
            # The label's size text keeps three significant digits, truncated: it reads up to 0.5% low.
            if abs(ratio - 1) > TOLERANCE:
                print("FAIL: the average is not within %d%% of the shaped rate" % (TOLERANCE * 100))
                return 1
            print("1 passed, 0 failed")
            return 0
    finally:
        for running in (client, server):
            if running is not None:
                running.stop()
        namespaces.delete()


if __name__ == "__main__":
    sys.exit(main())
