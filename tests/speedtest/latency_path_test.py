#!/usr/bin/env python3
"""Latency under load on a path with a bottleneck (routed_path.py: server, router and client
namespaces, tbf on the router towards the client), held against two references this project did
not write, each run from the client's namespace to the server's during the same test: ping
(iputils) and irtt (its server beside ours). The probes' answers and the references' replies all
come back through the router's queue, behind the download's data.

- Idle: our idle round trip (the median of the idle phase's probes) within 1 ms of ping's over the
  idle phase's seconds.
- A 100 Mbit/s bottleneck with a deep queue (300 ms) and the server's streams on reno, which fills
  it: the latency the load added is at least 100 ms, and the loaded median agrees with ping's and
  irtt's over the loaded seconds within 10 % or 5 ms.
- The same bottleneck with a short queue (5 ms): the added latency stays under 10 ms.
- The deep queue with bbr, the machine's default: what both show is printed, not judged (bbr keeps
  queues short by its own measure).

Where namespaces cannot be made, or irtt is not installed, the test is skipped with exit code 77."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from cli_support import ProgramCopy, Running
from namespace_pair import namespaces_permitted
from routed_path import SERVER_ADDRESS, Pinger, median, run_on_fresh_paths, wall_clock

SKIP = 77
PORT = 48479
IRTT_PORT = 2112
RATE = "100mbit"
STREAMS = 4
IDLE = 3
SECONDS = 10
# The first loaded seconds fill the queue; the comparison starts after them.
SETTLED_AFTER = 3
IDLE_TOLERANCE_MS = 1.0
LOADED_TOLERANCE = 0.10
LOADED_TOLERANCE_MS = 5.0

# name, tbf's queue, the congestion control the test names, and what the case asks of the figures:
# (least added latency, most added latency, whether the loaded medians must agree).
CASES = (
    ("deep queue, reno", "300ms", "reno", (100.0, None, True)),
    ("short queue, reno", "5ms", "reno", (None, 10.0, True)),
    ("deep queue, bbr", "300ms", None, (None, None, False)),
)


def irtt_round_trips(path):
    """(wall-clock seconds, round trip in ms) of each reply in irtt's JSON output; none where it
    wrote none."""
    if not os.path.exists(path):
        return []
    with open(path) as output:
        document = json.load(output)
    trips = []
    for trip in document.get("round_trips") or []:
        if trip.get("lost") not in (None, "false", False):
            continue
        rtt = trip.get("delay", {}).get("rtt")
        sent = trip.get("timestamps", {}).get("client", {}).get("send", {}).get("wall")
        if rtt is not None and sent is not None:
            trips.append((sent / 1e9, rtt / 1e6))
    return trips


def irtt_answers(path):
    """Whether irtt's server answers an open from the client's namespace, tried for up to 10 s: it
    may still be starting."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        probe = subprocess.run(path.run_in(path.client, ["irtt", "client", "-n", "-Q", "%s:%d" % (SERVER_ADDRESS,
                                                                                              IRTT_PORT)]),
                               capture_output=True, timeout=30)
        if probe.returncode == 0:
            return True
        time.sleep(0.2)
    return False


def within(ours, reference):
    return abs(ours - reference) <= max(LOADED_TOLERANCE * reference, LOADED_TOLERANCE_MS)


def run_case(path, program, scratch, name, queue, congestion, expected):
    least_added, most_added, must_agree = expected
    path.shape(True, RATE, queue)
    server = client = irtt_server = irtt_client = pinger = None
    irtt_output = os.path.join(scratch, "irtt-%s.json" % name.replace(" ", "-").replace(",", ""))
    total = IDLE + SECONDS + 5
    try:
        server = Running(path.run_in(path.server, program.command("listen", str(PORT), "--seconds", str(total + 60),
                                                                   "--json")))
        if not server.wait_for_line(lambda line: '"type":"listening"' in line, 30):
            print("FAIL %s: the server did not start: %r" % (name, server.snapshot()))
            return False
        irtt_server = subprocess.Popen(path.run_in(path.server, ["irtt", "server", "-b",
                                                                 "%s:%d" % (SERVER_ADDRESS, IRTT_PORT)]),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not irtt_answers(path):
            print("FAIL %s: irtt's server did not answer" % name)
            return False
        pinger = Pinger(path, path.client, SERVER_ADDRESS, total)
        irtt_errors = open(irtt_output + ".stderr", "w")
        irtt_client = subprocess.Popen(path.run_in(path.client, [
            "irtt", "client", "-i", "50ms", "-d", "%ds" % total, "-Q", "-o", irtt_output,
            "%s:%d" % (SERVER_ADDRESS, IRTT_PORT)]), stdout=subprocess.DEVNULL, stderr=irtt_errors)
        irtt_errors.close()
        options = ["--congestion", congestion] if congestion else []
        started = time.time()
        client = Running(path.run_in(path.client, program.command(
            "test", "%s:%d" % (SERVER_ADDRESS, PORT), "--seconds", str(SECONDS), "--idle", str(IDLE),
            "--parallel", str(STREAMS), "--json", *options)))
        code = client.finish(total + 60)
        pinger.stop()
        try:
            irtt_client.wait(timeout=total + 30)
        except subprocess.TimeoutExpired:
            irtt_client.kill()
            irtt_client.wait()
        if code != 0:
            print("FAIL %s: the client ended with %r; stderr %r" % (name, code, client.stderr))
            return False
        records = [json.loads(line) for line in client.snapshot() if line.startswith("{")]
        seconds = [record for record in records if record.get("type") == "second" and record["interval"] >= 0.5]
        summary = next((record for record in records if record.get("type") == "summary"), None)
        if summary is None or "latency" not in summary or len(seconds) < SETTLED_AFTER + 3:
            print("FAIL %s: no latency summary, or %d seconds" % (name, len(seconds)))
            return False
        latency = summary["latency"]
        # The idle phase: from the start, before the streams opened a second before the first second.
        idle_end = wall_clock(seconds[0]["time"]) - seconds[0]["interval"]
        idle_pings = pinger.between(started + 0.3, idle_end - 0.2)
        loaded_start, loaded_end = wall_clock(seconds[SETTLED_AFTER - 1]["time"]), wall_clock(seconds[-1]["time"])
        loaded_probes = [ms for second in seconds[SETTLED_AFTER:] for ms in second["latency"]["round_trips_ms"]]
        loaded_pings = pinger.between(loaded_start, loaded_end)
        loaded_irtt = [ms for when, ms in irtt_round_trips(irtt_output) if loaded_start <= when <= loaded_end]
        if not loaded_irtt:
            with open(irtt_output + ".stderr") as errors:
                print("%s: irtt's client ended with %r and wrote no round trip: %r"
                      % (name, irtt_client.returncode, errors.read()[-500:]))
        ours_idle, ping_idle = latency["idle"]["median_ms"], median(idle_pings)
        ours_loaded = median(loaded_probes)
        print("%s: idle: ours %s ms (%d probes), ping %s ms (%d replies)"
              % (name, ours_idle, latency["idle"]["probes"], ping_idle, len(idle_pings)))
        print("%s: loaded: ours %s ms (%d probes), ping %s ms (%d), irtt %s ms (%d); added %s ms, %s RPM"
              % (name, ours_loaded, len(loaded_probes), median(loaded_pings), len(loaded_pings),
                 median(loaded_irtt), len(loaded_irtt), latency["added_ms"], latency["rpm"]))
        ok = True
        if ours_idle is None or ping_idle is None or abs(ours_idle - ping_idle) > IDLE_TOLERANCE_MS:
            print("FAIL %s: the idle round trip is not within %g ms of ping's" % (name, IDLE_TOLERANCE_MS))
            ok = False
        added = latency["added_ms"]
        if added is None or (least_added is not None and added < least_added) or \
                (most_added is not None and added > most_added):
            print("FAIL %s: the added latency %s ms is not within [%s, %s]" % (name, added, least_added, most_added))
            # What held the senders back, for a queue that did not fill: their windows at the end.
            for stream in summary.get("tcp", []):
                sender = stream.get("sender") or {}
                print("  sender: congestion window %s, peer window %s, RTT %s us, %s"
                      % (sender.get("congestion_window_bytes"), sender.get("peer_window_bytes"), sender.get("rtt_us"),
                         sender.get("congestion_control")))
            ok = False
        if must_agree:
            for reference, values in (("ping", loaded_pings), ("irtt", loaded_irtt)):
                if len(values) < 20 or ours_loaded is None or not within(ours_loaded, median(values)):
                    print("FAIL %s: the loaded median does not agree with %s's within %d %% or %g ms"
                          % (name, reference, LOADED_TOLERANCE * 100, LOADED_TOLERANCE_MS))
                    ok = False
        if ok:
            print("ok   %s" % name)
        return ok
    finally:
        if pinger is not None:
            pinger.stop()
        for process in (irtt_client, irtt_server):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for running in (client, server):
            if running is not None:
                running.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    options = parser.parse_args()

    refused = namespaces_permitted()
    if refused:
        print("SKIP: the latency path test needs network namespaces (%s)" % refused)
        return SKIP
    for tool in ("irtt", "ping"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            return SKIP

    with ProgramCopy(options.cli) as program, tempfile.TemporaryDirectory(prefix="zst-latency-") as scratch:
        return run_on_fresh_paths("lp", CASES, lambda path, *case: run_case(path, program, scratch, *case))


if __name__ == "__main__":
    sys.exit(main())
