#!/usr/bin/env python3
"""Two hosts on one link with nothing but the IPv6 link-local addresses that every interface gives
itself: the CLI server listens on its fe80:: address with the interface after a "%", and the CLI
client tests it with its own interface given by name and by number. Each name and number shows in
the lines and the JSON as it was given.

The two namespaces and their veth pair exist only while the test runs; no traffic leaves them.
Where namespaces cannot be made (no root, no CAP_NET_ADMIN, a container that refuses them) the test
is skipped with exit code 77."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from cli_support import Checks, ProgramCopy, Running
from namespace_pair import NamespacePair, ip, namespaces_permitted

SKIP = 77
PORT = 48479
TEST_SECONDS = 2
# Duplicate address detection is switched off, but the address still comes only once the link is up.
ADDRESS_TIMEOUT = 30


class Namespaces(NamespacePair):
    def __init__(self):
        super().__init__("ll")

    def create(self):
        super().create()
        for namespace, link in self.ends():
            # Without duplicate address detection the address is usable as soon as it exists,
            # instead of "tentative" for a second or more.
            for scope in ("all", "default", link):
                subprocess.run(self.run_in(namespace, ["sysctl", "-q", "-w",
                                                       "net.ipv6.conf.%s.accept_dad=0" % scope]),
                               check=True, capture_output=True, timeout=30)
            ip("-n", namespace, "link", "set", "lo", "up")
            ip("-n", namespace, "link", "set", link, "up")

    def link_local(self, namespace, link):
        """The link's fe80:: address once it is usable, or None when it does not come in time."""
        deadline = time.monotonic() + ADDRESS_TIMEOUT
        while time.monotonic() < deadline:
            shown = ip("-n", namespace, "-6", "-o", "address", "show", "dev", link, "scope", "link").stdout
            match = re.search(r"inet6 (fe80::[0-9a-f:]+)/64 .*", shown)
            if match and "tentative" not in match.group(0):
                return match.group(1)
            time.sleep(0.05)
        return None

    def index(self, namespace, link):
        return int(ip("-n", namespace, "-o", "link", "show", "dev", link).stdout.split(":", 1)[0])



def carries(record, expected):
    """Whether a JSON record has every key of expected with its value (it may have more)."""
    return all(record.get(key) == value for key, value in expected.items())

def json_lines(lines):
    objects = []
    for line in lines:
        try:
            objects.append(json.loads(line))
        except ValueError:
            pass
    return objects


def temporary_files(folder, names):
    """The contents of the prefix's temporary folders: scratch files of the wine programs that other
    tests run in the same prefix meanwhile, which come and go while the copy is made (one that went
    half-way failed the copy); a side's own prefix needs none of them."""
    return names if os.path.basename(folder).lower() == "temp" else []


class Prefixes:
    """Under wine, a private copy of the wine prefix for each side: a wine program's sockets are made
    by the wineserver of its prefix, which must therefore run in that side's namespace too."""

    def __init__(self, source):
        self.source = source
        self.top = tempfile.mkdtemp(prefix="zanthe-ll-prefix-") if source else None

    def environment(self, name):
        if not self.source:
            return None
        copy = os.path.join(self.top, name)
        shutil.copytree(self.source, copy, symlinks=True, ignore=temporary_files)
        return dict(os.environ, WINEPREFIX=copy)

    def remove(self):
        if self.top:
            shutil.rmtree(self.top, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner", help="a program that runs the CLI (wine for the Windows builds)")
    parser.add_argument("--wineprefix", help="with --runner: the wine prefix to copy for each side")
    options = parser.parse_args()

    refused = namespaces_permitted()
    if refused:
        print("SKIP: the link-local test needs network namespaces (%s)" % refused)
        return SKIP

    # A program's start under wine (and qemu for the i686 build) takes seconds, on a loaded machine more.
    patience = 180 if options.runner else 30
    check = Checks()
    namespaces = Namespaces()
    prefixes = Prefixes(options.wineprefix if options.runner else None)
    running = []
    try:
        namespaces.create()
        server_address = namespaces.link_local(namespaces.server, namespaces.server_link)
        client_address = namespaces.link_local(namespaces.client, namespaces.client_link)
        if server_address is None or client_address is None:
            print("FAIL: no usable link-local address came up (server %r, client %r)" % (server_address, client_address))
            return 1
        with ProgramCopy(options.cli, options.runner) as program:
            if options.runner:
                # The runner makes its prefix on first use; the sides copy it once it is there.
                subprocess.run(program.command("--version"), capture_output=True, timeout=600)
            # Windows users give the interface's number, as ipconfig shows it.
            server_scope = (str(namespaces.index(namespaces.server, namespaces.server_link)) if options.runner
                            else namespaces.server_link)
            bind = "%s%%%s" % (server_address, server_scope)
            server = Running(namespaces.run_in(namespaces.server, program.command(
                "listen", str(PORT), "--bind", bind, "--seconds", "600", "--json")), env=prefixes.environment("server"))
            running.append(server)
            listening = {"type": "listening", "side": "server", "address": bind, "port": PORT}
            check(server.wait_for_line(lambda line: any(carries(o, listening) for o in json_lines([line])), patience),
                  "the server listens on %s and says so: %r" % (bind, server.snapshot()[:1]))

            client_environment = prefixes.environment("client")
            index = namespaces.index(namespaces.client, namespaces.client_link)
            for scope, arguments in ((namespaces.client_link, ["--json"]), (str(index), [])):
                host = "%s%%%s" % (server_address, scope)
                client = Running(namespaces.run_in(namespaces.client, program.command(
                    "test", "[%s]:%d" % (host, PORT), "--no-latency", "--seconds", str(TEST_SECONDS), *arguments)),
                    env=client_environment)
                running.append(client)
                code = client.finish(TEST_SECONDS + patience)
                lines = client.snapshot()
                print("client output:\n  " + "\n  ".join(lines))
                check(code == 0, "the test of [%s]:%d ends with 0 (exit code %r, stderr %r)" % (host, PORT, code, client.stderr))
                if arguments:
                    objects = json_lines(lines)
                    connected = {"type": "connected", "side": "client", "host": host, "port": PORT, "streams": 1}
                    check(any(carries(o, connected) for o in objects),
                          "its connected line names the host with its interface")
                    summaries = [o for o in objects if o.get("type") == "summary"]
                    check(len(summaries) == 1 and summaries[0].get("bytes", 0) > 0,
                          "its summary counts the bytes that came over the link: %r" % summaries)
                else:
                    check(lines[:1] == ["connected to [%s]:%d" % (host, PORT)],
                          "its first line names the host with the interface's number")
            # A program under wine gets no signals; its server is ended below.
            if program.takes_signals:
                server.signal()
                check(server.finish(30) == 0, "the server ends with 0")
    finally:
        for started in running:
            started.stop()
        namespaces.delete()
        prefixes.remove()
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
