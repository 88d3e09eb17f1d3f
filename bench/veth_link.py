"""Where a benchmark's two ends run: on 127.0.0.1, or in two network namespaces joined by a veth
pair that the benchmark makes and deletes again, optionally shaped with tbf. The addresses
10.201.0.1 (server) and 10.201.0.2 (client) exist only inside those namespaces, so no traffic
leaves them."""

import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "speedtest"))
from namespace_pair import NamespacePair, ip, namespaces_permitted  # noqa: E402,F401

SERVER_ADDRESS = "10.201.0.1"
CLIENT_ADDRESS = "10.201.0.2"
# Payload of a 1514-byte Ethernet frame carrying TCP with timestamps: 1500 - 20 (IP) - 32 (TCP).
PAYLOAD_SHARE = 1448 / 1514


class Path:
    """Where the two ends run: command prefixes for each end and the server's address."""

    def __init__(self, name, address, server_prefix=(), client_prefix=()):
        self.name = name
        self.address = address
        self.server_prefix = list(server_prefix)
        self.client_prefix = list(client_prefix)
        # In a namespace of its own iperf3's fixed port is free; on loopback it gets one probed.
        self.fixed_port = bool(server_prefix)


LOOPBACK = Path("loopback 127.0.0.1", "127.0.0.1")


def end_on_terminate():
    """Makes SIGTERM end the program as Ctrl+C does, through its `with` and `finally` blocks, so
    that its servers are stopped and its namespaces deleted however it is ended."""
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))


class VethLink:
    """A veth pair between a server and a client namespace, with SERVER_ADDRESS and CLIENT_ADDRESS
    inside them; with a rate, tbf shapes what leaves the ends named in `shaped_ends` ("server"
    shapes downloads, "client" uploads). Entered, it gives the Path; the namespaces are deleted on
    leaving, whatever ends the block (an error, Ctrl+C)."""

    def __init__(self, tag, shaped_rate=None, shaped_ends=("server",)):
        self.pair = NamespacePair(tag)
        self.shaped_rate = shaped_rate
        self.shaped_ends = shaped_ends

    def __enter__(self):
        try:
            self.pair.create()
            (server, server_link), (client, client_link) = self.pair.ends()
            ends = {"server": (server, server_link, SERVER_ADDRESS), "client": (client, client_link, CLIENT_ADDRESS)}
            for namespace, link, address in ends.values():
                ip("-n", namespace, "addr", "add", address + "/24", "dev", link)
                ip("-n", namespace, "link", "set", link, "up")
                ip("-n", namespace, "link", "set", "lo", "up")
            if self.shaped_rate:
                for end in self.shaped_ends:
                    namespace, link, _ = ends[end]
                    subprocess.run(["ip", "netns", "exec", namespace, "tc", "qdisc", "add", "dev", link, "root",
                                    "tbf", "rate", "%dbit" % self.shaped_rate, "burst", "256kbit", "latency", "50ms"],
                                   check=True, capture_output=True, timeout=30)
        except BaseException:
            self.pair.delete()
            raise
        name = "veth between namespaces"
        if self.shaped_rate:
            ends_text = "both ends" if len(self.shaped_ends) == 2 else "the %s end" % self.shaped_ends[0]
            name += ", tbf %d Mbit/s on %s" % (self.shaped_rate / 1e6, ends_text)
        return Path(name, SERVER_ADDRESS, self.pair.run_in(server, []), self.pair.run_in(client, []))

    def __exit__(self, *unused):
        self.pair.delete()
