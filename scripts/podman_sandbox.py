#!/usr/bin/env python3
"""Podman (rootful) in a throwaway store that leaves the machine as it found it.

    podman_sandbox.py COMMAND [ARGUMENT...]

runs COMMAND with podman's images, containers, networks and settings in a temporary folder, then
removes every container, network and image made there and the folder, and puts back what podman
changes outside it: netavark turns on IP forwarding, adds iptables chains and rules, makes
/run/netns a mount and keeps its address allocations in /run/containers/networks; the image
library keeps a cache in /var/lib/containers. Used as a module, PodmanSandbox does the same around
a block.

The settings are those that work on Debian 12's podman here: runc (crun fails on this kernel),
explicit open-file and process limits, cgroupfs and a file for events (no systemd), the vfs
storage driver (no overlay mounts to leave behind). No registry is configured, so nothing is ever
pulled. Needs root."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

PATHS_PODMAN_MAKES = ("/run/containers", "/run/libpod", "/var/lib/containers", "/etc/containers/networks")
FORWARDING = ("/proc/sys/net/ipv4/ip_forward", "/proc/sys/net/ipv6/conf/all/forwarding")
NETNS = "/run/netns"
# Containers that share another's network namespace make a chain at most this long.
CONTAINER_REMOVAL_PASSES = 3


def _run(command, timeout=60):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout)


def _mounted(path):
    return _run(["findmnt", "-rn", "-o", "TARGET", "--mountpoint", path]).returncode == 0


def _mounts_below(folder):
    targets = _run(["findmnt", "-rn", "-o", "TARGET"]).stdout.split()
    return sorted((target for target in targets if target.startswith(folder.rstrip("/") + "/")), reverse=True)


def _iptables_state(save):
    """{table: (chains, rules)} as iptables-save shows them; None without the command."""
    if shutil.which(save) is None:
        return None
    tables = {}
    table = None
    for line in _run([save]).stdout.splitlines():
        if line.startswith("*"):
            table = line[1:]
            tables[table] = (set(), [])
        elif table and line.startswith(":"):
            tables[table][0].add(line[1:].split()[0])
        elif table and line.startswith("-A "):
            tables[table][1].append(line[3:])
    return tables


def _nft_tables():
    if shutil.which("nft") is None:
        return None
    return set(line for line in _run(["nft", "list", "tables"]).stdout.splitlines() if line.startswith("table "))


class HostState:
    """What podman changes on the host outside its store, recorded and put back."""

    def __init__(self):
        self.forwarding = {}
        for path in FORWARDING:
            if os.path.exists(path):
                with open(path) as value:
                    self.forwarding[path] = value.read().strip()
        self.iptables = {tool: _iptables_state(tool + "-save") for tool in ("iptables", "ip6tables")}
        self.nft_tables = _nft_tables()
        self.netns_mounted = _mounted(NETNS)
        self.netns = set(os.listdir(NETNS)) if os.path.isdir(NETNS) else set()
        self.paths = {path for path in PATHS_PODMAN_MAKES if os.path.lexists(path)}

    def restore(self):
        """Puts everything back; the list of what could not be."""
        problems = []
        for tool, before in self.iptables.items():
            problems += self._restore_iptables(tool, before)
        if self.nft_tables is not None:
            # iptables cannot remove a table it made; nft can, once no rule is left in it.
            for table in sorted(_nft_tables() - self.nft_tables):
                family, name = table.split()[1:3]
                tool = {"ip": "iptables", "ip6": "ip6tables"}.get(family)
                state = _iptables_state(tool + "-save") if tool else None
                if state is not None and not state.get(name, (set(), []))[1]:
                    _run(["nft", "delete", "table", family, name])
        for path, value in self.forwarding.items():
            with open(path) as current:
                changed = current.read().strip() != value
            if changed:
                with open(path, "w") as setting:
                    setting.write(value + "\n")
        if os.path.isdir(NETNS):
            # Podman names its namespaces netns-<uuid>; those of other programs are not touched.
            for name in sorted(set(os.listdir(NETNS)) - self.netns):
                if name.startswith("netns-"):
                    _run(["umount", "-l", os.path.join(NETNS, name)])
                    try:
                        os.remove(os.path.join(NETNS, name))
                    except OSError as error:
                        problems.append("%s/%s: %s" % (NETNS, name, error))
            if not self.netns_mounted and _mounted(NETNS):
                if _run(["umount", NETNS]).returncode != 0:
                    problems.append("could not unmount " + NETNS)
        for path in PATHS_PODMAN_MAKES:
            if path not in self.paths and os.path.lexists(path):
                for target in _mounts_below(path):
                    _run(["umount", "-l", target])
                shutil.rmtree(path, ignore_errors=True)
        return problems

    @staticmethod
    def _restore_iptables(tool, before):
        after = _iptables_state(tool + "-save")
        if before is None or after is None:
            return []
        problems = []
        for table, (chains, rules) in after.items():
            old_chains, old_rules = before.get(table, (set(), []))
            remaining = list(old_rules)
            for rule in rules:
                if rule in remaining:
                    remaining.remove(rule)
                    continue
                result = _run([tool, "-w", "-t", table, "-D"] + shlex.split(rule))
                if result.returncode != 0:
                    problems.append("%s -t %s -D %s: %s" % (tool, table, rule, result.stderr.strip()))
            for chain in sorted(chains - old_chains):
                _run([tool, "-w", "-t", table, "-F", chain])
                result = _run([tool, "-w", "-t", table, "-X", chain])
                if result.returncode != 0:
                    problems.append("%s -t %s -X %s: %s" % (tool, table, chain, result.stderr.strip()))
        return problems


class PodmanSandbox:
    """A podman of its own for the length of a with block: `podman(...)` runs it, `env` is the
    environment that points a podman command at it."""

    def __init__(self):
        self.host = None
        self.folder = None
        self.env = None

    def __enter__(self):
        self.host = HostState()
        self.folder = tempfile.mkdtemp(prefix="zanthe-podman-")
        folder = self.folder
        with open(os.path.join(folder, "storage.conf"), "w") as conf:
            conf.write('[storage]\ndriver = "vfs"\ngraphroot = "%s/storage"\nrunroot = "%s/run"\n' % (folder, folder))
        with open(os.path.join(folder, "containers.conf"), "w") as conf:
            conf.write('[containers]\ndefault_ulimits = ["nofile=4096:4096", "nproc=4096:4096"]\n'
                       '[engine]\nruntime = "runc"\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\n'
                       'events_logfile_path = "%s/events.log"\ntmp_dir = "%s/engine"\nvolume_path = "%s/volumes"\n'
                       '[network]\nnetwork_backend = "netavark"\nnetwork_config_dir = "%s/networks"\n'
                       % (folder, folder, folder, folder))
        with open(os.path.join(folder, "registries.conf"), "w") as conf:
            conf.write("unqualified-search-registries = []\n")
        os.makedirs(os.path.join(folder, "tmp"))
        self.env = dict(os.environ,
                        CONTAINERS_CONF=os.path.join(folder, "containers.conf"),
                        CONTAINERS_STORAGE_CONF=os.path.join(folder, "storage.conf"),
                        CONTAINERS_REGISTRIES_CONF=os.path.join(folder, "registries.conf"),
                        REGISTRIES_CONFIG_PATH=os.path.join(folder, "registries.conf"),
                        TMPDIR=os.path.join(folder, "tmp"))
        return self

    def podman(self, *arguments, timeout=120, check=False, input=None):
        result = subprocess.run(["podman"] + list(arguments), capture_output=True, text=True, env=self.env,
                                timeout=timeout, input=input)
        if check and result.returncode != 0:
            raise RuntimeError("podman %s: %s" % (" ".join(arguments), result.stderr.strip()))
        return result

    def _problem_of(self, *arguments):
        """What went wrong running podman with these arguments; None when nothing did."""
        try:
            result = self.podman(*arguments)
        except subprocess.TimeoutExpired:
            return "podman %s timed out" % " ".join(arguments)
        return "podman %s: %s" % (" ".join(arguments), result.stderr.strip()) if result.returncode != 0 else None

    def __exit__(self, *unused):
        # Podman 4.3 removes all containers in no particular order and refuses one whose network
        # namespace another one still shares; that one is gone after the pass, so another pass does.
        for _ in range(CONTAINER_REMOVAL_PASSES):
            problem = self._problem_of("rm", "--all", "--force", "--time", "0")
            if problem is None:
                break
        problems = [problem] if problem else []
        for arguments in (("network", "prune", "--force"), ("rmi", "--all", "--force")):
            problem = self._problem_of(*arguments)
            if problem:
                problems.append(problem)
        for target in _mounts_below(self.folder):
            _run(["umount", "-l", target])
        shutil.rmtree(self.folder, ignore_errors=True)
        problems += self.host.restore()
        for problem in problems:
            print("podman_sandbox: " + problem, file=sys.stderr)
        return False


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("podman_sandbox.py needs root", file=sys.stderr)
        return 2
    with PodmanSandbox() as sandbox:
        process = subprocess.Popen(sys.argv[1:], env=dict(sandbox.env, ZANTHE_PODMAN_SANDBOX="1"))
        # A stop of the wrapper reaches the command, and the store is still cleaned up after it.
        for number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(number, lambda received, frame: process.send_signal(received))
        return process.wait()


if __name__ == "__main__":
    sys.exit(main())
