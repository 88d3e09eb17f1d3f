"""Two network namespaces joined by a veth pair, for the tests that need two hosts: made by the
test, deleted by it again, so that no traffic ever leaves them."""

import os
import subprocess


def ip(*arguments, check=True):
    return subprocess.run(["ip", *arguments], capture_output=True, text=True, check=check, timeout=30)


def namespaces_permitted():
    """None where namespaces can be made here, else why not (no root, no CAP_NET_ADMIN, a
    container that refuses them)."""
    if os.geteuid() != 0:
        return "not running as root"
    probe = "zst-probe-%d" % os.getpid()
    result = ip("netns", "add", probe, check=False)
    if result.returncode != 0:
        return "ip netns is not permitted here: " + result.stderr.strip()
    ip("netns", "delete", probe, check=False)
    return None


class NamespacePair:
    """A server namespace and a client namespace, each holding one end of a veth pair. The names
    carry the process id, so that tests running side by side do not meet."""

    def __init__(self, tag):
        number = "%d" % (os.getpid() % 100000)
        self.server = "zst-%ss-%s" % (tag, number)
        self.client = "zst-%sc-%s" % (tag, number)
        self.server_link = "z%ss%s" % (tag, number)
        self.client_link = "z%sc%s" % (tag, number)

    def create(self):
        """Makes both namespaces and the pair, one end in each; the links are not up yet."""
        ip("netns", "add", self.server)
        ip("netns", "add", self.client)
        ip("link", "add", self.server_link, "type", "veth", "peer", "name", self.client_link)
        ip("link", "set", self.server_link, "netns", self.server)
        ip("link", "set", self.client_link, "netns", self.client)

    def ends(self):
        return ((self.server, self.server_link), (self.client, self.client_link))

    def delete(self):
        # Deleting a namespace deletes the veth end inside it, and with it the pair.
        for namespace in (self.server, self.client):
            ip("netns", "delete", namespace, check=False)
        ip("link", "delete", self.server_link, check=False)

    def run_in(self, namespace, command):
        return ["ip", "netns", "exec", namespace] + command
