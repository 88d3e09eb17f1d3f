#!/usr/bin/env python3
"""The CLI's container image as users get it (build/packages/zanthe-speedtest-cli-<version>-image.tar,
scripts/build-image.sh), loaded into podman and run the way a cluster runs it:

- the archive loads with `podman load -i` under the name localhost/zanthe-speedtest-cli:<version>;
  the image runs as a user other than root, listens by default on the port it exposes, carries its
  version, title and licence as labels, and prints its version;
- a mesh of "nodes" on a podman network made for the test: three server containers (listen --json
  by default), all answering to one shared name as a headless Service's pods do, and per node a
  `mesh` client in that node's network namespace that finds the other nodes by that name and leaves
  its own out; `mesh-report`, run from the image over the clients' podman logs, gives the 3x3
  matrix of the nodes with every pair moving data and exits 0; the servers write their speed logs
  in the image's state folder;
- one server slowed by a token bucket on its interface (tc inside its network namespace): the
  report flags the pairs served by it, and only those, below half the median, exits 1, and draws
  the matrix as an SVG heat map.

Podman runs in a throwaway store (scripts/podman_sandbox.py); all traffic stays inside the test's
internal podman network. Every container, the network, the store, and what netavark changes on the
host (IP forwarding, iptables, /run/netns) are removed or put back however the test ends, which is
checked at the end. Needs root; skipped, saying why, where podman or its helpers are missing."""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import uuid
from xml.etree import ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "speedtest"))
from cli_support import Checks  # noqa: E402
from podman_sandbox import HostState, PodmanSandbox  # noqa: E402

IMAGE = "localhost/zanthe-speedtest-cli"
PORT = 48479
USER = "65532:65532"
STATE_FOLDER = "/var/lib/zanthe-speedtest"
NODES = ("node1", "node2", "node3")
SLOW_NODE = "node2"
# The name all servers answer to, as a headless Service's name gives every server pod.
PEERS = "peers"
SECONDS = 2
# A pair below half the median is flagged: far from both an even mesh and a slowed node.
TOLERANCE = "50%"
# What the slow node's interface lets out: far below what a container bridge carries on any machine.
SHAPER = ["tbf", "rate", "50mbit", "burst", "32kbit", "latency", "50ms"]
# The longest any one container may take beyond its own run.
SLACK = 60
check = Checks()


def json_lines(text):
    records = []
    for line in text.splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if isinstance(record, dict):
            records.append(record)
    return records


def missing_tools():
    needed = {"podman": "podman", "runc": "runc", "nsenter": "nsenter", "tc": "tc", "iptables": "iptables"}
    missing = [name for name, command in needed.items() if shutil.which(command) is None]
    if not os.path.exists("/usr/lib/podman/netavark"):
        missing.append("netavark")
    if not os.path.exists("/usr/lib/podman/aardvark-dns"):
        missing.append("aardvark-dns")
    return missing


def wait_until(predicate, timeout, interval=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def image_checks(sandbox, archive, version):
    tag = "%s:%s" % (IMAGE, version)
    loaded = sandbox.podman("load", "-i", archive, timeout=300)
    check(loaded.returncode == 0 and tag in loaded.stdout, "podman load -i takes the archive as %s (%s)"
          % (tag, (loaded.stdout + loaded.stderr).strip().splitlines()[-1:]))
    inspected = sandbox.podman("image", "inspect", tag)
    if inspected.returncode != 0:
        check(False, "podman image inspect %s: %s" % (tag, inspected.stderr.strip()))
        return None
    image = json.loads(inspected.stdout)[0]
    config = image.get("Config", {})
    labels = config.get("Labels") or {}
    user = config.get("User", "")
    check(user == USER, "the image runs as %s, not root (User %r)" % (USER, user))
    check(labels.get("org.opencontainers.image.version") == version, "its version label is %s" % version)
    check(labels.get("org.opencontainers.image.title") == "zanthe-speedtest-cli", "its title label names the CLI")
    check(labels.get("org.opencontainers.image.licenses") == "MIT", "its licence label is MIT")
    command = config.get("Cmd") or []
    limits = {name: command[command.index(name) + 1] if name in command[:-1] else None
              for name in ("--client-seconds", "--start-seconds", "--max-clients", "--max-per-address")}
    check(config.get("Entrypoint") == ["/usr/bin/zanthe-speedtest-cli"] and command[:2] == ["listen", "--json"]
          and all(value is not None and value.isdigit() and int(value) > 0 for value in limits.values()),
          "it starts the CLI, listening with --json and the limits of a server strangers may reach by default "
          "(%r %r)" % (config.get("Entrypoint"), command))
    check("%d/tcp" % PORT in (config.get("ExposedPorts") or {}), "it exposes port %d" % PORT)
    print("image size: %.2f MB (%d bytes)" % (image.get("Size", 0) / 1e6, image.get("Size", 0)), flush=True)
    ran = sandbox.podman("run", "--rm", "--network", "none", tag, "--version", timeout=SLACK)
    check(ran.returncode == 0 and ran.stdout.strip() == "zanthe-speedtest-cli " + version,
          "podman run --rm IMAGE --version prints the version (%r %r)" % (ran.stdout.strip(), ran.stderr.strip()[-200:]))
    return tag


def archive_files(archive):
    """{path: TarInfo} of every layer in a docker-archive, later layers over earlier ones."""
    files = {}
    with tarfile.open(archive) as outer:
        manifest = json.load(outer.extractfile("manifest.json"))
        for layer in manifest[0]["Layers"]:
            with tarfile.open(fileobj=outer.extractfile(layer)) as inner:
                for member in inner.getmembers():
                    files[member.name.strip("/").removeprefix("./")] = member
    return files


def layout_checks(archive):
    """Nothing but the CLI, its component, the libraries, their licences and the user's entries:
    no shell, no package manager, nothing of a base image."""
    files = archive_files(archive)
    expected_links = {"usr/bin/zanthe-speedtest-cli": "../lib/zanthe-speedtest/zanthe-speedtest-cli"}
    program = "usr/lib/zanthe-speedtest/zanthe-speedtest-cli"
    component = "usr/lib/zanthe-speedtest/TernSocket.so"
    other = []
    for name, member in sorted(files.items()):
        if member.isdir() or name in (program, component, "etc/passwd", "etc/group"):
            continue
        if member.issym() and expected_links.get(name) == member.linkname:
            continue
        if member.isfile() and re.fullmatch(r"lib/x86_64-linux-gnu/lib[\w+.-]+\.so\.\d+|lib64/ld-linux-x86-64\.so\.2", name):
            continue
        if member.isfile() and re.fullmatch(r"usr/share/doc/[\w+.-]+/(copyright|changelog\.gz)", name):
            continue
        other.append(name)
    check(not other, "the image holds nothing but the CLI, its component, libraries and licences (also: %s)" % other)
    check(files.get(program) is not None and files[program].mode & 0o777 == 0o755 and files[program].uid == 0,
          "the CLI belongs to root, executable for all")
    check(files.get(component) is not None, "its component lies beside it")
    check(files.get("lib64/ld-linux-x86-64.so.2") is not None, "the program loader is where the CLI asks for it")
    state = files.get(STATE_FOLDER.lstrip("/"))
    check(state is not None and state.isdir() and "%d:%d" % (state.uid, state.gid) == USER,
          "%s belongs to the image's user" % STATE_FOLDER)


def logs(sandbox, name):
    return sandbox.podman("logs", name, timeout=SLACK).stdout


def start_nodes(sandbox, tag, network, prefix):
    """The servers, each reached by its own name and all of them by one shared name, as a headless
    Service gives every server pod's address; {node: its address on the network}, or None."""
    for node in NODES:
        sandbox.podman("run", "--detach", "--name", "%s-%s" % (prefix, node), "--hostname", node,
                       "--network", network, "--network-alias", node, "--network-alias", PEERS, tag,
                       timeout=SLACK, check=True)
    addresses = {}
    for node in NODES:
        name = "%s-%s" % (prefix, node)
        listening = wait_until(lambda: any(record.get("type") == "listening" and record.get("port") == PORT
                                           for record in json_lines(logs(sandbox, name))), SLACK)
        check(listening, "%s listens on port %d by default" % (node, PORT))
        if not listening:
            return None
        inspected = json.loads(sandbox.podman("inspect", name, check=True).stdout)[0]
        addresses[node] = inspected["NetworkSettings"]["Networks"][network]["IPAddress"]
    return addresses


def mesh_round(sandbox, tag, prefix, label, addresses):
    """Each node's mesh client tests the other nodes, found by the shared name, one node after
    another so that no two runs share the machine. A client runs in its node's network namespace,
    as a pod's second container would: its interfaces are the node's, so `mesh` leaves its own node
    out by itself. The clients' podman logs, one after the other."""
    outputs = []
    for node in NODES:
        name = "%s-%s-mesh-%s" % (prefix, label, node)
        sandbox.podman("run", "--detach", "--name", name, "--network", "container:%s-%s" % (prefix, node), tag,
                       "mesh", "%s:%d" % (PEERS, PORT), "--name", node, "--seconds", str(SECONDS),
                       timeout=SLACK, check=True)
        try:
            waited = sandbox.podman("wait", name, timeout=(len(NODES) - 1) * SECONDS + SLACK).stdout.strip()
        except subprocess.TimeoutExpired:
            sandbox.podman("stop", "--time", "0", name, timeout=SLACK)
            waited = "timed out"
        output = logs(sandbox, name)
        # A client holds its node's network namespace: gone, it leaves the node free to be removed.
        sandbox.podman("rm", "--force", "--time", "0", name, timeout=SLACK)
        outputs.append(output)
        summaries = [record for record in json_lines(output) if record.get("type") == "mesh_summary"]
        summary = summaries[-1] if summaries else {}
        others = len(NODES) - 1
        check(waited == "0" and summary.get("peers") == others and summary.get("reached") == others
              and summary.get("self") == [addresses[node]],
              "%s: %s's mesh client found the %d other nodes by the name %s, left its own address %s out and "
              "reached both (exit %s, %s)" % (label, node, others, PEERS, addresses[node], waited, summary))
    return "".join(outputs)


def report(sandbox, tag, mesh_logs, *arguments, folder=None):
    """mesh-report from the image over the clients' logs on its standard input, as a user would
    run it; folder, when given, is where the report's /report is."""
    volume = ["--volume", "%s:/report" % folder] if folder else []
    return sandbox.podman("run", "--interactive", "--rm", "--network", "none", *volume, tag, "mesh-report",
                          "--tolerance", TOLERANCE, *arguments, input=mesh_logs, timeout=SLACK)


def matrix_of(result):
    """The mesh_matrix object of a mesh-report --json run, or {}."""
    matrices = [record for record in json_lines(result.stdout) if record.get("type") == "mesh_matrix"]
    return matrices[-1] if matrices else {}


def show(label, result):
    print("  %s: mesh-report --tolerance %s (exit %d)" % (label, TOLERANCE, result.returncode), flush=True)
    for line in (result.stdout + result.stderr).splitlines():
        print("    " + line, flush=True)


def heat_map_checks(path):
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        check(False, "mesh-report -o writes an SVG that parses (%s)" % error)
        return
    texts = {"".join(element.itertext()) for element in root.iter() if element.tag.endswith("}text")}
    check(root.tag == "{http://www.w3.org/2000/svg}svg" and set(NODES) <= texts,
          "mesh-report -o writes an SVG that parses, naming the nodes (%s)" % root.tag)


def mesh_checks(sandbox, tag):
    prefix = "zanthe-mesh-%s" % uuid.uuid4().hex[:8]
    network = prefix
    # Internal: the containers reach each other and nothing outside the network.
    sandbox.podman("network", "create", "--internal", network, check=True)
    addresses = start_nodes(sandbox, tag, network, prefix)
    if not addresses:
        return
    expected = {(client, server) for client in NODES for server in NODES if client != server}

    mesh_logs = mesh_round(sandbox, tag, prefix, "even", addresses)
    show("even", report(sandbox, tag, mesh_logs))
    result = report(sandbox, tag, mesh_logs, "--json")
    matrix = matrix_of(result)
    pairs = {(pair.get("from"), pair.get("to")): pair for pair in matrix.get("pairs", [])}
    check(matrix.get("rows") == list(NODES) and matrix.get("columns") == list(NODES) and set(pairs) == expected,
          "mesh-report over the clients' logs gives the %dx%d matrix of the nodes (rows %s, columns %s, pairs %s)"
          % (len(NODES), len(NODES), matrix.get("rows"), matrix.get("columns"), sorted(pairs)))
    moved = {pair for pair, record in pairs.items()
             if record.get("mark") == "ok" and (record.get("average_bits_per_second") or 0) > 0}
    check(result.returncode == 0 and moved == expected,
          "every pair moved data and none is flagged: exit 0 (exit %d; not: %s)"
          % (result.returncode, sorted(expected - moved)))
    for node in NODES:
        copied = sandbox.podman("cp", "%s-%s:%s/SpeedTestServer.Log" % (prefix, node, STATE_FOLDER), "-")
        check(copied.returncode == 0 and len(copied.stdout) > 0,
              "%s writes its speed log in %s as its own user" % (node, STATE_FOLDER))

    pid = sandbox.podman("inspect", "--format", "{{.State.Pid}}", "%s-%s" % (prefix, SLOW_NODE)).stdout.strip()
    shaped = subprocess.run(["nsenter", "-t", pid, "-n", "tc", "qdisc", "add", "dev", "eth0", "root"] + SHAPER,
                            capture_output=True, text=True, timeout=SLACK)
    check(shaped.returncode == 0, "%s's interface is slowed from the host (%s)" % (SLOW_NODE, shaped.stderr.strip()))
    if shaped.returncode != 0:
        return
    mesh_logs = mesh_round(sandbox, tag, prefix, "slowed", addresses)
    folder = tempfile.mkdtemp(prefix="zanthe-mesh-report-")
    try:
        # The image's user writes the heat map.
        os.chown(folder, *(int(part) for part in USER.split(":")))
        result = report(sandbox, tag, mesh_logs, "-o", "/report/mesh.svg", folder=folder)
        show("slowed", result)
        check(result.returncode == 1, "with %s slowed, mesh-report exits 1 (exit %d)" % (SLOW_NODE, result.returncode))
        heat_map_checks(os.path.join(folder, "mesh.svg"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    result = report(sandbox, tag, mesh_logs, "--json")
    matrix = matrix_of(result)
    marks = {(pair.get("from"), pair.get("to")): pair.get("mark") for pair in matrix.get("pairs", [])}
    flagged = {pair for pair, mark in marks.items() if mark != "ok"}
    # The shaper holds back what the slow node sends, and a server sends to its clients: the pairs
    # whose server it is are slow, those where its own client receives are not.
    served_by_slow = {(client, server) for client, server in expected if server == SLOW_NODE}
    check(result.returncode == 1 and set(marks) == expected and flagged == served_by_slow
          and all(marks[pair] == "below" for pair in flagged),
          "mesh-report --json flags exactly the pairs %s serves as below the tolerance, and exits 1 "
          "(exit %d; flagged %s)" % (SLOW_NODE, result.returncode, sorted((pair, marks[pair]) for pair in flagged)))


def host_summary():
    state = HostState()
    return (state.forwarding, state.iptables, state.nft_tables, state.netns_mounted, state.netns, state.paths)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True, help="the image archive build-image.sh wrote")
    parser.add_argument("--version", required=True, help="the project's version")
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("SKIP: image_test.py needs root (rootful podman, nsenter)", flush=True)
        return 0
    missing = missing_tools()
    if missing:
        print("SKIP: podman cannot run here without %s (scripts/install-deps.sh installs them)" % ", ".join(missing))
        return 0

    # A stop from outside still removes the containers, the network and the store.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    started = time.monotonic()
    check(os.path.isfile(options.image), "the image archive is %s" % options.image)
    before = host_summary()
    if os.path.isfile(options.image):
        layout_checks(options.image)
        try:
            with PodmanSandbox() as sandbox:
                tag = image_checks(sandbox, os.path.abspath(options.image), options.version)
                if tag:
                    mesh_checks(sandbox, tag)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            check(False, "podman: %s" % error)
    after = host_summary()
    names = ("IP forwarding", "iptables rules", "nftables tables", "the /run/netns mount", "network namespaces",
             "podman's folders outside its store")
    for name, old, new in zip(names, before, after):
        check(old == new, "%s as before the test" % name)
    print("image_test.py took %.0f s" % (time.monotonic() - started))
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
