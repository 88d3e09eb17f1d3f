#!/usr/bin/env python3
"""listen's limits for a server left running, as a black box over loopback: a silent connection
closed after --start-seconds while a stream goes on, the client beyond --max-clients closed at
once, the connection beyond --max-per-address from one address closed while other addresses are
served, a stream ended at --client-seconds with exactly the bytes its record tells, peers outside
--allow refused (IPv4, IPv4-mapped and IPv6), malformed values refused naming the option; the
client records checked against what each client received, and a connect flood told in a few
"refused" records whose counts add up to every refused connection."""

import argparse
from datetime import datetime
import json
import socket
import subprocess
import sys
import threading
import time
import urllib.request

from cli_support import Checks, ProgramCopy, Running, ipv6_loopback_available

check = Checks()
# Generous: under wine a program's start alone takes seconds.
LISTEN_TIMEOUT = 60


class Client:
    """A loopback client that connects (from `source` when given), sends the 4-byte start message
    unless told to stay silent, and reads on a thread until the stream ends: its local port, the
    bytes it received and how the stream ended ("closed" for an orderly end, "reset")."""

    def __init__(self, port, host="127.0.0.1", source=None, silent=False):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.socket = socket.socket(family, socket.SOCK_STREAM)
        if source:
            self.socket.bind((source, 0))
        self.socket.settimeout(30)
        self.socket.connect((host, port))
        self.port = self.socket.getsockname()[1]
        self.received = 0
        self.end = None
        self.ended_at = None
        self.first_byte_at = None
        self.connected_at = time.monotonic()
        if not silent:
            self.socket.sendall(b"\x01\x00\x00\x00")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while True:
                data = self.socket.recv(1 << 20)
                if not data:
                    self.end = "closed"
                    break
                if self.first_byte_at is None:
                    self.first_byte_at = time.monotonic()
                self.received += len(data)
        except ConnectionResetError:
            self.end = "reset"
        except OSError:
            self.end = "error"
        self.ended_at = time.monotonic()

    def wait_end(self, timeout):
        self.thread.join(timeout)
        return self.end

    def close(self):
        try:
            self.socket.close()
        except OSError:
            pass
        self.thread.join(10)


def start_listen(program, seconds, extra):
    """A JSON server on a port the system chose: the running program and its port."""
    server = Running(program.command("listen", "0", "--json", "--seconds", str(seconds), *extra))
    if not server.wait_for_line(lambda line: '"type":"listening"' in line, LISTEN_TIMEOUT):
        server.stop()
        raise RuntimeError("the server did not listen: %r %r" % (server.snapshot()[:3], server.stderr[:300]))
    listening = json.loads(next(line for line in server.snapshot() if '"type":"listening"' in line))
    return server, listening["port"]


def records_of(server):
    objects = [json.loads(line) for line in server.snapshot() if line.startswith("{")]
    return [o for o in objects if o.get("type") == "client"], objects


def record(records, port, event):
    found = [r for r in records if r["port"] == port and r["event"] == event]
    return found[0] if len(found) == 1 else None


def refusals_of(server):
    """The "refused" records so far, and their counts added up by reason."""
    refused = [o for o in records_of(server)[1] if o.get("type") == "refused"]
    reasons = {}
    for told in refused:
        for reason, count in told.get("reasons", {}).items():
            reasons[reason] = reasons.get(reason, 0) + count
    return refused, reasons


def scrape(url):
    """The metrics text at `url` (a loopback address), or "" when it cannot be had. Never through
    a proxy the environment may name: the request stays on loopback."""
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with direct.open(url, timeout=10) as answer:
            return answer.read().decode("utf-8")
    except (OSError, ValueError):
        return ""


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def finish(server, seconds):
    code = server.finish(seconds + 60)
    check(code == 0, "the server ended by itself with exit code 0 (%r, %r)" % (code, server.stderr[-300:]))
    records, objects = records_of(server)
    summaries = [o for o in objects if o.get("type") == "summary"]
    check(bool(summaries) and objects[-1].get("type") == "summary", "the summary comes last, after every record")
    return records, summaries[-1] if summaries else {}


def end_listen(program, server):
    """Ends a server that takes signals at once; one under wine (no signals) ends by its own
    --seconds, which its case sets long enough for what it does meanwhile."""
    if program.takes_signals:
        server.signal()


def silent_connection_closed_while_a_stream_goes_on(program):
    seconds = 6
    server, port = start_listen(program, seconds, ["--start-seconds", "1"])
    silent = Client(port, silent=True)
    streaming = Client(port)
    check(silent.wait_end(15) == "closed", "the silent connection is closed in order (%r)" % silent.end)
    waited = silent.ended_at - silent.connected_at
    check(0.8 <= waited <= 10, "about a second after its connect (%.2f s)" % waited)
    at_close = streaming.received
    check(wait_until(lambda: streaming.received > at_close + (1 << 20), 15) and streaming.end is None,
          "the streaming client goes on receiving after the silent one was closed")
    streaming.close()
    records, summary = finish(server, seconds)
    ended = record(records, silent.port, "ended")
    check(ended is not None and ended["reason"] == "no_start" and ended["bytes"] == 0 and ended["seconds"] == 0
          and record(records, silent.port, "started") is None,
          "the silent one's record: no_start, 0 bytes, 0 seconds, never started (%r)" % ended)
    streamed = record(records, streaming.port, "ended")
    check(streamed is not None and streamed["reason"] in ("closed", "reset")
          and streamed["bytes"] >= streaming.received and record(records, streaming.port, "started") is not None,
          "the streaming one's record: ended by the client, at least the %d bytes it received (%r)"
          % (streaming.received, streamed))
    clients = summary.get("clients", {})
    check(clients.get("accepted") == 2 and clients.get("ended", {}).get("no_start") == 1,
          "the summary counts 2 accepted, 1 no_start (%r)" % clients)


def client_beyond_the_most_closed_at_once(program):
    seconds = 5
    server, port = start_listen(program, seconds, ["--max-clients", "2"])
    served = [Client(port), Client(port)]
    check(wait_until(lambda: all(c.received > 0 for c in served), 20), "the first two clients stream")
    beyond = Client(port)
    check(beyond.wait_end(10) in ("closed", "reset") and beyond.received == 0,
          "the third is closed without a byte (%r, %d bytes)" % (beyond.end, beyond.received))
    check(beyond.ended_at - beyond.connected_at < 5, "at once (%.2f s)" % (beyond.ended_at - beyond.connected_at))
    check(all(c.end is None for c in served), "the first two stream on")
    for client in served:
        client.close()
    # Once they have gone, a new client is served again.
    check(wait_until(lambda: sum(1 for r in records_of(server)[0] if r["event"] == "ended") >= 2, 15),
          "the first two have ended")
    again = Client(port)
    check(wait_until(lambda: again.received > 0, 15), "a client after they left is served")
    again.close()
    records, summary = finish(server, seconds)
    check(not [r for r in records if r["port"] == beyond.port],
          "it has no client record (%r)" % [r for r in records if r["port"] == beyond.port])
    refused, reasons = refusals_of(server)
    check(reasons == {"refused_full": 1} and sum(r["count"] for r in refused) == 1,
          "it is told as refused_full in a refused record (%r)" % refused)
    clients = summary.get("clients", {})
    check(clients.get("accepted") == 3 and clients.get("ended", {}).get("refused_full") == 1,
          "the summary: 3 accepted, 1 refused_full (%r)" % clients)


def connections_beyond_the_most_per_address(program):
    seconds = 30 if program.takes_signals else 60
    server, port = start_listen(program, seconds, ["--max-per-address", "2", "--metrics", "127.0.0.1:0"])
    listening = json.loads(next(line for line in server.snapshot() if '"type":"listening"' in line))
    check(listening.get("max_per_address") == 2, "the listening record tells max_per_address (%r)" % listening)
    first = [Client(port), Client(port)]
    check(wait_until(lambda: all(c.received > 0 for c in first), 20), "two clients from 127.0.0.1 stream")
    beyond = Client(port)
    check(beyond.wait_end(10) in ("closed", "reset") and beyond.received == 0,
          "a third from 127.0.0.1 is closed without a byte (%r, %d bytes)" % (beyond.end, beyond.received))
    other = Client(port, source="127.0.0.2")
    check(wait_until(lambda: other.received > 0, 15), "a client from 127.0.0.2 is served meanwhile")
    first[0].close()
    check(wait_until(lambda: record(records_of(server)[0], first[0].port, "ended") is not None, 15),
          "one of the first two has ended")
    again = Client(port)
    check(wait_until(lambda: again.received > 0, 15), "then a new client from 127.0.0.1 is served again")
    metric = 'zanthe_speedtest_connections_refused_total{reason="address_full"} 1\n'
    check(wait_until(lambda: metric in scrape(listening.get("metrics")), 15),
          "the metrics count it as refused, address_full")
    for client in (first[1], other, again):
        client.close()
    end_listen(program, server)
    records, summary = finish(server, seconds)
    check(not [r for r in records if r["port"] == beyond.port], "the refused one has no client record")
    _, reasons = refusals_of(server)
    check(reasons == {"refused_address_full": 1}, "it is told as refused_address_full (%r)" % reasons)
    clients = summary.get("clients", {})
    check(clients.get("accepted") == 4 and clients.get("ended", {}).get("refused_address_full") == 1,
          "the summary: 4 accepted, 1 refused_address_full (%r)" % clients)


def connect_flood_told_in_few_records(program):
    # Under wine the server takes connections at about a hundred a second: a smaller flood, all of
    # it counted well within the server's seconds.
    seconds = 120 if program.takes_signals else 60
    flood_size = 3000 if program.takes_signals else 600
    server, port = start_listen(program, seconds, ["--allow", "127.0.0.2", "--max-clients", "1"])
    held = Client(port, source="127.0.0.2")
    check(wait_until(lambda: held.received > 0, 20), "the one client the server may hold streams")
    # Bounded in time and count; every connection the server accepts is refused: those from
    # 127.0.0.1 are not allowed, those from 127.0.0.2 find the server full.
    made = {"127.0.0.1": 0, "127.0.0.2": 0}
    end = time.monotonic() + 4
    while time.monotonic() < end and sum(made.values()) < flood_size:
        source = "127.0.0.1" if sum(made.values()) % 2 == 0 else "127.0.0.2"
        flood = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            flood.bind((source, 0))
            flood.settimeout(10)
            flood.connect(("127.0.0.1", port))
            made[source] += 1
        except OSError:
            pass
        finally:
            flood.close()
    expected = {"refused_not_allowed": made["127.0.0.1"], "refused_full": made["127.0.0.2"]}
    check(wait_until(lambda: refusals_of(server)[1] == expected, 30 if program.takes_signals else 45),
          "every connection of the flood is counted by its reason (%r of %r)" % (refusals_of(server)[1], expected))
    check(held.end is None and held.received > 0, "the held client streams on")
    held.close()
    end_listen(program, server)
    records, summary = finish(server, seconds)
    refused, reasons = refusals_of(server)
    check(reasons == expected and sum(r["count"] for r in refused) == sum(made.values()),
          "the refused records add up to the %d connections (%r)" % (sum(made.values()), reasons))
    check(len(records) == 3 and {r["port"] for r in records} == {held.port},
          "the only client records are the held client's accept, start and end (%d)" % len(records))
    times = [datetime.fromisoformat(r["time"]) for r in refused]
    span = (times[-1] - times[0]).total_seconds() if times else 0
    check(1 <= len(refused) <= span + 2,
          "at most about one refused record a second: %d over %.1f s" % (len(refused), span))
    ended = summary.get("clients", {}).get("ended", {})
    check(ended.get("refused_not_allowed") == expected["refused_not_allowed"]
          and ended.get("refused_full") == expected["refused_full"],
          "the summary counts them alike (%r)" % ended)


def stream_ended_at_its_time_limit(program):
    seconds = 6
    server, port = start_listen(program, seconds, ["--client-seconds", "1"])
    raw = Client(port)
    # The program's own client sees its usual end: the server closed the connection.
    test = subprocess.run(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--json", "--seconds", "20"),
                          capture_output=True, timeout=120)
    check(raw.wait_end(20) == "closed", "the stream ends in order (%r)" % raw.end)
    lines = [json.loads(line) for line in test.stdout.decode("utf-8").splitlines() if line.startswith("{")]
    summary = lines[-1] if lines else {}
    check(test.returncode == 0 and summary.get("end") == "closed",
          "the program's test ends as closed by the server (%r, %r)" % (test.returncode, summary.get("end")))
    records, _ = finish(server, seconds)
    ended = record(records, raw.port, "ended")
    check(ended is not None and ended["reason"] == "time_limit" and ended["bytes"] == raw.received,
          "its record: time_limit, exactly the %d bytes it received (%r)" % (raw.received, ended))
    check(ended is not None and 0.9 <= ended["seconds"] <= 4
          and abs(ended["average_bits_per_second"] - ended["bytes"] * 8 / ended["seconds"]) <= ended["bytes"] * 0.08,
          "about a second, and its average is its bytes over its seconds (%r)" % ended)
    others = [r for r in records if r["event"] == "ended" and r["port"] != raw.port]
    check(len(others) == 1 and others[0]["reason"] == "time_limit" and others[0]["bytes"] == summary.get("bytes"),
          "the program's test received exactly its record's bytes (%r, %r)" % (others, summary.get("bytes")))


def peers_outside_the_allowed_prefixes(program):
    seconds = 4
    ipv6 = socket.has_ipv6 and ipv6_loopback_available()
    cases = [
        # (--bind, --allow, the client's (host, source), served)
        (None, "127.0.0.2", ("127.0.0.1", None), False),
        (None, "127.0.0.2", ("127.0.0.1", "127.0.0.2"), True),
        (None, "10.0.0.0/8,127.0.0.0/24", ("127.0.0.1", None), True),
    ]
    if ipv6:
        cases += [
            ("::", "::1", ("::1", None), True),
            ("::", "::1", ("127.0.0.1", None), False),
            ("::", "fe80::/10,127.0.0.1", ("127.0.0.1", None), True),
            ("::", "127.0.0.1", ("::1", None), False),
        ]
    else:
        print("skip  IPv6 cases: this machine has no ::1")
    for bind, allow, (host, source), served in cases:
        what = "--allow %s%s, a client from %s" % (allow, " --bind " + bind if bind else "", source or host)
        extra = ["--allow", allow] + (["--bind", bind] if bind else [])
        server, port = start_listen(program, seconds, extra)
        client = Client(port, host=host, source=source)
        if served:
            check(wait_until(lambda: client.received > 0, 15), what + ": served")
            client.close()
        else:
            check(client.wait_end(10) in ("closed", "reset") and client.received == 0, what + ": closed at once")
        records, summary = finish(server, seconds)
        ended = record(records, client.port, "ended")
        _, reasons = refusals_of(server)
        if served:
            check(ended is not None and ended["reason"] in ("closed", "reset") and not reasons,
                  what + ": its record ends as the client's close (%r, %r)" % (ended, reasons))
            check(ended is not None and ended["address"] in (source or host, "::ffff:" + (source or host)),
                  what + ": the record names the peer's address (%r)" % (ended and ended["address"]))
        else:
            check(ended is None and reasons == {"refused_not_allowed": 1},
                  what + ": no client record, one refused_not_allowed told (%r, %r)" % (ended, reasons))


def malformed_values_name_their_option(program):
    cases = [
        ("--max-clients", "0"),
        ("--max-clients", "x"),
        ("--max-per-address", "-1"),
        ("--max-per-address", "two"),
        ("--max-per-address", "1000001"),
        ("--client-seconds", "-1"),
        ("--client-seconds", "1.5"),
        ("--start-seconds", "soon"),
        ("--allow", "300.1.1.1"),
        ("--allow", "10.0.0.0/33"),
        ("--allow", "fe80::/129"),
        ("--allow", "127.0.0.1,,::1"),
        ("--allow", "1::2::3"),
        ("--allow", ""),
    ]
    for option, value in cases:
        result = subprocess.run(program.command("listen", "0", option, value), capture_output=True, timeout=60)
        message = result.stderr.decode("utf-8", "replace")
        check(result.returncode == 2 and message.startswith(option + " needs"),
              "%s %r: exit 2 naming the option (%r, %r)" % (option, value, result.returncode, message[:100]))


def text_line_per_client(program):
    server = Running(program.command("listen", "0", "--seconds", "3", "--client-seconds", "1"))
    if not server.wait_for_line(lambda line: line.startswith("listening on port "), LISTEN_TIMEOUT):
        server.stop()
        check(False, "the text server listens")
        return
    port = int(next(line for line in server.snapshot() if line.startswith("listening")).split()[3])
    client = Client(port)
    client.wait_end(20)
    code = server.finish(60)
    lines = server.snapshot()
    expected = "client 127.0.0.1:%d sent %d bytes in " % (client.port, client.received)
    line = next((line for line in lines if line.startswith(expected)), None)
    check(code == 0 and line is not None and line.endswith(", ended at its time limit"),
          "one text line at its end: %r (%r)" % (line, [l for l in lines if l.startswith("client")]))
    check(any(l.startswith("clients: 1 accepted; ended: 1 time_limit") for l in lines),
          "the text summary counts its clients (%r)" % [l for l in lines if l.startswith("clients")])


def text_line_for_refused_connections(program):
    seconds = 60 if program.takes_signals else 30
    server = Running(program.command("listen", "0", "--seconds", str(seconds), "--allow", "127.0.0.2"))
    if not server.wait_for_line(lambda line: line.startswith("listening on port "), LISTEN_TIMEOUT):
        server.stop()
        check(False, "the text server listens")
        return
    port = int(next(line for line in server.snapshot() if line.startswith("listening")).split()[3])
    for _ in range(3):
        refused = Client(port, silent=True)
        refused.wait_end(10)
        refused.close()
    end_listen(program, server)
    code = server.finish(seconds + 60)
    lines = server.snapshot()
    told = [l for l in lines if l.startswith("refused ")]
    counts = [int(l.split()[1]) for l in told]
    check(code == 0 and sum(counts) == 3 and all(l.endswith(" refused_not_allowed") for l in told)
          and not [l for l in lines if l.startswith("client ")],
          "refused connections are told in refused lines only (%r)" % told)
    summary = [i for i, l in enumerate(lines) if l.startswith("clients: ")]
    check(bool(summary) and bool(told) and lines.index(told[-1]) < summary[0],
          "the last refused line comes before the summary")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner", help="a program that runs the CLI (wine for the Windows builds)")
    options = parser.parse_args()
    with ProgramCopy(options.cli, options.runner) as program:
        for case in (malformed_values_name_their_option, silent_connection_closed_while_a_stream_goes_on,
                     client_beyond_the_most_closed_at_once, connections_beyond_the_most_per_address,
                     connect_flood_told_in_few_records, stream_ended_at_its_time_limit,
                     peers_outside_the_allowed_prefixes, text_line_per_client, text_line_for_refused_connections):
            print("--", case.__name__, flush=True)
            case(program)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
