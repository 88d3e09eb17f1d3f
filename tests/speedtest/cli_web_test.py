"""listen --web: the server's page in a real browser (Debian's headless Chromium, driven through
chromium-driver by Selenium), its HTTP paths and the server's limits on them, and hostile peers at
the web port. Everything runs on loopback; the browser is kept from every other host.

Runs under the system's /usr/bin/python3, which Debian's Selenium module is for; --paths-only
leaves the browser out (the sanitized builds run the paths and the hostile peers)."""

import argparse
import http.client
import json
import os
import resource
import socket
import sys
import threading
import time

from cli_metrics_test import HostilePeers, json_records, resident_kib
from cli_support import Checks, ProgramCopy, Running

check = Checks()

CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
POLLER_ADDRESS = "127.0.0.2"
OTHER_ADDRESS = "127.0.0.3"


def start_server(program, seconds, *extra):
    """A server with its web page on free loopback ports: the running program, its test port and
    the page's host and port."""
    server = Running(program.command("listen", "0", "--bind", "127.0.0.1", "--seconds", str(seconds), "--json",
                                     "--web", "127.0.0.1:0", *extra))
    if not server.wait_for_line(lambda line: '"listening"' in line, 60):
        server.stop()
        raise RuntimeError("the server did not listen: %r %r" % (server.snapshot()[:3], server.stderr[:300]))
    listening = json_records(server, "listening")[0]
    host_port = listening["web"][len("http://"):].rstrip("/")
    host, web_port = host_port.rsplit(":", 1)
    return server, listening["port"], host, int(web_port)


def stop_server(server):
    server.signal()
    return server.finish(60)


def request(port, method, path, body=None, headers=None, source=None, timeout=10):
    """One request on a connection of its own: (status, headers, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout,
                                            source_address=(source, 0) if source else None)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()
    finally:
        connection.close()


def web_records(server):
    return [record for record in json_records(server, "client") if record.get("via") == "web"]


def wait_until(condition, timeout, step=0.1):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


# ------------------------------------------------------------------------------------------ paths

def paths_answer(program):
    """The page's files with their types and the security headers; the API's answers; what the
    endpoint refuses, row by row."""
    server, _, _, port = start_server(program, 60)
    try:
        for path, kind in [("/", "text/html"), ("/app.js", "text/javascript"), ("/app.css", "text/css")]:
            status, headers, body = request(port, "GET", path)
            check(status == 200 and headers.get("Content-Type", "").startswith(kind) and body,
                  "GET %s answers %s (%r, %r)" % (path, kind, status, headers.get("Content-Type")))
            check(headers.get("Content-Security-Policy") == CSP and headers.get("X-Content-Type-Options") == "nosniff",
                  "with the strict Content-Security-Policy and nosniff (%r)" % headers.get("Content-Security-Policy"))
        status, headers, body = request(port, "GET", "/api/live")
        live = json.loads(body) if status == 200 else {}
        check(headers.get("Content-Type") == "application/json" and
              sorted(live) == ["clients", "history", "port", "rate", "totals", "version"],
              "GET /api/live answers the view as JSON (%r)" % sorted(live))
        status, _, _ = request(port, "GET", "/api/ping")
        check(status == 204, "GET /api/ping answers 204 (%r)" % status)
        status, _, body = request(port, "POST", "/api/tests?direction=download&seconds=2")
        key = json.loads(body).get("id", "") if status == 200 else ""
        rows = [
            # (what, method, path, headers, expected status)
            ("a page with a body nobody reads", "POST", "/", {}, 405),
            ("an unknown path", "GET", "/index.php", {}, 404),
            ("a test in no direction", "POST", "/api/tests?direction=sideways", {}, 400),
            ("a test of 0 seconds", "POST", "/api/tests?direction=upload&seconds=0", {}, 400),
            ("a test of 31 seconds", "POST", "/api/tests?direction=upload&seconds=31", {}, 400),
            ("a test of words", "POST", "/api/tests?direction=upload&seconds=ten", {}, 400),
            ("a test made by GET", "GET", "/api/tests?direction=download", {}, 405),
            ("a test nobody made", "GET", "/api/tests/0123456789abcdef0123456789abcdef", {}, 404),
            ("an upload to a download test", "POST", "/api/tests/%s/upload" % key, {"Content-Length": "10"}, 404),
            ("an upload over 64 MiB", "POST", "/api/tests/%s/upload" % key, {"Content-Length": str(1 << 40)}, 404),
        ]
        for what, method, path, headers, expected in rows:
            status, _, _ = request(port, method, path, headers=headers)
            check(status == expected, "%s: %d (%r)" % (what, expected, status))
        status, _, body = request(port, "POST", "/api/tests?direction=upload&seconds=2")
        upload = json.loads(body).get("id", "") if status == 200 else ""
        status, _, _ = request(port, "POST", "/api/tests/%s/upload" % upload, headers={"Content-Length": str(1 << 40)})
        check(status == 413, "an upload request over 64 MiB: 413 (%r)" % status)
        status, _, _ = request(port, "POST", "/api/tests/%s/upload" % upload, headers={"Transfer-Encoding": "chunked"})
        check(status == 411, "an upload of chunks without a length: 411 (%r)" % status)
        status, _, body = request(port, "POST", "/api/tests?direction=upload&seconds=2")
        check(status == 429, "a third test at once from one address: 429 (%r %r)" % (status, body))
        # The two tests end at their time, without their pages' round trips.
        ended = wait_until(lambda: len([r for r in web_records(server) if r["event"] == "ended"]) >= 2, 20)
        records = [r for r in web_records(server) if r["event"] == "ended"]
        check(ended and all(r["reason"] == "no_start" for r in records) and records[0]["latency"] ==
              {"idle_ms": None, "loaded_ms": None},
              "tests whose page opened no stream end as no_start, with no latency (%r)" % records)
    finally:
        code = stop_server(server)
    check(code == 0, "the server ends normally (%r %r)" % (code, server.stderr[-300:]))


def limits_hold(program):
    """The server's guardrails on the web paths, a table of (its options, what a peer does, what it
    gets)."""
    rows = [
        ("--allow keeps out other addresses", ["--allow", POLLER_ADDRESS + "/32"], [
            ("GET", "/", None, 403), ("POST", "/api/tests?direction=download", None, 403),
            ("GET", "/api/live", None, 403), ("GET", "/healthz", None, 200), ("GET", "/", POLLER_ADDRESS, 200)]),
        ("--max-per-address counts a test as a client", ["--max-per-address", "1"], [
            ("POST", "/api/tests?direction=download&seconds=3", None, 200),
            ("POST", "/api/tests?direction=upload&seconds=3", None, 429),
            ("POST", "/api/tests?direction=upload&seconds=3", OTHER_ADDRESS, 200)]),
        ("--max-clients counts tests among the clients", ["--max-clients", "1"], [
            ("POST", "/api/tests?direction=download&seconds=3", None, 200),
            ("POST", "/api/tests?direction=download&seconds=3", OTHER_ADDRESS, 503)]),
    ]
    for what, options, steps in rows:
        server, _, _, port = start_server(program, 30, *options)
        try:
            got = [request(port, method, path, source=source)[0] for method, path, source, _ in steps]
            check(got == [expected for _, _, _, expected in steps], "%s (%r)" % (what, got))
        finally:
            stop_server(server)
    # --client-seconds bounds a test: the measured seconds give way.
    server, _, _, port = start_server(program, 30, "--client-seconds", "3")
    try:
        status, _, body = request(port, "POST", "/api/tests?direction=download&seconds=20")
        made = json.loads(body) if status == 200 else {}
        check((made.get("warmup_seconds"), made.get("seconds")) == (1, 2),
              "--client-seconds 3 makes a 20-second test one warm-up second and 2 measured (%r)" % made)
    finally:
        stop_server(server)


# ---------------------------------------------------------------------------------------- browser

def browser(width, height, language, phone=False):
    """Headless Chromium at this window size and language, with its console kept, its own network
    services off, and every host but loopback unreachable (no name resolves, and any other request
    would go to a proxy that is not there)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=%d,%d" % (width, height), "--lang=" + language,
                     "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-extensions",
                     "--disable-default-apps", "--disable-domain-reliability", "--no-pings",
                     "--disable-features=OptimizationHints,MediaRouter,Translate,AutofillServerCommunication",
                     "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                     "--proxy-server=http://127.0.0.1:9",
                     "--user-data-dir=" + os.path.join(os.environ["ZANTHE_BROWSER_HOME"], language)]:
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    if phone:
        # A phone's screen: its width in CSS pixels, drawn at twice the density, and touch.
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": width, "height": height, "pixelRatio": 2.0, "touch": True}})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    return driver


def console_problems(driver):
    return [entry for entry in driver.get_log("browser") if entry.get("level") in ("SEVERE", "WARNING")]


def attribute(driver, selector, name):
    return driver.execute_script(
        "const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;",
        selector, name)


def other_hosts(driver, base):
    """Every URL the page loaded that is not of its own server."""
    names = driver.execute_script(
        "return performance.getEntries().map(e => e.name).filter(n => /^[a-z]+:/.test(n));")
    return [name for name in names if not name.startswith(base) and not name.startswith("data:")]


def run_page_test(driver, timeout=90):
    """Presses the page's test button and waits for the run's end: its final state."""
    wait_until(lambda: attribute(driver, "#live-status", "data-state") == "ok", 20)
    driver.find_element("id", "run-test").click()
    wait_until(lambda: attribute(driver, "#test-state", "data-state") in ("done", "failed"), timeout, 0.25)
    return attribute(driver, "#test-state", "data-state")


def within(value, reference, share):
    return reference > 0 and abs(value - reference) <= share * reference


def live_rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#live-clients tr')].map(r => ({via: r.dataset.via, "
        "bps: Number(r.querySelector('.speed').dataset.bps)}));")


def page_in_browser(program, shots):
    """The page in Chromium at a desktop's width in English: no console problem and no other host;
    a native client streaming at a steady rate shows in the live view within 2 s, at its rate; the
    page's own test ends with figures that agree with the server's records of it."""
    server, port, host, web_port = start_server(program, 120)
    base = "http://%s:%d/" % (host, web_port)
    driver = None
    client = None
    try:
        driver = browser(1280, 1500, "en-US")
        # Three measured seconds a direction: the figures agree by how they are counted, not by how
        # long they run.
        driver.get(base + "?seconds=3")
        check(driver.execute_script("return document.documentElement.lang") == "en" and
              driver.find_element("tag name", "h1").text == "Zanthe Speed Test",
              "the page loads in English for an English browser")
        check(wait_until(lambda: attribute(driver, "#live-status", "data-state") == "ok", 20),
              "its live view is fed (%r)" % attribute(driver, "#live-status", "data-state"))
        check(attribute(driver, "#native-port", "id") and str(port) in driver.find_element("id", "native-port").text,
              "it names the port native clients connect to")
        # A paced client: the same rate each second on both ends, whatever the machine does.
        client = Running(program.command("test", "127.0.0.1:%d" % port, "--rate", "200M", "--seconds", "60",
                                         "--json", "--no-latency"))
        # From the server's record of the stream's start to its row on the page.
        started_at = shown_at = None
        until = time.monotonic() + 30
        while time.monotonic() < until and shown_at is None:
            now = time.monotonic()
            if started_at is None and any(r["event"] == "started" and r["direction"] == "download"
                                          for r in json_records(server, "client")):
                started_at = now
            if started_at is not None and any(r["via"] == "tcp" for r in live_rows(driver)):
                shown_at = now
            time.sleep(0.05)
        check(shown_at is not None and shown_at - started_at <= 2,
              "the live view shows the native client within 2 s of its start (%r s)"
              % (shown_at and round(shown_at - started_at, 2)))
        wait_until(lambda: len(json_records(client, "second")) >= 4, 30)
        rows = [r for r in live_rows(driver) if r["via"] == "tcp"]
        seconds = [r["bits_per_second"] for r in json_records(client, "second")[1:]]
        shown = sum(r["bps"] for r in rows)
        check(rows and within(shown, seconds[-1], 0.10),
              "at the client's rate within 10 %% (the page %.4g, the client's latest second %.4g bit/s)"
              % (shown, seconds[-1] if seconds else 0))
        # The page's own test runs while the native client goes on: the screenshot shows both.
        state = run_page_test(driver)
        check(state == "done", "the page's own test runs to its end (%r: %r)"
              % (state, driver.find_element("id", "test-status").text))
        records = {r["id"]: r for r in web_records(server) if r["event"] == "ended"}
        for direction in ("download", "upload"):
            shown = float(attribute(driver, "#result-" + direction, "data-bps") or 0)
            client_id = int(attribute(driver, "#result-" + direction, "data-client-id") or 0)
            record = wait_until(lambda: {r["id"]: r for r in web_records(server)
                                         if r["event"] == "ended"}.get(client_id), 10)
            check(record and record["direction"] == direction and record["reason"] == "finished" and
                  within(shown, record["average_bits_per_second"], 0.05),
                  "the page's %s figure agrees with the server's record within 5 %% (page %.4g, record %r)"
                  % (direction, shown, record and record["average_bits_per_second"]))
            loaded = float(attribute(driver, "#result-%s-loaded" % direction, "data-ms") or -1)
            idle = float(attribute(driver, "#result-idle", "data-ms") or -1)
            check(record and idle > 0 and loaded > 0 and
                  record["latency"] == {"idle_ms": round(idle, 3), "loaded_ms": round(loaded, 3)},
                  "its latency figures appear and the record keeps them (page %.3f and %.3f ms, record %r)"
                  % (idle, loaded, record and record["latency"]))
        ids = [int(attribute(driver, "#result-" + d, "data-client-id") or 0) for d in ("download", "upload")]
        history = lambda: driver.execute_script(
            "return [...document.querySelectorAll('#live-history tr')].map(r => Number(r.dataset.id));")
        check(wait_until(lambda: all(i in history() for i in ids), 10),
              "both tests show in the live view's history (%r of %r)" % (history(), ids))
        problems = console_problems(driver)
        check(not problems, "no console error or warning on load or in the run (%r)" % problems[:3])
        strangers = other_hosts(driver, base)
        check(not strangers, "no request to another host (%r)" % strangers[:3])
        driver.save_screenshot(os.path.join(shots, "web-page-desktop.png"))
        client.signal()
        check(client.finish(60) == 0, "the native client's run ends normally")
        client = None
    finally:
        if client:
            client.stop()
        if driver:
            driver.quit()
        code = stop_server(server)
    check(code == 0, "the server ends normally (%r %r)" % (code, server.stderr[-300:]))


def page_on_a_phone(program, shots):
    """The same page at a phone's width in Chinese: its texts are Chinese, nothing is wider than
    the screen, and a short test fills its figures."""
    server, _, host, web_port = start_server(program, 60)
    base = "http://%s:%d/" % (host, web_port)
    driver = None
    try:
        driver = browser(390, 1500, "zh-CN", phone=True)
        driver.get(base + "?seconds=2")
        check(driver.execute_script("return document.documentElement.lang") == "zh-CN" and
              driver.title == "Zanthe网络测速器",
              "a Chinese browser gets the page in Chinese (%r)" % driver.title)
        state = run_page_test(driver)
        check(state == "done", "a short test runs to its end on the phone (%r)" % state)
        width = driver.execute_script("return [document.documentElement.scrollWidth, window.innerWidth];")
        check(width[0] <= width[1], "nothing is wider than the phone's screen (%r)" % width)
        problems = console_problems(driver)
        check(not problems, "no console error or warning (%r)" % problems[:3])
        driver.save_screenshot(os.path.join(shots, "web-page-phone.png"))
    finally:
        if driver:
            driver.quit()
        stop_server(server)


# ----------------------------------------------------------------------------------- hostile peers

class WebHostilePeers(HostilePeers):
    """The metrics port's hostile peers, and the web paths' own: huge bodies, bodies that trickle,
    many tests at once from one address, downloads that read nothing. Each of the web's own comes
    from an address of its own: the metrics' peers hold all the connections one address may, and
    one address holds at most two tests at once, each until it has ended. The tests each made, and
    the longest any connection of theirs was left open, are kept."""

    def __init__(self, port):
        super().__init__(port)
        self.longest_open = 0.0
        self.made = {}
        self.peers += [
            ("a huge upload body", lambda: self._huge_body("127.0.0.4")),
            ("an upload body that trickles", lambda: self._trickle("127.0.0.5")),
            ("many tests at once from one address", lambda: self._many_tests("127.0.0.6")),
            ("downloads nobody reads", lambda: self._unread_downloads("127.0.0.7")),
        ]
        self.threads = [threading.Thread(target=self._repeat, args=(action,), daemon=True)
                        for _, action in self.peers]

    def _test(self, direction, source):
        status, _, body = request(self.port, "POST", "/api/tests?direction=%s&seconds=2" % direction,
                                  source=source, timeout=5)
        if status != 200:
            self.stopping.wait(0.2)
            return None
        with self.lock:
            self.made[source] = self.made.get(source, 0) + 1
        return json.loads(body)["id"]

    def _opened(self, opened):
        with self.lock:
            self.longest_open = max(self.longest_open, time.monotonic() - opened)

    def _huge_body(self, source):
        key = self._test("upload", source)
        if not key:
            return
        with self._connect(source) as client:
            client.sendall(b"POST /api/tests/%s/upload HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                           % (key.encode(), 60 << 20))
            chunk = b"u" * (1 << 20)
            until = time.monotonic() + 3
            while time.monotonic() < until and not self.stopping.is_set():
                client.sendall(chunk)

    def _trickle(self, source):
        key = self._test("upload", source)
        if not key:
            return
        with self._connect(source) as client:
            opened = time.monotonic()
            client.sendall(b"POST /api/tests/%s/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n"
                           % key.encode())
            while not self.stopping.wait(0.5) and time.monotonic() - opened < 20:
                try:
                    client.send(b"t")
                except OSError:
                    break
            self._opened(opened)

    def _many_tests(self, source):
        for _ in range(10):
            if self.stopping.is_set():
                return
            self._test("download", source)

    def _unread_downloads(self, source):
        key = self._test("download", source)
        if not key:
            return
        held = []
        try:
            for _ in range(4):
                client = self._connect(source)
                client.settimeout(1)
                client.sendall(b"GET /api/tests/%s/download HTTP/1.1\r\nHost: x\r\n\r\n" % key.encode())
                held.append(client)
            opened = time.monotonic()
            # Nothing is read for longer than the test and its grace; then what the server sent
            # before it gave up is read to its close, which an endless stream would never reach.
            if self.stopping.wait(6):
                return
            until = opened + 20
            for client in held:
                while time.monotonic() < until and not self.stopping.is_set():
                    try:
                        if not client.recv(1 << 20):
                            break
                    except socket.timeout:
                        continue
                    except OSError:
                        break
            self._opened(opened)
        finally:
            for client in held:
                client.close()


class LivePoller:
    """A page's poll of /api/live from POLLER_ADDRESS twice a second: the time of each answer, and
    what failed."""

    def __init__(self, port):
        self.port = port
        self.stopping = threading.Event()
        self.times = []
        self.failed = []
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join(30)

    def _run(self):
        while not self.stopping.wait(0.5):
            began = time.monotonic()
            try:
                status, _, body = request(self.port, "GET", "/api/live", source=POLLER_ADDRESS, timeout=5)
                if status != 200 or not json.loads(body).get("version"):
                    self.failed.append(status)
            except (OSError, ValueError) as error:
                self.failed.append(repr(error))
            self.times.append(time.monotonic() - began)


def hostile_peers_starve_nothing(program, native):
    """The metrics' table of hostile peers and the web paths' own at the web port at once, while a
    page polls the live view from another address and a native client streams: every poll is
    answered, no connection outlives its test by more than its grace, the server's memory stays
    bounded and its endpoint never stops."""
    server, port, _, web_port = start_server(program, 60)
    client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--json", "--seconds", "30"))
    peers = WebHostilePeers(web_port)
    poller = LivePoller(web_port)
    try:
        check(wait_until(lambda: len(json_records(client, "second")) >= 2, 60), "the native client streams")
        memory_before = resident_kib(server.process.pid) if native else None
        peers.start()
        poller.start()
        time.sleep(8)
        memory_during = resident_kib(server.process.pid, "VmHWM") if native else None
        poller.stop()
        peers.stop()
        check(len(poller.times) >= 5 and not poller.failed,
              "every poll of the live view from %s is answered meanwhile (%d polls, failed %r, the slowest %.2f s)"
              % (POLLER_ADDRESS, len(poller.times), poller.failed[:5], max(poller.times or [-1])))
        check(len(peers.made) == 4, "each of the web's hostile peers made its tests (%r)" % peers.made)
        # A test lasts its warm-up and 2 s; its streams and bodies get 2 s more, and a busy machine
        # a few seconds' slack.
        check(peers.longest_open < 12, "no stream or body outlives its test (the longest open: %.1f s)" % peers.longest_open)
        check(peers.largest_answer < 64 * 1024, "no answer grows with its request (%d bytes)" % peers.largest_answer)
        if memory_before is not None and memory_during is not None:
            check(memory_during - memory_before < 64 * 1024,
                  "the server's memory stays bounded (%d KiB before, at most %d KiB during)"
                  % (memory_before, memory_during))
        status, _, _ = request(web_port, "GET", "/", source=POLLER_ADDRESS)
        check(status == 200 and server.process.poll() is None, "the server lives and still serves its page (%r)" % status)
        check(client.finish(90) == 0, "the native client's run ends normally")
        ends = [r for r in web_records(server) if r["event"] == "ended"]
        made = sum(peers.made.values())
        check(len(ends) == made, "each admitted test ended with a record (%d of %d)" % (len(ends), made))
    finally:
        poller.stop()
        peers.stop()
        client.stop()
        code = stop_server(server)
    check(code == 0, "the server ends normally (%r %r)" % (code, server.stderr[-300:]))
    check(b"web endpoint stopped" not in server.stderr, "its endpoint never stopped (%r)" % server.stderr[-300:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--paths-only", action="store_true", help="leave the browser out")
    parser.add_argument("--sanitized", action="store_true", help="the CLI is an AddressSanitizer or ThreadSanitizer build")
    parser.add_argument("--screenshots", help="the folder the page's screenshots are written to")
    options = parser.parse_args()
    os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=8"]))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    with ProgramCopy(options.cli) as program:
        paths_answer(program)
        limits_hold(program)
        hostile_peers_starve_nothing(program, native=not options.sanitized)
        if not options.paths_only:
            shots = options.screenshots or program.top
            os.makedirs(shots, exist_ok=True)
            os.environ["ZANTHE_BROWSER_HOME"] = os.path.join(program.top, "browser")
            page_in_browser(program, shots)
            page_on_a_phone(program, shots)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
