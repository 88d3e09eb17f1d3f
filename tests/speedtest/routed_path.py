"""A path with a router in the middle, for the tests that need a bottleneck with a queue: a server,
a router and a client, each in a network namespace of its own, joined by two veth pairs. The router
forwards between them and shapes what it sends on towards a receiver with tbf, where the sender's
own small-queue limits do not hold the queue back. Made by the test and deleted by it again: the
addresses 10.125.x.x exist only inside these namespaces, and no traffic leaves them.

Beside it ping (iputils), run from one of the namespaces for the whole of a test, each reply with
its wall-clock time, as a reference this project did not write."""

import datetime
import os
import re
import signal
import subprocess
import threading

from namespace_pair import ip

SERVER_ADDRESS = "10.125.1.1"
ROUTER_SERVER_SIDE = "10.125.1.2"
ROUTER_CLIENT_SIDE = "10.125.2.1"
CLIENT_ADDRESS = "10.125.2.2"
PING_REPLY = re.compile(r"^\[(\d+\.\d+)\].*time=([\d.]+) ms")


class RoutedPath:
    """Server, router and client namespaces. The names carry the tag and the process id, so that
    tests running side by side do not meet."""

    def __init__(self, tag):
        number = "%d" % (os.getpid() % 100000)
        self.server = "zst-%ss-%s" % (tag, number)
        self.router = "zst-%sr-%s" % (tag, number)
        self.client = "zst-%sc-%s" % (tag, number)
        # Each pair: the end in the outer namespace, the end in the router's.
        self.server_link, self.router_server_link = "z%ss%s" % (tag, number), "z%srs%s" % (tag, number)
        self.client_link, self.router_client_link = "z%sc%s" % (tag, number), "z%src%s" % (tag, number)

    def create(self):
        for namespace in (self.server, self.router, self.client):
            ip("netns", "add", namespace)
            ip("-n", namespace, "link", "set", "lo", "up")
        for outer, outer_link, router_link in ((self.server, self.server_link, self.router_server_link),
                                               (self.client, self.client_link, self.router_client_link)):
            ip("link", "add", outer_link, "type", "veth", "peer", "name", router_link)
            ip("link", "set", outer_link, "netns", outer)
            ip("link", "set", router_link, "netns", self.router)
        for namespace, link, address in ((self.server, self.server_link, SERVER_ADDRESS),
                                         (self.router, self.router_server_link, ROUTER_SERVER_SIDE),
                                         (self.router, self.router_client_link, ROUTER_CLIENT_SIDE),
                                         (self.client, self.client_link, CLIENT_ADDRESS)):
            ip("-n", namespace, "address", "add", address + "/24", "dev", link)
            ip("-n", namespace, "link", "set", link, "up")
        ip("-n", self.server, "route", "add", "default", "via", ROUTER_SERVER_SIDE)
        ip("-n", self.client, "route", "add", "default", "via", ROUTER_CLIENT_SIDE)
        self.sysctl(self.router, "net.ipv4.ip_forward=1")

    def delete(self):
        for namespace in (self.server, self.router, self.client):
            ip("netns", "delete", namespace, check=False)

    def run_in(self, namespace, command):
        return ["ip", "netns", "exec", namespace] + command

    def sysctl(self, namespace, setting):
        subprocess.run(self.run_in(namespace, ["sysctl", "-q", "-w", setting]), check=True, capture_output=True,
                       timeout=30)

    def congestion_control(self, namespace, name):
        """The namespace's default congestion control, for the connections its programs make."""
        self.sysctl(namespace, "net.ipv4.tcp_congestion_control=%s" % name)

    def shape(self, towards_client, rate, queue):
        """The bottleneck: tbf at `rate` on the router's link towards the receiver of that direction,
        its queue holding `queue` of it (tbf's latency)."""
        link = self.router_client_link if towards_client else self.router_server_link
        subprocess.run(self.run_in(self.router, ["tc", "qdisc", "replace", "dev", link, "root", "tbf", "rate", rate,
                                                 "burst", "16kb", "latency", queue]),
                       check=True, capture_output=True, timeout=30)

    def retransmitted_segments(self, namespace):
        """The namespace's TcpRetransSegs as nstat reads it: the absolute count, the history left
        as it is."""
        result = subprocess.run(self.run_in(namespace, ["nstat", "-asz", "TcpRetransSegs"]), check=True,
                                capture_output=True, text=True, timeout=30)
        for line in result.stdout.splitlines():
            words = line.split()
            if len(words) >= 2 and words[0] == "TcpRetransSegs":
                return int(words[1])
        raise RuntimeError("nstat told no TcpRetransSegs: %r" % result.stdout)


class Pinger:
    """ping from one namespace to an address for `seconds` at most, each reply with its wall-clock time."""

    def __init__(self, path, namespace, address, seconds, interval="0.05"):
        self.process = subprocess.Popen(
            path.run_in(namespace, ["ping", "-D", "-n", "-i", interval, "-w", str(seconds), address]),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.replies = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            match = PING_REPLY.match(line)
            if match:
                self.replies.append((float(match.group(1)), float(match.group(2))))

    def stop(self):
        # On an interrupt ping writes out what it holds and ends; a pipe holds its lines until then.
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=10)

    def between(self, start, end):
        """The round trips (ms) of the replies that came between two wall-clock times."""
        return [rtt for when, rtt in self.replies if start <= when <= end]


def run_on_fresh_paths(tag, cases, run_case):
    """Runs each case as run_case(path, *case) on a path of its own, made before it and deleted
    after it, and gives the test's exit code: 1 when any case failed. Each case's first item names it."""
    failed = []
    for case in cases:
        path = RoutedPath(tag)
        try:
            path.create()
            if not run_case(path, *case):
                failed.append(case[0])
        finally:
            path.delete()
    print("%d passed, %d failed" % (len(cases) - len(failed), len(failed)))
    return 1 if failed else 0


def wall_clock(iso_text):
    return datetime.datetime.fromisoformat(iso_text).timestamp()


def mean(values):
    return sum(values) / len(values) if values else None


def median(values):
    ordered = sorted(values)
    if not ordered:
        return None
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2
