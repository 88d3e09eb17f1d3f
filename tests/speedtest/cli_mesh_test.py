#!/usr/bin/env python3
"""zanthe-speedtest-cli mesh and mesh-report as a black box. mesh over loopback: a list of three
servers, an unreachable peer among them, a peer that accepts and never sends, repeated rounds
ended by SIGTERM; a name whose addresses include this machine's own, in two network namespaces
that the test creates and deletes (root only; skipped with a message elsewhere). mesh-report over
fixed JSON lines: tolerance edges, failed pairs, kubectl prefixes, malformed lines, the latest
record (also across offsets from UTC), exit codes and the SVG heat map; hostile names, whose heat
map a real XML parser (xmllint) must accept and whose text holds no control character; inputs of
many distinct names, refused beyond the most nodes a report holds, in bounded memory and output.
With --runner (wine) the Windows build runs the loopback mesh and the reports."""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

from cli_support import Checks, ProgramCopy, Running, refusing_port, start_server
from namespace_pair import NamespacePair, ip, namespaces_permitted

check = Checks()
SVG = "{http://www.w3.org/2000/svg}"


def records(lines, kind):
    found = []
    for line in lines:
        try:
            value = json.loads(line)
        except ValueError:
            check(False, "a mesh line is JSON: %r" % line)
            continue
        if value.get("type") == kind:
            found.append(value)
    return found


def run_mesh(program, *arguments, timeout=120):
    result = subprocess.run(program.command("mesh", *arguments), capture_output=True, timeout=timeout)
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    return result.returncode, lines, result.stderr.decode("utf-8", "replace")


def start_servers(program, count):
    servers = []
    try:
        for _ in range(count):
            servers.append(start_server(program, seconds=300))
    except Exception:
        for server, _ in servers:
            server.stop()
        raise
    return servers


def mesh_of_a_list(program):
    """Three servers given as a list: a pair record each with bytes, and a summary that says so.
    With an unreachable peer in the middle the others still run, and the exit code is 1."""
    servers = start_servers(program, 3)
    try:
        peers = ["127.0.0.1:%d" % port for _, port in servers]
        code, lines, errors = run_mesh(program, ",".join(peers), "--seconds", "1", "--name", "node-a")
        pairs = records(lines, "pair")
        check(code == 0 and [pair["to"] for pair in pairs] == peers,
              "a mesh of three peers gives a pair record each, in order (%d, %r %r)" % (code, lines[:4], errors))
        check(len(pairs) == 3 and all(pair["from"] == "node-a" and pair["bytes"] > 0 and pair["end"] == "seconds" and
                  pair["average_bits_per_second"] > 0 and pair["error"] is None for pair in pairs),
              "every pair moved bytes and has an average (%r)" % pairs)
        summaries = records(lines, "mesh_summary")
        check(len(summaries) == 1 and summaries[0]["peers"] == 3 and summaries[0]["reached"] == 3 and
              summaries[0]["failed"] == 0 and summaries[0]["round"] == 1,
              "the summary counts three peers reached (%r)" % summaries)

        with refusing_port() as refused:
            listed = [peers[0], "127.0.0.1:%d" % refused, peers[1]]
            code, lines, errors = run_mesh(program, ",".join(listed), "--seconds", "1")
        pairs = records(lines, "pair")
        check(code == 1 and [pair["to"] for pair in pairs] == listed,
              "an unreachable peer is one record among the others, exit code 1 (%d, %r %r)" % (code, lines, errors))
        if len(pairs) == 3:
            check(pairs[1]["end"] == "unreachable" and pairs[1]["error"] == "connection refused" and
                  pairs[1]["bytes"] == 0 and pairs[1]["average_bits_per_second"] is None,
                  "the unreachable peer's record says why (%r)" % pairs[1])
            check(pairs[0]["bytes"] > 0 and pairs[2]["bytes"] > 0, "the peers around it were tested (%r)" % pairs)
        summaries = records(lines, "mesh_summary")
        check(summaries and summaries[-1]["reached"] == 2 and summaries[-1]["failed"] == 1,
              "the summary counts the failed peer (%r)" % summaries)
    finally:
        for server, _ in servers:
            server.stop()


def silent_peer(program):
    """A peer whose system accepts the connection but that never sends: the pair ends with its
    seconds, zero bytes, and the mesh goes on."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        started = time.monotonic()
        code, lines, errors = run_mesh(program, "127.0.0.1:%d," % silent.getsockname()[1], "--seconds", "2",
                                       timeout=90)
        took = time.monotonic() - started
    pairs = records(lines, "pair")
    check(len(pairs) == 1 and pairs[0]["bytes"] == 0 and pairs[0]["end"] == "seconds" and code == 0,
          "a peer that never sends ends with its seconds and no bytes (%d, %r %r, %.1f s)" % (code, lines, errors, took))


def repeated_rounds(program):
    """--every 1s starts a round a second, each with its summary; SIGTERM ends it at once with the
    interrupted exit code."""
    server, port = start_server(program, seconds=300)
    try:
        mesh = Running(program.command("mesh", "127.0.0.1:%d," % port, "--seconds", "1", "--every", "1s"))
        try:
            two = mesh.wait_for_line(lambda line: '"mesh_summary"' in line and '"round":2' in line, 60)
            check(two, "--every 1s runs a second round (%r)" % mesh.snapshot())
            mesh.signal(signal.SIGTERM)
            started = time.monotonic()
            code = mesh.finish(30)
            took = time.monotonic() - started
            check(code == 130 and b'"interrupted' in mesh.stderr and took < 5,
                  "SIGTERM ends the rounds at once with exit code 130 (%d, %r, %.1f s)" % (code, mesh.stderr, took))
            rounds = [summary["round"] for summary in records(mesh.snapshot(), "mesh_summary")]
            check(rounds[:2] == [1, 2], "the rounds are numbered (%r)" % rounds)
        finally:
            mesh.stop()
    finally:
        server.stop()


def bad_command_lines(program):
    cases = [
        (["mesh"], "mesh needs"),
        (["mesh", "127.0.0.1:1,", "--every", "5x"], "--every needs"),
        (["mesh", "127.0.0.1:1,", "--every", "0"], "--every needs"),
        (["mesh", "127.0.0.1:1,", "--parallel", "129"], "--parallel needs"),
        (["mesh", "127.0.0.1:1,", "--seconds", "2", "--omit", "2"], "--omit must be shorter"),
        (["mesh", "[::1", "--seconds", "1"], "not a peer"),
        (["mesh-report", "--tolerance", "101%"], "--tolerance needs"),
        (["mesh-report", "--tolerance", "ten"], "--tolerance needs"),
        (["mesh-report", "--seconds", "1"], "unknown option"),
    ]
    for arguments, expected in cases:
        result = subprocess.run(program.command(*arguments), capture_output=True, timeout=60, input=b"")
        errors = result.stderr.decode("utf-8", "replace")
        check(result.returncode == 2 and expected in errors,
              "%s is refused with exit code 2 (%d, %r)" % (" ".join(arguments), result.returncode, errors[:200]))
    result = subprocess.run(program.command("mesh", "127.0.0.1:1,", "--every", "5x"), capture_output=True, timeout=60)
    first = result.stderr.decode().splitlines()[0] if result.stderr else ""
    check(first.startswith("{") and json.loads(first).get("exit_code") == 2,
          "mesh answers a bad command line in JSON (%r)" % first)


# ---- mesh-report ----

def pair(source, target, average, end="seconds", error=None, time_text="2026-12-17T10:00:00.000+00:00"):
    return json.dumps({"type": "pair", "time": time_text, "round": 1, "from": source, "to": target, "port": 48479,
                       "streams": 1, "bytes": 1000, "seconds": 10.0, "average_bits_per_second": average,
                       "omitted_seconds": 0, "end": end, "error": error})


# Six pairs whose median is 1000 Mbit/s: 10% below it is 900 Mbit/s exactly.
EDGES = [pair("a", "b", 1000000000), pair("b", "a", 1000000000), pair("a", "c", 1000000000),
         pair("c", "b", 1000000000), pair("c", "a", 900000000), pair("b", "c", 899999999)]
HEALTHY = [pair(x, y, 940000000) for x in "abc" for y in "abc" if x != y]
FAILED = HEALTHY[:-1] + [pair("c", "b", None, "unreachable", "connection refused")]


def report_cases():
    """(what, input lines, extra arguments, expected exit code, expected marks {(from, to): mark},
    stderr text expected)."""
    prefixed = ["[pod/mesh-%s/mesh] %s" % (json.loads(line)["from"], line) for line in HEALTHY]
    return [
        ("healthy pairs pass", HEALTHY, [], 0, {("a", "b"): "ok", ("c", "b"): "ok"}, None),
        ("a pair at the limit passes, one just below is flagged", EDGES, [], 1,
         {("c", "a"): "ok", ("b", "c"): "below", ("a", "b"): "ok"}, None),
        ("a tolerance without % reads the same", EDGES, ["--tolerance", "10"], 1,
         {("c", "a"): "ok", ("b", "c"): "below"}, None),
        ("tolerance 0% flags everything below the median", EDGES, ["--tolerance", "0%"], 1,
         {("c", "a"): "below", ("b", "c"): "below", ("a", "b"): "ok"}, None),
        ("tolerance 100% flags nothing reached", EDGES, ["--tolerance", "100%"], 0,
         {("c", "a"): "ok", ("b", "c"): "ok"}, None),
        ("a failed pair is marked and fails the report", FAILED, [], 1, {("c", "b"): "failed", ("a", "b"): "ok"},
         None),
        ("kubectl --prefix lines are read", prefixed, [], 0, {("a", "c"): "ok"}, None),
        ("malformed lines are counted and skipped", HEALTHY[:3] + [
            '{"type": "pair", "from": "a"', '{"type": "pair", "from": "a", "to": "b"}', "[pod/x/mesh] {nope}",
            pair("a", "b", -1), pair("a", "b", 1e308),
            "listening on port 48479", '{"type": "mesh_summary", "round": 1}', ""] + HEALTHY[3:], [], 0,
         {("a", "b"): "ok"}, "6 malformed lines skipped"),
        ("the latest record of a pair wins", HEALTHY + [pair("a", "b", None, "unreachable", "timed out")], [], 1,
         {("a", "b"): "failed"}, None),
        ("a later record of a failed pair clears it",
         FAILED + [pair("c", "b", 930000000, time_text="2026-12-17T10:05:00.000+00:00")], [], 0,
         {("c", "b"): "ok"}, None),
        ("a record older than the one held does not replace it",
         HEALTHY + [pair("a", "b", None, "unreachable", "timed out", "2026-12-17T09:00:00.000+00:00")], [], 0,
         {("a", "b"): "ok"}, None),
        ("a later instant wins although its stamp, in another offset, sorts first as text",
         HEALTHY + [pair("a", "b", None, "unreachable", "timed out", "2026-12-17T06:00:00.000-05:00")], [], 1,
         {("a", "b"): "failed"}, None),
        ("an earlier instant does not replace, although its stamp sorts last as text",
         HEALTHY + [pair("a", "b", None, "unreachable", "timed out", "2026-12-17T17:00:00.000+08:00")], [], 0,
         {("a", "b"): "ok"}, None),
        ("the same instant in another offset is a later line, and wins",
         HEALTHY + [pair("a", "b", None, "unreachable", "timed out", "2026-12-17T18:00:00.000+08:00")], [], 1,
         {("a", "b"): "failed"}, None),
        ("a stamp without an offset says nothing: the later line wins",
         HEALTHY + [pair("a", "b", None, "unreachable", "timed out", "2026-12-17T09:00:00.000")], [], 1,
         {("a", "b"): "failed"}, None),
        ("an address that a node names as its own is its column",
         [pair("a", "10.0.0.2", 940000000), pair("b", "10.0.0.1", 940000000),
          json.dumps({"type": "mesh_summary", "from": "a", "self": ["10.0.0.1", "127.0.0.1"]}),
          json.dumps({"type": "mesh_summary", "from": "b", "self": ["10.0.0.2", "127.0.0.1"]})], [], 0,
         {("a", "b"): "ok", ("b", "a"): "ok"}, None),
        ("input without pairs is an error", ["listening on port 1", '{"type": "summary"}'], [], 2, {},
         "no mesh pair records"),
    ]


def mesh_reports(program, folder):
    for what, lines, extra, code, marks, stderr_text in report_cases():
        path = os.path.join(folder, "mesh.log")
        with open(path, "w", encoding="utf-8") as log:
            log.write("\n".join(lines) + "\n")
        result = subprocess.run(program.command("mesh-report", path, "--json", *extra), capture_output=True,
                                timeout=60)
        errors = result.stderr.decode("utf-8", "replace")
        found = {}
        if result.returncode != 2:
            matrix = json.loads(result.stdout.decode().splitlines()[0])
            found = {(entry["from"], entry["to"]): entry["mark"] for entry in matrix["pairs"]}
        check(result.returncode == code and all(found.get(key) == mark for key, mark in marks.items()) and
              (stderr_text is None or stderr_text in errors),
              "mesh-report: %s (%d, %r, %r)" % (what, result.returncode, found, errors[:200]))

    # The text form, read from standard input: the matrix with its unit, the flag and the failure.
    text_input = "\n".join(EDGES[:-1] + [pair("b", "c", None, "unreachable", "connection refused"),
                                          pair("a", "d", 800000000)]) + "\n"
    result = subprocess.run(program.command("mesh-report"), input=text_input.encode(), capture_output=True,
                            timeout=60)
    text = result.stdout.decode("utf-8", "replace")
    rows = {line.split()[0]: line.split()[1:] for line in text.splitlines()[2:5]}
    check(result.returncode == 1 and "Gbit/s" in text.splitlines()[0] and text.splitlines()[1].split()[-4:] ==
          ["a", "b", "c", "d"] and rows.get("a") == ["-", "1.00", "1.00", "0.80*"] and
          rows.get("b") == ["1.00", "-", "failed", "-"] and "failed: b -> c (unreachable: connection refused)" in text,
          "mesh-report prints the matrix from standard input (%d, %r)" % (result.returncode, text))

    # Names come from logs: a terminal's escape sequence in one is not passed to the terminal.
    result = subprocess.run(program.command("mesh-report"), input=(pair("x\x1b]0;owned\x07", "b", 1000000000) +
                                                                  "\n").encode(), capture_output=True, timeout=60)
    check(result.returncode == 0 and b"\x1b" not in result.stdout and b"x?]0;owned?" in result.stdout,
          "mesh-report shows control characters of a name as ? (%r)" % result.stdout)

    # The heat map: well-formed XML with one cell per pair, names escaped, the flags outlined.
    svg_path = os.path.join(folder, "mesh.svg")
    odd = [pair("a<&>'\"", "b", 1000000000), pair("b", "a<&>'\"", 1000000000), pair("b", "c", 500000000),
           pair("c", "b", None, "unreachable", "connection refused")]
    result = subprocess.run(program.command("mesh-report", "-o", svg_path, "--title", "mesh <1>"),
                            input=("\n".join(odd) + "\n").encode(), capture_output=True, timeout=60)
    try:
        root = ElementTree.parse(svg_path).getroot()
        cells = [group for group in root.iter(SVG + "g") if group.get("class") == "cell"]
        marks = {(cell.get("data-from"), cell.get("data-to")): cell.get("data-mark") for cell in cells}
        outlines = [rect for rect in root.iter(SVG + "rect") if rect.get("class") == "outline"]
        title = [text.text for text in root.iter(SVG + "text") if text.get("class") == "title"]
        check(result.returncode == 1 and len(cells) == 4 and marks == {
            ("a<&>'\"", "b"): "ok", ("b", "a<&>'\""): "ok", ("b", "c"): "below", ("c", "b"): "failed"} and
              len(outlines) == 2 and title == ["mesh <1>"],
              "the heat map has one cell per pair, escaped names and outlined flags (%d, %r, %d)" %
              (result.returncode, marks, len(outlines)))
    except (OSError, ElementTree.ParseError) as error:
        check(False, "the heat map is well-formed XML (%s, %r)" % (error, result.stderr))

    missing = subprocess.run(program.command("mesh-report", os.path.join(folder, "no-such.log")),
                             capture_output=True, timeout=60)
    check(missing.returncode == 2 and b"cannot read" in missing.stderr,
          "mesh-report says which file it cannot read, exit code 2 (%r)" % missing.stderr)


# ---- names from outside ----

# What a terminal must not be given: C0 but line ends, DEL, C1 and the bidirectional controls.
TERMINAL_CONTROLS = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")
FFFD = "\ufffd"

# (a name as a record carries it, the name as the heat map's data-from must read back).
HOSTILE_NAMES = [
    ("plain-node", "plain-node"),
    ("title\x1b]0;owned\x07", "title" + FFFD + "]0;owned" + FFFD),
    ("csi\u009b31m-red", "csi\u009b31m-red"),
    ("abc\u202egpj.exe", "abc\u202egpj.exe"),
    ("isolates\u2066\u2067\u2068\u2069\u200e\u200f\u061c", "isolates\u2066\u2067\u2068\u2069\u200e\u200f\u061c"),
    ("nonchars\ufffe\uffff", "nonchars" + FFFD + FFFD),
    ("nul\x00del\x7f", "nul" + FFFD + "del\x7f"),
    ("tab\tline\nreturn\r", "tab\tline\nreturn\r"),
    ("xml<&>'\"", "xml<&>'\""),
    ("测速器\U0001F680", "测速器\U0001F680"),
]


def hostile_names(program, folder):
    """Every name both ways, among healthy pairs: a heat map that xmllint accepts and in which each
    name reads back under the rule, and text with no control character, a failed pair's error and
    a file's name included."""
    lines = []
    for name, _ in HOSTILE_NAMES:
        lines += [pair(name, "b", 1000000000), pair("b", name, 1000000000)]
    lines.append(pair("b", "c\u202e", None, "unreachable", "refused\x1b[2J\u009b\u2066"))
    svg_path = os.path.join(folder, "hostile.svg")
    # A title from the command line that is no UTF-8 (a byte 0xFF) and holds the non-characters.
    title = "mesh \udcff\ufffe"
    result = subprocess.run(program.command("mesh-report", "-o", svg_path, "--title", title),
                            input=("\n".join(lines) + "\n").encode(), capture_output=True, timeout=60)
    text = result.stdout.decode("utf-8", "replace") + result.stderr.decode("utf-8", "replace")
    # Line ends are the program's own (CR LF on Windows), not a name's.
    found = TERMINAL_CONTROLS.findall(text.replace("\r\n", "").replace("\n", ""))
    check(result.returncode == 1 and not found and "abc?gpj.exe" in text and "title?]0;owned?" in text and
          "refused?[2J??" in text,
          "hostile names print with no control character (%d, %r, %r)" % (result.returncode, found, text[:600]))

    xmllint = shutil.which("xmllint")
    if not xmllint:
        check(False, "xmllint is installed (Debian's libxml2-utils; scripts/install-deps.sh installs it)")
    else:
        parsed = subprocess.run([xmllint, "--noout", svg_path], capture_output=True, timeout=60)
        check(parsed.returncode == 0, "xmllint accepts the heat map of hostile names (%d, %r)" %
              (parsed.returncode, parsed.stderr[:600]))
    try:
        root = ElementTree.parse(svg_path).getroot()
        read_back = {cell.get("data-from") for cell in root.iter(SVG + "g") if cell.get("class") == "cell"}
        missing = [shown for _, shown in HOSTILE_NAMES if shown not in read_back]
        titles = [element.text for element in root.iter(SVG + "text") if element.get("class") == "title"]
        check(not missing and titles == ["mesh " + FFFD + FFFD],
              "each hostile name reads back from the heat map under the rule (%r, %r)" % (missing, titles))
    except (OSError, ElementTree.ParseError) as error:
        check(False, "the heat map of hostile names is well-formed XML (%s, %r)" % (error, result.stderr))

    missing_file = os.path.join(folder, "no-such\x1b[31m\u202e.log")
    result = subprocess.run(program.command("mesh-report", missing_file), capture_output=True, timeout=60)
    errors = result.stderr.decode("utf-8", "replace")
    check(result.returncode == 2 and "cannot read" in errors and not TERMINAL_CONTROLS.findall(errors.strip()),
          "a file's hostile name is shown with no control character (%d, %r)" % (result.returncode, errors))


# ---- many distinct names ----

MOST_NODES = 1000


def ring_of_names(count):
    """count pairs over count distinct names, each node testing the next: a sparse matrix of
    count x count places holding count pairs."""
    for index in range(count):
        yield json.dumps({"type": "pair", "from": "n%d" % index, "to": "n%d" % ((index + 1) % count),
                          "end": "seconds", "average_bits_per_second": 900000000 + index}) + "\n"


def run_measured(program, arguments, input_path, sanitized):
    """The program's exit code, output and peak resident memory in MiB: os.wait4's usage of that
    one child, or None under a runner, whose own memory it would be. A native program that is not
    sanitized (the sanitizers reserve terabytes of address space) may take no more than 2 GiB of
    address space, so that one that grows with names x names fails here instead of taking the
    machine's memory; any program is killed after ten minutes."""
    def limit():
        if program.takes_signals and not sanitized:
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    with open(input_path, "rb") as given, tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(program.command(*arguments), stdin=given, stdout=out, stderr=err,
                                   preexec_fn=limit)
        deadline = time.monotonic() + 600
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                pid, status, usage = os.wait4(process.pid, 0)
                break
            time.sleep(0.05)
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        peak = usage.ru_maxrss / 1024 if program.takes_signals else None
        return process.returncode, out.read(), err.read(), peak


def many_names(program, folder, sanitized):
    """Inputs of many distinct names: beyond the most nodes a report holds, exit code 2 with a
    message that names the cap, in memory that does not grow with names x names; at the cap, a
    sparse matrix whose text and heat map grow with its pairs (one line and one cell each)."""
    # Far more than the sanitizers' quarantine of freed memory would otherwise hold back.
    os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=8"]))
    cases = [
        # (names, expected exit code, text expected on standard error)
        (100000, 2, "the input names 100000 nodes: mesh-report shows at most %d nodes" % MOST_NODES),
        (2400, 2, "the input names 2400 nodes"),
        (MOST_NODES + 1, 2, "the input names %d nodes" % (MOST_NODES + 1)),
        (MOST_NODES, 0, None),
    ]
    # What the report may take: the program itself and the records it reads, a few hundred bytes
    # each; growing with names x names, the 100,000 names would need terabytes.
    most_mib = 1024 if sanitized else 256
    svg_path = os.path.join(folder, "many.svg")
    for names, code, message in cases:
        input_path = os.path.join(folder, "ring.log")
        with open(input_path, "w") as ring:
            ring.writelines(ring_of_names(names))
        if os.path.exists(svg_path):
            os.remove(svg_path)
        result, out, err, peak = run_measured(program, ["mesh-report", "-o", svg_path], input_path, sanitized)
        errors = err.decode("utf-8", "replace")
        check(result == code and (message is None or message in errors),
              "mesh-report over %d distinct names ends with %d (%r, %r)" % (names, code, result, errors[:300]))
        check(peak is None or peak < most_mib,
              "mesh-report over %d distinct names stays under %d MiB (%s MiB)" % (names, most_mib, peak))
        if code != 0:
            check(not os.path.exists(svg_path), "no heat map is written for %d names" % names)
            continue
        lines = out.decode("utf-8", "replace").splitlines()
        pair_lines = [line for line in lines[1:] if " -> " in line]
        check(len(pair_lines) == names and "too sparse for a table" in lines[0] and
              "n0 -> n1  900.0" in pair_lines,
              "a sparse matrix prints a line per pair (%d lines, %r)" % (len(pair_lines), lines[:3]))
        size = os.path.getsize(svg_path) if os.path.exists(svg_path) else None
        # A cell is about 400 bytes and a name's two labels about 200: the places without a pair
        # (a million less the pairs) would add some 250 bytes each.
        check(size is not None and size < names * 1000,
              "the heat map of %d names grows with its pairs (%s bytes)" % (names, size))
        try:
            root = ElementTree.parse(svg_path).getroot()
            cells = [group for group in root.iter(SVG + "g") if group.get("class") == "cell"]
            empty = [group for group in root.iter(SVG + "g") if group.get("class") == "missing"]
            check(len(cells) == names and not empty,
                  "the sparse heat map draws its %d pairs and no empty place one by one (%d, %d)" %
                  (names, len(cells), len(empty)))
        except (OSError, ElementTree.ParseError) as error:
            check(False, "the heat map of %d names is well-formed XML (%s)" % (names, error))


# ---- a name with this machine's own address, in namespaces ----

OWN = "10.77.0.1"
PEERS = ["10.77.0.2", "10.77.0.3"]
NAME = "zst-mesh-peers"


class MeshNamespaces(NamespacePair):
    """The "client" namespace is this node, holding 10.77.0.1; the "server" namespace holds the two
    peers' addresses. The name resolves to all three inside this node's namespace only."""

    def __init__(self):
        super().__init__("mh")
        self.hosts_folder = os.path.join("/etc/netns", self.client)
        self.made_netns_folder = not os.path.isdir("/etc/netns")

    def create(self):
        super().create()
        for namespace, link, addresses in ((self.client, self.client_link, [OWN]),
                                           (self.server, self.server_link, PEERS)):
            ip("-n", namespace, "link", "set", "lo", "up")
            for address in addresses:
                ip("-n", namespace, "address", "add", address + "/24", "dev", link)
            ip("-n", namespace, "link", "set", link, "up")
        os.makedirs(self.hosts_folder, exist_ok=True)
        with open(os.path.join(self.hosts_folder, "hosts"), "w") as hosts:
            hosts.write("127.0.0.1 localhost\n")
            for address in [OWN] + PEERS:
                hosts.write("%s %s\n" % (address, NAME))

    def delete(self):
        super().delete()
        shutil.rmtree(self.hosts_folder, ignore_errors=True)
        if self.made_netns_folder:
            try:
                os.rmdir("/etc/netns")
            except OSError:
                pass


def own_address_left_out(program):
    refused = namespaces_permitted()
    if refused:
        print("skip  own address left out: needs network namespaces (%s)" % refused)
        return
    namespaces = MeshNamespaces()
    servers = []
    try:
        namespaces.create()
        # One server for both peer addresses, and one on this node's own address at the same
        # port: were the own address not left out, it would be reached too.
        peer_server = Running(namespaces.run_in(namespaces.server, program.command("listen", "0", "--seconds", "300")))
        servers.append(peer_server)
        if not peer_server.wait_for_line(lambda line: line.startswith("listening on port"), 60):
            check(False, "the peers' server listens (%r)" % peer_server.snapshot())
            return
        port = int(peer_server.snapshot()[0].split()[3])
        own_server = Running(namespaces.run_in(namespaces.client, program.command(
            "listen", str(port), "--bind", OWN, "--seconds", "300")))
        servers.append(own_server)
        own_server.wait_for_line(lambda line: line.startswith("listening on port"), 60)

        for extra, expected in (([], PEERS), (["--self", PEERS[1]], PEERS[:1])):
            result = subprocess.run(namespaces.run_in(namespaces.client, program.command(
                "mesh", "%s:%d" % (NAME, port), "--seconds", "1", *extra)), capture_output=True, timeout=120)
            lines = result.stdout.decode().splitlines()
            tested = sorted(pair["to"] for pair in records(lines, "pair"))
            reached = all(pair["bytes"] > 0 for pair in records(lines, "pair"))
            summaries = records(lines, "mesh_summary")
            left_out = sorted(summaries[0]["self"]) if summaries else None
            check(result.returncode == 0 and tested == expected and reached and
                  left_out == sorted({OWN} | set(PEERS) - set(expected)),
                  "mesh %s%s tests %r and leaves out %r (%d, %r %r)" % (
                      NAME, " " + " ".join(extra) if extra else "", expected, left_out, result.returncode, lines,
                      result.stderr[:300]))
    finally:
        for server in servers:
            server.stop()
        namespaces.delete()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner", help="a program that runs the CLI (wine for the Windows builds)")
    parser.add_argument("--sanitized", action="store_true",
                        help="the CLI is built with sanitizers: its address space is not limited")
    options = parser.parse_args()

    with ProgramCopy(options.cli, options.runner) as program:
        folder = tempfile.mkdtemp(prefix="zanthe-mesh-")
        try:
            mesh_reports(program, folder)
            hostile_names(program, folder)
            many_names(program, folder, options.sanitized)
            mesh_of_a_list(program)
            if not options.runner:
                bad_command_lines(program)
                silent_peer(program)
                repeated_rounds(program)
                own_address_left_out(program)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
