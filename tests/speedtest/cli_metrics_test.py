#!/usr/bin/env python3
"""zanthe-speedtest-cli listen --metrics as a black box on loopback: a real Prometheus server
scrapes it while a client streams, and its rate() of the bytes counter agrees with the server's
own JSON seconds; garbage, oversized, slow and many parallel requests to the metrics port leave
the stream and the program running; a metrics port in use and a malformed --metrics are refused.
Under wine (--runner) the Prometheus part is left out. Every program and server the test starts is
stopped by it; all traffic stays on 127.0.0.1 and ::1."""

import argparse
import datetime
import json
import os
import shutil
import socket
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

from cli_support import Checks, ProgramCopy, Running

check = Checks()
PROMETHEUS = "/usr/bin/prometheus"
METRIC_NAMES = [
    "zanthe_speedtest_build_info",
    "zanthe_speedtest_sent_bytes_total",
    "zanthe_speedtest_received_bytes_total",
    "zanthe_speedtest_retransmitted_segments_total",
    "zanthe_speedtest_connections_open",
    "zanthe_speedtest_connections_accepted_total",
    "zanthe_speedtest_connections_ended_total",
    "zanthe_speedtest_connections_refused_total",
    "process_cpu_seconds_total",
    "process_open_fds",
]


def json_records(running, kind):
    records = []
    for line in running.snapshot():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if record.get("type") == kind:
            records.append(record)
    return records


def start_server(program, seconds, metrics="0"):
    """A JSON server on a free port with its metrics on another: the running program, its port and
    the metrics' URL from its listening record."""
    server = Running(program.command("listen", "0", "--json", "--seconds", str(seconds), "--metrics", metrics))
    if not server.wait_for_line(lambda line: '"listening"' in line, 60):
        server.stop()
        raise RuntimeError("the server did not listen: %r %r" % (server.snapshot()[:3], server.stderr[:300]))
    listening = json_records(server, "listening")[0]
    return server, listening["port"], listening.get("metrics")


def scrape(url, timeout=10):
    """The status, the content type and the body of a GET; (None, None, error) when it fails."""
    try:
        with urllib.request.urlopen(url, timeout=timeout) as answer:
            return answer.status, answer.headers.get("Content-Type"), answer.read().decode("utf-8")
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Content-Type"), ""
    except OSError as error:
        return None, None, str(error)


def scrape_within(url, deadline_seconds):
    """Scrapes until an answer of 200 comes or the deadline passes; the last outcome."""
    deadline = time.monotonic() + deadline_seconds
    while True:
        outcome = scrape(url, timeout=5)
        if outcome[0] == 200 or time.monotonic() > deadline:
            return outcome
        time.sleep(0.2)


def sample_value(text, name):
    for line in text.splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    return None


def endpoint_answers(program):
    """/metrics answers with every name, its TYPE lines and the content type; other paths get 404;
    an IPv6 loopback address in brackets is served too."""
    server, _, url = start_server(program, seconds=30)
    try:
        check(url is not None and url.startswith("http://127.0.0.1:") and url.endswith("/metrics"),
              "the listening record names the metrics' URL (%r)" % url)
        status, content_type, body = scrape_within(url, 30)
        check(status == 200, "GET /metrics answers 200 (%r, %r)" % (status, body[:200]))
        check(content_type == "text/plain; version=0.0.4; charset=utf-8",
              "with Prometheus' text content type (%r)" % content_type)
        missing = [name for name in METRIC_NAMES if "# TYPE " + name + " " not in body]
        check(not missing, "it carries every metric with its TYPE line (missing %r)" % missing)
        check("zanthe_speedtest_build_info{version=\"" in body, "the build's version as an info metric")
        base = url[:-len("/metrics")]
        status, content_type, body = scrape(base + "/healthz")
        check((status, body) == (200, "ok\n"), "GET /healthz answers 200 ok (%r, %r)" % (status, body[:100]))
        for path in ["/", "/metrics/x", "/other", "/healthz/x"]:
            status, _, _ = scrape(base + path)
            check(status == 404, "GET %s answers 404 (%r)" % (path, status))
        for method in ["POST", "PUT", "DELETE"]:
            request = urllib.request.Request(url, method=method, data=b"" if method != "DELETE" else None)
            status, _, _ = scrape(request)
            check(status == 405, "%s /metrics answers 405 (%r)" % (method, status))
    finally:
        if program.takes_signals:
            server.signal()
        code = server.finish(60)
    check(code == 0, "the server ends at its time with the endpoint (%r %r)" % (code, server.stderr[-300:]))

    text = Running(program.command("listen", "0", "--seconds", "30", "--metrics", "[::1]:0"))
    try:
        text.wait_for_line(lambda line: line.startswith("serving metrics at "), 60)
        shown = [line for line in text.snapshot() if line.startswith("serving metrics at ")]
        check(len(shown) == 1 and shown[0].startswith("serving metrics at http://[::1]:"),
              "text mode says where the metrics are, an IPv6 address in brackets (%r)" % text.snapshot()[:2])
        if shown:
            status, _, body = scrape_within(shown[0].split()[-1], 30)
            check(status == 200 and "zanthe_speedtest_sent_bytes_total" in body, "and serves them there (%r)" % status)
    finally:
        text.stop()


def refused_values(program):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        taken = holder.getsockname()[1]
        result = subprocess.run(program.command("listen", "0", "--seconds", "5", "--metrics", str(taken)),
                                capture_output=True, timeout=120)
        message = result.stderr.decode("utf-8", "replace")
        check(result.returncode == 1 and str(taken) in message and "metrics" in message,
              "a metrics port in use exits 1 naming it (%r, %r)" % (result.returncode, message[:200]))
        check(b"listening" not in result.stdout, "and never listens for clients (%r)" % result.stdout[:100])
    for value in ["", "abc", "65536", "99999999999", "-1", "::1:9100", "[::1]9100", "127.0.0.1:", ":9100", "[]:1",
                  "127.0.0.1:x"]:
        result = subprocess.run(program.command("listen", "0", "--metrics", value), capture_output=True, timeout=120)
        check(result.returncode == 2 and b"--metrics" in result.stderr,
              "--metrics %r exits 2 naming --metrics (%r, %r)" % (value, result.returncode, result.stderr[:120]))
    result = subprocess.run(program.command("listen", "0", "--metrics"), capture_output=True, timeout=120)
    check(result.returncode == 2 and b"--metrics" in result.stderr, "--metrics without a value exits 2")


HOSTILE_ADDRESS = "127.0.0.1"
SCRAPER_ADDRESS = "127.0.0.2"
CROWD_ADDRESS = "127.0.0.3"
RANGE_PARTS = b"Range: bytes=" + b",".join([b"-"] * 3000) + b"\r\n"


class HostilePeers:
    """Bad peers of the metrics port, each on a thread of its own until stopped; each loop and each
    socket bounded in time. Every peer but the crowd comes from HOSTILE_ADDRESS; the crowd holds up
    to a thousand idle connections from CROWD_ADDRESS. The largest answer any of them got is kept:
    an answer multiplied by a request (many Range parts) is a fault."""

    def __init__(self, port):
        self.port = port
        self.stopping = threading.Event()
        self.largest_answer = 0
        self.lock = threading.Lock()
        # The table of peers: what each does once, repeated until the test stops them.
        self.peers = [
            ("garbage", self._garbage),
            ("a 1 MB header", self._huge_header),
            ("a line without end", self._endless_line),
            ("idle connections", self._idle),
            ("a slow head", self._slow),
            ("a body", self._body),
            ("many Range parts", self._ranges),
            ("connect and reset", self._reset),
            ("a thousand idle connections from one address", self._thousand),
        ]
        self.threads = [threading.Thread(target=self._repeat, args=(action,), daemon=True)
                        for _, action in self.peers]

    def start(self):
        for thread in self.threads:
            thread.start()

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(30)

    def _connect(self, source=HOSTILE_ADDRESS):
        client = socket.create_connection(("127.0.0.1", self.port), timeout=5, source_address=(source, 0))
        client.settimeout(5)
        return client

    def _repeat(self, action):
        while not self.stopping.is_set():
            try:
                action()
            except OSError:
                self.stopping.wait(0.05)

    def _answer(self, client):
        """Reads what the server answers until it closes (at most a few seconds)."""
        size = 0
        until = time.monotonic() + 5
        while time.monotonic() < until:
            try:
                chunk = client.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            size += len(chunk)
        with self.lock:
            self.largest_answer = max(self.largest_answer, size)

    def _garbage(self):
        with self._connect() as client:
            client.sendall(os.urandom(4096))
            self._answer(client)

    def _huge_header(self):
        with self._connect() as client:
            client.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n")
            self._answer(client)

    def _pour(self, start, filler):
        """Sends `start`, then `filler` as fast as the server takes it, for a few seconds at a time."""
        with self._connect() as client:
            client.sendall(start)
            chunk = filler * 65536
            until = time.monotonic() + 3
            while time.monotonic() < until and not self.stopping.is_set():
                client.sendall(chunk)

    def _endless_line(self):
        self._pour(b"GET /metrics?", b"b")

    def _idle(self):
        # Connections that send nothing, each reopened when the server closes it.
        held = [self._connect() for _ in range(12)]
        try:
            for client in held:
                self._answer(client)
        finally:
            for client in held:
                client.close()

    def _slow(self):
        # Slowloris: a byte a second of a request that never completes.
        with self._connect() as client:
            for byte in b"GET /metrics HTTP/1.1\r\nX-Slow: ":
                if self.stopping.wait(1):
                    return
                client.send(bytes([byte]))

    def _body(self):
        # A request with a body the endpoint never asked for.
        self._pour(b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", b"c")

    def _ranges(self):
        with self._connect() as client:
            client.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + RANGE_PARTS + b"\r\n")
            self._answer(client)

    def _reset(self):
        # Connects and resets at once (SO_LINGER 0), before the server may have accepted.
        client = self._connect()
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        client.close()
        self.stopping.wait(0.01)

    def _thousand(self):
        # A thousand idle connections from one address, reopened as the server closes them.
        held = []
        try:
            for _ in range(1000):
                if self.stopping.is_set():
                    break
                try:
                    held.append(self._connect(CROWD_ADDRESS))
                except OSError:
                    break
            self.stopping.wait(2)
        finally:
            for client in held:
                client.close()


class Scraper:
    """A well-behaved peer on SCRAPER_ADDRESS that asks for /metrics and /healthz once a second
    each, as Prometheus and a probe would; keeps each outcome and how long it took."""

    def __init__(self, port, timeout):
        self.port = port
        self.timeout = timeout
        self.stopping = threading.Event()
        self.outcomes = []
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join(60)

    def _get(self, path):
        began = time.monotonic()
        status = None
        body = b""
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=self.timeout,
                                          source_address=(SCRAPER_ADDRESS, 0)) as client:
                client.settimeout(self.timeout)
                client.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                answer = b""
                while time.monotonic() - began < self.timeout:
                    chunk = client.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
                head, _, body = answer.partition(b"\r\n\r\n")
                fields = head.split(b" ", 2)
                if len(fields) >= 2 and fields[1].isdigit():
                    status = int(fields[1])
        except OSError:
            pass
        return path, status, body, time.monotonic() - began

    def _run(self):
        while not self.stopping.is_set():
            for path in ("/metrics", "/healthz"):
                self.outcomes.append(self._get(path))
            self.stopping.wait(1)

    def failures(self):
        return [(path, status, round(took, 2)) for path, status, body, took in self.outcomes
                if status != 200 or (path == "/metrics" and b"zanthe_speedtest_sent_bytes_total" not in body)
                or (path == "/healthz" and body != b"ok\n")]


def resident_kib(pid, field="VmRSS"):
    """The process's resident memory now, or with VmHWM its peak so far, in KiB."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def rates(running, kind, side):
    return [record["bits_per_second"] for record in json_records(running, kind) if record.get("side") == side]


def wait_for_seconds(client, count, timeout):
    return client.wait_for_line(lambda line: len(rates(client, "second", "client")) >= count, timeout)


def hostile_peers_starve_nothing(program, native, sanitized):
    """A table of hostile peers at the metrics port at once, while a scraper on another loopback
    address scrapes every second and a client streams: every scrape is answered, the stream is not
    stalled, the server's memory stays bounded and no answer grows with its request."""
    # The endpoint serves on a thread of its own, so the attack can take from the stream only the
    # processors it shares with it: the attacking threads', the endpoint's parsing (several times
    # dearer in a sanitized build) and, under wine, the one wine server that carries every socket
    # call. That share depends on the machine and on the tests beside this one (the stream moved at
    # half its rate once while another test loaded both processors), so what is checked is the
    # fault a shared thread or lock would show: a stream that all but stops while the attack lasts.
    # How fast the stream goes is the benchmarks' business.
    least_share = 0.1 if native and not sanitized else 0.05
    server, port, url = start_server(program, seconds=40)
    metrics_port = int(urllib.parse.urlsplit(url).port)
    client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--json", "--seconds", "24"))
    peers = HostilePeers(metrics_port)
    # A scrape that the endpoint would answer at once if it were free; the bound is wide enough for
    # a busy machine, and starvation (a scrape never answered) is what it tells.
    scraper = Scraper(metrics_port, timeout=5 if native else 10)
    try:
        check(wait_for_seconds(client, 4, 60), "the client streams")
        before = rates(client, "second", "client")[1:4]
        memory_before = resident_kib(server.process.pid) if native else None
        peers.start()
        scraper.start()
        counted = len(rates(client, "second", "client"))
        during_ok = wait_for_seconds(client, counted + 10, 60)
        attack_rates = rates(client, "second", "client")[counted:counted + 10]
        memory_during = resident_kib(server.process.pid, "VmHWM") if native else None
        scraper.stop()
        peers.stop()
        check(during_ok, "the client's seconds keep coming while the metrics port is attacked by %s (%d)"
              % (", ".join(name for name, _ in peers.peers), len(attack_rates)))
        if before and attack_rates:
            check(statistics.median(attack_rates) >= least_share * statistics.median(before),
                  "and the stream is not stalled (%.3g before, %.3g during, bit/s)"
                  % (statistics.median(before), statistics.median(attack_rates)))
        took = [outcome[3] for outcome in scraper.outcomes]
        check(len(scraper.outcomes) >= 2 and not scraper.failures(),
              "every scrape of /metrics and /healthz from %s is answered meanwhile (%d scrapes, failed: %r; "
              "the slowest took %.2f s)" % (SCRAPER_ADDRESS, len(scraper.outcomes), scraper.failures()[:5],
                                            max(took) if took else -1))
        check(peers.largest_answer < 64 * 1024,
              "no answer grows with its request (the largest: %d bytes)" % peers.largest_answer)
        if memory_before is not None and memory_during is not None:
            check(memory_during - memory_before < 64 * 1024,
                  "the server's memory stays bounded (%d KiB before, at most %d KiB during)" % (memory_before, memory_during))
        check(server.process.poll() is None, "the server lives")
        status, _, body = scrape_within(url, 30)
        check(status == 200 and "zanthe_speedtest_sent_bytes_total" in body,
              "and still answers /metrics afterwards (%r)" % status)
        check(client.finish(90) == 0, "the client's run ends normally")
    finally:
        scraper.stop()
        peers.stop()
        client.stop()
        if program.takes_signals:
            server.signal()
        code = server.finish(120)
    check(code == 0, "the server ends at its time (%r, %r)" % (code, server.stderr[-300:]))
    check(b"metrics endpoint stopped" not in server.stderr, "its endpoint never stopped (%r)" % server.stderr[-300:])


def descriptors_run_out(program):
    """Under a small limit of open files, client connections take every descriptor, so the metrics
    endpoint's accepts fail for want of one; once they close, it serves again, and never says it
    stopped."""
    def small_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    server = Running(program.command("listen", "0", "--json", "--seconds", "60", "--metrics", "0", "--max-clients",
                                     "1000"), preexec_fn=small_limit)
    held = []
    try:
        check(server.wait_for_line(lambda line: '"listening"' in line, 60), "the server listens under 64 open files")
        listening = json_records(server, "listening")[0]
        url = listening["metrics"]
        for _ in range(80):
            held.append(socket.create_connection(("127.0.0.1", listening["port"]), timeout=5))
        # The server takes connections until its descriptors run out; the rest wait in the queue.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and len(json_records(server, "client")) < 40:
            time.sleep(0.2)
        starved = scrape(url, timeout=2)
        for client in held:
            client.close()
        held = []
        status, _, body = scrape_within(url, 30)
        check(status == 200 and "zanthe_speedtest_connections_accepted_total" in body,
              "/metrics answers again once the descriptors are back (while short: %r; then %r)" % (starved[0], status))
    finally:
        for client in held:
            client.close()
        server.signal()
        server.finish(60)
    check(b"metrics endpoint stopped" not in server.stderr, "and never stopped (%r)" % server.stderr[-300:])


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Prometheus:
    """Debian's Prometheus on a loopback port, scraping one target every second, with its data in
    a temporary folder; stopped and removed by close()."""

    def __init__(self, target):
        self.folder = tempfile.mkdtemp(prefix="zanthe-prometheus-")
        config = os.path.join(self.folder, "prometheus.yml")
        with open(config, "w") as out:
            out.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
                      "scrape_configs:\n  - job_name: zanthe\n    static_configs:\n"
                      "      - targets: ['%s']\n" % target)
        self.process = None
        # A port picked and released may be taken meanwhile: try another then.
        for _ in range(5):
            self.port = free_port()
            self.process = subprocess.Popen(
                [PROMETHEUS, "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(self.folder, "data"),
                 "--web.listen-address=127.0.0.1:%d" % self.port, "--log.level=warn"],
                stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.folder, "log"), "wb"))
            if self._ready(60):
                return
            self._end()
        raise RuntimeError("prometheus did not start: %s" % self.log())

    def _ready(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/-/ready" % self.port, timeout=2) as answer:
                    if answer.status == 200:
                        return True
            except OSError:
                pass
            time.sleep(0.2)
        return False

    def log(self):
        try:
            with open(os.path.join(self.folder, "log"), "rb") as log:
                return log.read()[-1000:]
        except OSError:
            return b""

    def query(self, expression, at=None):
        arguments = {"query": expression}
        if at is not None:
            arguments["time"] = "%.3f" % at
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (self.port, urllib.parse.urlencode(arguments))
        with urllib.request.urlopen(url, timeout=10) as answer:
            return json.loads(answer.read())["data"]["result"]

    def _end(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def close(self):
        self._end()
        shutil.rmtree(self.folder, ignore_errors=True)


def epoch(iso_text):
    return datetime.datetime.fromisoformat(iso_text).timestamp()


def server_rate(seconds, start, end):
    """Bytes per second the server's JSON seconds show from `start` to `end` (epoch seconds), each
    second's bytes spread evenly over its interval."""
    sent = 0.0
    for second in seconds:
        second_end = epoch(second["time"])
        second_start = second_end - second["interval"]
        overlap = min(second_end, end) - max(second_start, start)
        if overlap > 0 and second["interval"] > 0:
            sent += second["bytes"] * overlap / second["interval"]
    return sent / (end - start)


def prometheus_rate_agrees(program):
    if not os.access(PROMETHEUS, os.X_OK):
        print("skip  a real Prometheus: %s is not installed (scripts/install-deps.sh installs it)" % PROMETHEUS)
        return
    server, port, url = start_server(program, seconds=90)
    target = urllib.parse.urlsplit(url).netloc
    prometheus = None
    client = None
    try:
        prometheus = Prometheus(target)
        deadline = time.monotonic() + 60
        up = []
        while time.monotonic() < deadline:
            up = prometheus.query('up{job="zanthe"}')
            if up and up[0]["value"][1] == "1":
                break
            time.sleep(0.5)
        check(bool(up) and up[0]["value"][1] == "1", "Prometheus scrapes the endpoint (%r)" % up)
        client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--json", "--seconds", "14"))
        check(client.finish(120) == 0, "a client streams for 14 s")
        # A scrape after the last second, so that the window's end has its sample.
        time.sleep(2.5)
        seconds = [record for record in json_records(server, "second") if record["bytes"] > 0]
        check(len(seconds) >= 12, "the server reports the seconds it streamed (%d)" % len(seconds))
        if len(seconds) < 12:
            return
        # A window of 8 s inside the stream, clear of its first and last second.
        end = epoch(seconds[-2]["time"])
        start = end - 8
        result = prometheus.query("rate(zanthe_speedtest_sent_bytes_total[8s])", at=end)
        measured = float(result[0]["value"][1]) if result else None
        # rate() is the counter's rise from the window's first scrape to its last over their time
        # apart, so the JSON figure is taken over the same span.
        scrapes = prometheus.query("zanthe_speedtest_sent_bytes_total[8s]", at=end)
        times = [float(point[0]) for point in scrapes[0]["values"]] if scrapes else []
        expected = server_rate(seconds, times[0], times[-1]) if len(times) >= 2 else server_rate(seconds, start, end)
        check(measured is not None and abs(measured - expected) <= 0.05 * expected,
              "Prometheus' rate() of the bytes counter agrees with the JSON seconds within 5 %% "
              "(%r vs %.0f B/s)" % (measured, expected))
        total = prometheus.query("zanthe_speedtest_sent_bytes_total")
        check(bool(total) and float(total[0]["value"][1]) > 0, "the counter it holds is the bytes sent (%r)" % total)
    finally:
        if client:
            client.stop()
        if prometheus:
            prometheus.close()
        if program.takes_signals:
            server.signal()
        server.finish(120)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner", help="a program that runs the CLI (wine for the Windows builds)")
    parser.add_argument("--sanitized", action="store_true", help="the CLI is an AddressSanitizer or ThreadSanitizer build")
    options = parser.parse_args()
    native = options.runner is None
    # An AddressSanitizer build holds freed memory back (256 MB by default) to catch late uses, which
    # the memory check would count as kept; a small hold still catches them. Other builds ignore it.
    os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=8"]))
    # The crowd's thousand connections and the other peers' need more descriptors than a shell's
    # usual soft limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    with ProgramCopy(options.cli, options.runner) as program:
        endpoint_answers(program)
        refused_values(program)
        hostile_peers_starve_nothing(program, native, options.sanitized)
        if native:
            descriptors_run_out(program)
            prometheus_rate_agrees(program)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
