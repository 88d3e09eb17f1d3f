"""Running zanthe-speedtest-cli as a black box: a private copy of the program in a temporary folder
(so that its component and speed logs land there), servers on the port the system chose, and the
lines it prints."""

import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

SIZE = r"(0|\d+B|\d+(?:\.\d+)?[KMGTPE]B)"
LABEL = re.compile("^当前速度:" + SIZE + "/S,平均速度:" + SIZE + "/S$")
LOG_LINE = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  " + SIZE + r"/S\r\n$")
UNITS = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30, "TB": 1 << 40, "PB": 1 << 50, "EB": 1 << 60}


class Checks:
    """The outcome of a black-box test script: each check printed as it is made, and a summary
    with the script's exit code at the end."""

    def __init__(self):
        self.passes = []
        self.failures = []

    def __call__(self, condition, what):
        print(("ok    " if condition else "FAIL  ") + what, flush=True)
        (self.passes if condition else self.failures).append(what)

    def summary(self):
        print("%d passed, %d failed" % (len(self.passes), len(self.failures)))
        return 1 if self.failures else 0


def size_bytes(text):
    """The byte count a size text stands for (its digits are truncated, so this is a lower bound)."""
    if text == "0":
        return 0
    match = re.fullmatch(r"(\d+(?:\.\d+)?)([KMGTPE]?B)", text)
    return float(match.group(1)) * UNITS[match.group(2)]


@contextlib.contextmanager
def refusing_port():
    """A loopback port where every connect is refused while the block runs. The socket is bound
    there without SO_REUSEADDR and never listens, so no other socket can listen on the port
    meanwhile and the system does not choose it as the local port of an outgoing connection (which
    could otherwise connect to itself). A port picked and released could be taken by either."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
        holder.bind(("127.0.0.1", 0))
        yield holder.getsockname()[1]


def ipv6_loopback_available():
    """Whether this machine has ::1 to test on (containers and some CI machines have IPv6 off)."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


class ProgramCopy:
    """The program copied alone into a fresh folder; removed on exit."""

    def __init__(self, cli, runner=None, prefix=None, subfolder=None):
        self.top = tempfile.mkdtemp(prefix="zanthe-cli-")
        self.folder = os.path.join(self.top, subfolder) if subfolder else self.top
        os.makedirs(self.folder, exist_ok=True)
        self.path = os.path.join(self.folder, os.path.basename(cli))
        shutil.copy2(cli, self.path)
        self.prefix = list(prefix or []) + ([os.path.abspath(runner)] if runner else [])
        # A program under a runner (wine) gets no signals: it stops after its --seconds.
        self.takes_signals = runner is None

    def command(self, *arguments):
        return self.prefix + [self.path] + list(arguments)

    def log(self, name):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as log:
            return log.read()

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        shutil.rmtree(self.top, ignore_errors=True)


class Running:
    """A started program whose standard output is collected line by line as it comes."""

    def __init__(self, command, env=None, cwd=None, preexec_fn=None, stdin=None):
        self.process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                        cwd=cwd, preexec_fn=preexec_fn)
        self.lines = []
        self.stderr = b""
        self._errors = []
        self._lock = threading.Lock()
        # Both pipes are read on threads, so that no wait here is longer than its limit: a process
        # the program started (wine's server and services) can hold the pipes open after it ended.
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._error_reader = threading.Thread(target=self._read_errors, daemon=True)
        self._error_reader.start()

    def _read(self):
        for raw in self.process.stdout:
            with self._lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def _read_errors(self):
        while True:
            chunk = self.process.stderr.read1(65536)
            if not chunk:
                return
            with self._lock:
                self._errors.append(chunk)

    def snapshot(self):
        with self._lock:
            return list(self.lines)

    def labels(self):
        return [line for line in self.snapshot() if LABEL.match(line)]

    def state(self):
        """What a failed check shows of the program: running or its exit code, its first lines and
        what it wrote on standard error so far."""
        code = self.process.poll()
        with self._lock:
            lines = self.lines[:4]
            errors = b"".join(self._errors)[:300]
        return "%s, output %r, errors %r" % ("running" if code is None else "exit %d" % code, lines, errors)

    def vanished(self):
        """True when the program ended with 1 and wrote nothing at all: the mark of a wine process
        that failed in its own start-up, before the program ran (seen when it started while its
        prefix's wineserver was starting or ending). The program itself never ends with 1
        without saying why."""
        if self.process.poll() is None:
            return False
        self.finish(5)
        return self.process.returncode == 1 and not self.snapshot() and not self.stderr

    def wait_for_line(self, accept, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(accept(line) for line in self.snapshot()):
                return True
            if self.process.poll() is not None:
                self._reader.join(2)
                return any(accept(line) for line in self.snapshot())
            time.sleep(0.05)
        return False

    def signal(self, number=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(number)

    def finish(self, timeout):
        """Waits for the end (killing the program if it overruns); the exit code."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._reader.join(5)
        self._error_reader.join(5)
        with self._lock:
            self.stderr = b"".join(self._errors)
        return self.process.returncode

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.finish(10)


LISTENING = re.compile(r"^listening on port (\d+)(?: on .+)?$")

# How long a test lets a program take from its start to its connect. A native program starts at once;
# one under a runner (wine, and 32-bit wine through qemu) with a cold prefix, its component written into
# a new folder, or beside other tests starting theirs, has taken most of a minute.
NATIVE_START_SECONDS = 10
EMULATED_START_SECONDS = 60


def start_seconds(emulated):
    return EMULATED_START_SECONDS if emulated else NATIVE_START_SECONDS


def run_seconds(seconds, emulated):
    """--seconds for a client whose run must show about `seconds` monitor seconds. Under wine, and
    under qemu for the i686 build, the monitor's thread, its COM apartment and its first size text
    can take several seconds of a short run before its first second shows (a 5 s run of the i686
    client on a busy machine showed none), so an emulated run is given three times as long."""
    return seconds * 3 if emulated else seconds


def outlasting_seconds(client_seconds, emulated):
    """--seconds for a server started before a client that runs `client_seconds`: the server still
    serves when the client ends, however late within its start allowance the client began. A server
    that ended first would leave a slow client no whole second to measure."""
    return start_seconds(emulated) + client_seconds + 5


def end_server(server, takes_signals, timeout=30):
    """Ends a server once its client has ended, and gives its exit code: a program that takes
    signals gets SIGTERM; one under a runner gets none, so the server is waited for until its
    --seconds (outlasting_seconds) are over."""
    if takes_signals:
        server.signal(signal.SIGTERM)
        return server.finish(timeout)
    return server.finish(EMULATED_START_SECONDS + timeout)


def start_server(program, seconds=None, extra=(), cwd=None, env=None, preexec_fn=None, timeout=60):
    """A listening server on a port the system chose (listen 0): the running program and the port
    its listening line names. RuntimeError when it does not listen within `timeout` seconds."""
    arguments = ["listen", "0"] + (["--seconds", str(seconds)] if seconds else []) + list(extra)
    server = Running(program.command(*arguments), cwd=cwd, env=env, preexec_fn=preexec_fn)
    if not server.wait_for_line(lambda line: LISTENING.match(line) is not None, timeout):
        server.stop()
        raise RuntimeError("the server did not listen: %r %r" % (server.snapshot()[:3], server.stderr[:300]))
    port = next(int(match.group(1)) for match in map(LISTENING.match, server.snapshot()) if match)
    return server, port


def total_from(lines, verb):
    """The closing figure: "sent N bytes in total" or "received N bytes in total"."""
    for line in lines:
        match = re.fullmatch(verb + r" (\d+) bytes in total", line)
        if match:
            return int(match.group(1))
    return None
