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
import statistics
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
        for path in ["/", "/metrics/x", "/other"]:
            status, _, _ = scrape(url[:-len("/metrics")] + path)
            check(status == 404, "GET %s answers 404 (%r)" % (path, status))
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


class Attack:
    """Bad requests to the metrics port from several threads until stopped; each loop and each
    socket bounded in time."""

    def __init__(self, port):
        self.port = port
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=target, daemon=True) for target in
                        (self._garbage, self._huge_header, self._endless_line, self._slow, self._crowd)]

    def start(self):
        for thread in self.threads:
            thread.start()

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(30)

    def _connect(self):
        client = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        client.settimeout(5)
        return client

    def _repeat(self, action):
        while not self.stopping.is_set():
            try:
                action()
            except OSError:
                time.sleep(0.05)

    def _garbage(self):
        def once():
            with self._connect() as client:
                client.sendall(os.urandom(4096))
                client.recv(4096)
        self._repeat(once)

    def _huge_header(self):
        def once():
            with self._connect() as client:
                client.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n")
                client.recv(4096)
        self._repeat(once)

    def _endless_line(self):
        # A line that never ends, sent as fast as the server takes it, for a few seconds at a time.
        def once():
            with self._connect() as client:
                client.sendall(b"GET /metrics?")
                chunk = b"b" * 65536
                until = time.monotonic() + 3
                while time.monotonic() < until and not self.stopping.is_set():
                    client.sendall(chunk)
        self._repeat(once)

    def _slow(self):
        # Slowloris: a byte a second of a request that never completes. It and the crowd start
        # later, so that the requests before them meet a server with free threads.
        self.stopping.wait(4)

        def once():
            with self._connect() as client:
                for byte in b"GET /metrics HTTP/1.1\r\nX-Slow: ":
                    if self.stopping.wait(1):
                        return
                    client.send(bytes([byte]))
        self._repeat(once)

    def _crowd(self):
        # Many connections at once, each with half a request, held for a while.
        self.stopping.wait(4)

        def once():
            held = []
            try:
                for _ in range(200):
                    if self.stopping.is_set():
                        break
                    client = self._connect()
                    held.append(client)
                    client.send(b"GET /metr")
                self.stopping.wait(2)
            finally:
                for client in held:
                    client.close()
        self._repeat(once)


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


def requests_do_not_stop_the_stream(program, native):
    # Under wine one wine server process carries every socket call of every wine program, the
    # attack's on the server's side included, so the stream shares it; natively only the machine's
    # processors are shared with the attacking threads.
    least_share = 0.5 if native else 0.25
    server, port, url = start_server(program, seconds=40)
    metrics_port = int(urllib.parse.urlsplit(url).port)
    client = Running(program.command("test", "127.0.0.1:%d" % port, "--json", "--seconds", "24"))
    attack = Attack(metrics_port)
    try:
        check(wait_for_seconds(client, 4, 60), "the client streams")
        before = rates(client, "second", "client")[1:4]
        memory_before = resident_kib(server.process.pid) if native else None
        attack.start()
        counted = len(rates(client, "second", "client"))
        during_ok = wait_for_seconds(client, counted + 8, 60)
        attack_rates = rates(client, "second", "client")[counted:counted + 8]
        memory_during = resident_kib(server.process.pid, "VmHWM") if native else None
        attack.stop()
        check(during_ok, "the client's seconds keep coming while the metrics port is attacked (%d)"
              % len(attack_rates))
        if before and attack_rates:
            check(statistics.median(attack_rates) >= least_share * statistics.median(before),
                  "at a similar rate (%.3g before, %.3g during, bit/s)"
                  % (statistics.median(before), statistics.median(attack_rates)))
        if memory_before is not None and memory_during is not None:
            check(memory_during - memory_before < 64 * 1024,
                  "the server's memory stays bounded (%d KiB before, at most %d KiB during)" % (memory_before, memory_during))
        check(server.process.poll() is None, "the server lives")
        status, _, body = scrape_within(url, 30)
        check(status == 200 and "zanthe_speedtest_sent_bytes_total" in body,
              "and still answers /metrics afterwards (%r)" % status)
        check(client.finish(90) == 0, "the client's run ends normally")
    finally:
        attack.stop()
        client.stop()
        if program.takes_signals:
            server.signal()
        code = server.finish(120)
    check(code == 0, "the server ends at its time (%r, %r)" % (code, server.stderr[-300:]))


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
        client = Running(program.command("test", "127.0.0.1:%d" % port, "--json", "--seconds", "14"))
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
    options = parser.parse_args()
    native = options.runner is None
    # An AddressSanitizer build holds freed memory back (256 MB by default) to catch late uses, which
    # the memory check would count as kept; a small hold still catches them. Other builds ignore it.
    os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=8"]))
    with ProgramCopy(options.cli, options.runner) as program:
        endpoint_answers(program)
        refused_values(program)
        requests_do_not_stop_the_stream(program, native)
        if native:
            prometheus_rate_agrees(program)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
