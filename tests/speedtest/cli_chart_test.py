#!/usr/bin/env python3
"""zanthe-speedtest-cli chart as a black box: speed logs in, an SVG out, read back as XML and its
lines mapped back to values through the plot area the SVG states. Also the charts that a loopback
run writes with --chart, and a render with a real SVG renderer. With --runner (wine) the program
runs in the scratch folder and is given relative paths."""

import argparse
import fcntl
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import xml.etree.ElementTree as ElementTree

from cli_support import Checks, ProgramCopy, Running, end_server, outlasting_seconds, run_seconds, start_server

SVG = "{http://www.w3.org/2000/svg}"
MB = 1 << 20
check = Checks()


def log_text(rows, line_end="\r\n"):
    """Log lines for (second, size text) rows, the seconds counted from 2024-03-05 07:08:09."""
    base = 7 * 3600 + 8 * 60 + 9
    lines = []
    for second, size in rows:
        t = base + second
        lines.append("2024-03-05 %02d:%02d:%02d  %s/S" % (t // 3600, t // 60 % 60, t % 60, size))
    return line_end.join(lines) + line_end


def size_value(text):
    if text == "0":
        return 0.0
    for power, unit in enumerate(["EB", "PB", "TB", "GB", "MB", "KB"]):
        if text.endswith(unit):
            return float(text[:-2]) * 1024 ** (6 - power)
    return float(text[:-1])


class Chart:
    """An SVG chart read back: per series, its stretches as lists of (seconds from the first
    sample, bytes per second)."""

    def __init__(self, path):
        root = ElementTree.parse(path).getroot()
        self.width = root.get("width")
        self.height = root.get("height")
        self.font = root.get("font-family")
        title = root.find(SVG + "text[@class='title']")
        self.title = title.text if title is not None else None
        plot = root.find(SVG + "g[@id='plot']")
        left, top = float(plot.get("data-left")), float(plot.get("data-top"))
        width, height = float(plot.get("data-width")), float(plot.get("data-height"))
        t0, t1 = int(plot.get("data-time-start")), int(plot.get("data-time-end"))
        self.value_top = float(plot.get("data-value-top"))
        # Half a pixel's worth of value, plus the rounding of the coordinates.
        self.value_tolerance = self.value_top / height * 0.6
        self.series = {}
        for line in plot.findall(SVG + "polyline[@class='series']"):
            points = []
            for pair in line.get("points").split():
                x, y = (float(v) for v in pair.split(","))
                points.append(((x - left) / width * (t1 - t0), (top + height - y) / height * self.value_top))
            self.series.setdefault(int(line.get("data-series")), []).append(points)
        self.legend = [entry.text for entry in root.iter(SVG + "text") if entry.get("class") == "legend-entry"]


def run(program, cwd, *arguments, env=None):
    """The finished program. An emulated one that ended with 1 without a word (wine's own start-up
    failed, before the program ran; chart never ends with 1 without saying why) runs once more."""
    result = subprocess.run(program.command(*arguments), capture_output=True, timeout=120, cwd=cwd, env=env)
    if not program.takes_signals and result.returncode == 1 and not result.stdout and not result.stderr:
        print("      the emulated chart ended in wine's start-up, with 1 and without a word; once more")
        result = subprocess.run(program.command(*arguments), capture_output=True, timeout=120, cwd=cwd, env=env)
    return result


class Bounds:
    """How a hostile input is run: a program that does not end within `seconds` is killed, and a
    native program that is not sanitized (the sanitizers reserve terabytes of address space) may
    take no more than 2 GiB, so that a program that reads or draws without end fails the check
    instead of taking the machine's memory."""

    def __init__(self, program, sanitized):
        self.seconds = 20 if program.takes_signals else 90
        self.limit_memory = program.takes_signals and not sanitized

    def preexec(self):
        if self.limit_memory:
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

    def run(self, program, cwd, *arguments):
        """The finished program, or None when it had to be killed."""
        try:
            return subprocess.run(program.command(*arguments), capture_output=True, timeout=self.seconds, cwd=cwd,
                                  preexec_fn=self.preexec)
        except subprocess.TimeoutExpired:
            return None


def error_lines(result):
    return result.stderr.decode("utf-8", "replace").strip().splitlines()


def sizes_that_cannot_be_drawn(program, scratch, bounds):
    """A size of less than a byte, alone or among readable lines: the line is refused with its
    number and the reason, and counted with the unreadable lines; the program does not hang."""
    tiny = "2024-01-01 00:00:00  0.0000000000000000001KB/S\r\n"
    cases = [
        ("a log of one tiny size", tiny, 1, ["tiny.log: line 1: 0.0000000000000000001KB is more than nothing "
                                             "but less than one byte", "tiny.log holds no speed log line"]),
        ("a tiny size among readable lines", log_text([(0, "1.00MB"), (1, "2.00MB")]) + tiny + "garbage\r\n", 0,
         ["tiny.log: line 3: 0.0000000000000000001KB is more than nothing but less than one byte",
          "tiny.log: 2 unreadable lines skipped"]),
    ]
    for what, text, code, lines in cases:
        with open(os.path.join(scratch, "tiny.log"), "wb") as log:
            log.write(text.encode("ascii"))
        result = bounds.run(program, scratch, "chart", "tiny.log", "-o", "tiny.svg")
        check(result is not None, "%s: chart ends" % what)
        if result is None:
            continue
        check(result.returncode == code and error_lines(result) == lines,
              "%s: exit %d, says which line and why (%r, %r)" % (what, code, result.returncode, error_lines(result)))
        if code == 0:
            chart = Chart(os.path.join(scratch, "tiny.svg"))
            points = [point for stretch in chart.series.get(0, []) for point in stretch]
            check(len(points) == 2 and abs(points[1][1] - 2 * MB) <= chart.value_tolerance,
                  "%s: the readable lines are drawn (%r)" % (what, points))
        elif os.path.exists(os.path.join(scratch, "tiny.svg")):
            check(False, "%s: no chart written" % what)


def logs_larger_than_the_bound(program, scratch, bounds):
    """A file of more than 64 MiB is refused with one line and exit 1, without being read to its
    end; one of 64 MiB is read (these are sparse files of zeros: no speed log line). On Linux
    /dev/zero, which has no end, is refused the same way."""
    bound = 64 << 20
    cases = [("a file of 64 MiB and a byte", "large.log", bound + 1, "large.log is larger than 64 MiB: not a speed log"),
             ("a file of 64 MiB", "large.log", bound, "large.log holds no speed log line")]
    if program.takes_signals and os.path.exists("/dev/zero"):
        os.symlink("/dev/zero", os.path.join(scratch, "zero.log"))
        cases.append(("/dev/zero", "zero.log", None, "zero.log is larger than 64 MiB: not a speed log"))
    for what, name, size, line in cases:
        if size is not None:
            with open(os.path.join(scratch, name), "wb") as log:
                log.truncate(size)
        result = bounds.run(program, scratch, "chart", name, "-o", "large.svg")
        check(result is not None, "%s: chart ends" % what)
        if result is None:
            continue
        check(result.returncode == 1 and error_lines(result) == [line],
              "%s: exit 1 with one line (%r, %r)" % (what, result.returncode, error_lines(result)))
        check(not os.path.exists(os.path.join(scratch, "large.svg")), "%s: no chart written" % what)
        if size is not None:
            os.remove(os.path.join(scratch, name))


def stop_signals_end_a_waiting_chart(program, scratch, stop_signals):
    """A chart of a log that is still coming through a pipe (chart <(ssh host cat LOG) -o x.svg)
    waits for the pipe's end, as long as the writer keeps it open. Ctrl+C or SIGTERM ends it at
    once, without a chart. The pipe here gets a few lines and is then held open; the signal goes
    once the chart has read them (the pipe holds nothing any more), so it comes while the chart
    waits for more."""
    for number in stop_signals:
        name = signal.Signals(number).name
        fifo = os.path.join(scratch, "pipe.log")
        os.mkfifo(fifo)
        # Read and write: the pipe has a writer before the chart opens it (wine opens it without
        # waiting for one, and would read its end at once), and this end never reads.
        pipe = os.open(fifo, os.O_RDWR)
        os.write(pipe, log_text([(0, "1.00MB"), (1, "2.00MB")]).encode())
        chart = Running(program.command("chart", "pipe.log", "-o", "pipe.svg"), cwd=scratch,
                        preexec_fn=None if program.takes_signals else os.setsid)
        try:
            deadline = time.monotonic() + (30 if program.takes_signals else 120)
            while unread_bytes(pipe) and time.monotonic() < deadline and chart.process.poll() is None:
                time.sleep(0.05)
            waiting = not unread_bytes(pipe) and chart.process.poll() is None
            check(waiting, "%s: the chart reads the pipe and waits for more" % name)
            if not waiting:
                continue
            started = time.monotonic()
            if program.takes_signals:
                chart.signal(number)
            else:
                # wine turns a SIGINT of the process group into the console's Ctrl+C event, whose
                # default handling ends the process (with 0 under wine; on Windows, with
                # STATUS_CONTROL_C_EXIT).
                os.killpg(chart.process.pid, number)
            code = chart.finish(30)
            took = time.monotonic() - started
            print("      ended %.2f s after %s with %r" % (took, name, code))
            ended = code == -number if program.takes_signals else code != -signal.SIGKILL
            check(ended and took < 10, "%s ends a chart that waits for its log at once (%r after %.1f s)"
                  % (name, code, took))
            check(not os.path.exists(os.path.join(scratch, "pipe.svg")), "%s: no chart written" % name)
        finally:
            chart.stop()
            os.close(pipe)
            os.remove(fifo)


def unread_bytes(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def log_cases(program, scratch):
    """A table of logs: each one's stretches, as (second, size text) rows, as the chart must show them."""
    normal = [(0, "11.2MB"), (1, "10.9MB"), (2, "9.50MB"), (3, "12.0MB"), (4, "11.1MB")]
    cases = [
        ("CR LF", log_text(normal), [normal], 0),
        ("LF", log_text(normal, "\n"), [normal], 0),
        ("one missing second is no gap", log_text([(0, "1.00MB"), (1, "2.00MB"), (3, "3.00MB")]),
         [[(0, "1.00MB"), (1, "2.00MB"), (3, "3.00MB")]], 0),
        ("a gap", log_text([(0, "1.00MB"), (1, "2.00MB"), (2, "3.00MB"), (10, "4.00MB"), (11, "5.00MB")]),
         [[(0, "1.00MB"), (1, "2.00MB"), (2, "3.00MB")], [(10, "4.00MB"), (11, "5.00MB")]], 0),
        ("a second run in the same file", log_text([(20, "1.00MB"), (21, "2.00MB"), (0, "3.00MB"), (1, "4.00MB")]),
         [[(20, "1.00MB"), (21, "2.00MB")], [(0, "3.00MB"), (1, "4.00MB")]], 0),
        ("unreadable lines", "garbage\r\n" + log_text([(0, "5.00MB"), (1, "6.00MB")]) + "2024-03-05 07:08:11 6MB/S\r\n",
         [[(0, "5.00MB"), (1, "6.00MB")]], 2),
        ("sizes in every unit", log_text([(0, "0"), (1, "532B"), (2, "1.30KB"), (3, "22.9KB"), (4, "2.28MB")]),
         [[(0, "0"), (1, "532B"), (2, "1.30KB"), (3, "22.9KB"), (4, "2.28MB")]], 0),
        ("gigabytes", log_text([(0, "2.23GB"), (1, "1.10GB")]), [[(0, "2.23GB"), (1, "1.10GB")]], 0),
    ]
    for index, (what, text, stretches, unreadable) in enumerate(cases):
        name = "case%d.log" % index
        with open(os.path.join(scratch, name), "wb") as log:
            log.write(text.encode("ascii"))
        result = run(program, scratch, "chart", name, "-o", "case.svg")
        check(result.returncode == 0, "%s: chart exits 0 (%r)" % (what, result.stderr))
        if result.returncode != 0:
            continue
        stderr = result.stderr.decode("utf-8", "replace").strip()
        if unreadable:
            check(stderr == "%s: %d unreadable lines skipped" % (name, unreadable), "%s: says so (%r)" % (what, stderr))
        else:
            check(stderr == "", "%s: nothing on stderr (%r)" % (what, stderr))
        chart = Chart(os.path.join(scratch, "case.svg"))
        drawn = chart.series.get(0, [])
        first = min(second for stretch in stretches for second, _ in stretch)
        check(len(drawn) == len(stretches), "%s: %d stretches drawn (%d)" % (what, len(stretches), len(drawn)))
        for want, got in zip(stretches, drawn):
            ok = len(want) == len(got) and all(
                abs(gt - (ws - first)) < 0.05 and abs(gv - size_value(wv)) <= chart.value_tolerance
                for (ws, wv), (gt, gv) in zip(want, got))
            check(ok, "%s: the points are the log's (%r against %r)" % (what, want, got))


def chart_of_two_logs_and_its_render(program, scratch):
    with open(os.path.join(scratch, "SpeedTestServer.Log"), "wb") as log:
        log.write(log_text([(0, "10.0MB"), (1, "12.0MB"), (2, "11.0MB")]).encode())
    with open(os.path.join(scratch, "SpeedTestClient.Log"), "wb") as log:
        log.write(log_text([(0, "9.00MB"), (1, "11.0MB"), (2, "10.0MB")]).encode())
    title = "Zanthe speed <&> test" if program.prefix else "Zanthe网络测速器 <&> 测速"
    result = run(program, scratch, "chart", "SpeedTestServer.Log", "SpeedTestClient.Log", "-o", "two.svg",
                 "--title", title, "--units", "bits", "--size", "640x360")
    check(result.returncode == 0, "two logs: chart exits 0 (%r)" % result.stderr)
    if result.returncode != 0:
        return
    chart = Chart(os.path.join(scratch, "two.svg"))
    check(sorted(chart.series) == [0, 1], "two logs: two series")
    check(chart.title == title, "the title is the text given (%r)" % chart.title)
    check(chart.font is not None and chart.font.rstrip().endswith("sans-serif"),
          "the font list ends in a generic family (%r)" % chart.font)
    check(len(chart.legend) == 2 and chart.legend[0].startswith("SpeedTestServer.Log")
          and chart.legend[1].startswith("SpeedTestClient.Log"), "the legend names the files (%r)" % chart.legend)
    check(all("Mbit/s" in entry for entry in chart.legend), "--units bits states Mbit/s (%r)" % chart.legend)
    check((chart.width, chart.height) == ("640", "360"), "--size sets the picture's size")

    renderer = shutil.which("rsvg-convert")
    if not renderer:
        print("skip  rsvg-convert is not installed: the chart is not rendered")
        return
    png = os.path.join(scratch, "two.png")
    rendered = subprocess.run([renderer, os.path.join(scratch, "two.svg"), "-o", png], capture_output=True, timeout=60)
    check(rendered.returncode == 0, "rsvg-convert renders the chart (%r)" % rendered.stderr)
    if rendered.returncode == 0:
        with open(png, "rb") as image:
            header = image.read(24)
        check(header[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", header[16:24]) == (640, 360),
              "the rendered picture is 640x360")


def logs_that_cannot_be_drawn(program, scratch):
    with open(os.path.join(scratch, "nothing.log"), "wb") as log:
        log.write(b"not a speed log\r\n\r\n")
    # A file's name is shown with no terminal control character: C0, DEL, C1, bidirectional controls.
    controls = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")
    for arguments, what in [(["nothing.log"], "a log without a readable line"),
                            (["missing.log"], "a log that does not exist"),
                            (["missing\x1b]0;owned\x07\u009b2J\u202egol.log"], "a hostile name that does not exist")]:
        result = run(program, scratch, "chart", *arguments, "-o", "bad.svg")
        lines = result.stderr.decode("utf-8", "replace").strip().splitlines()
        check(result.returncode == 1 and len(lines) == 1, "%s: exit 1 with one line (%r)" % (what, lines))
        check(not any(controls.search(line) for line in lines), "%s: no control character shown (%r)" % (what, lines))
        check(not os.path.exists(os.path.join(scratch, "bad.svg")), "%s: no chart written" % what)


def a_day_of_seconds_is_thinned_and_keeps_its_dips(program, scratch):
    """86,400 seconds at 10 MB/s with one second at 0 and one at 20 MB/s in the middle: the line
    has at most two points per pixel column, and still reaches 0 and 20 MB/s."""
    lines = []
    for second in range(86400):
        size = "0" if second == 43200 else "20.0MB" if second == 50000 else "10.0MB"
        lines.append("2024-03-05 %02d:%02d:%02d  %s/S\r\n" % (second // 3600, second // 60 % 60, second % 60, size))
    with open(os.path.join(scratch, "day.log"), "wb") as log:
        log.write("".join(lines).encode())
    result = run(program, scratch, "chart", "day.log", "-o", "day.svg")
    check(result.returncode == 0, "a day's log: chart exits 0")
    if result.returncode != 0:
        return
    chart = Chart(os.path.join(scratch, "day.svg"))
    points = [point for stretch in chart.series.get(0, []) for point in stretch]
    check(0 < len(points) <= 2 * 960, "a day's log is thinned to the width (%d points)" % len(points))
    values = [value for _, value in points]
    check(min(values) <= chart.value_tolerance, "the one second at 0 still shows")
    check(abs(max(values) - 20 * MB) <= chart.value_tolerance, "the one second at 20 MB/s still shows")


def charts_of_a_loopback_run(program, scratch):
    # The server outlasts the client's three seconds however late within its start allowance an
    # emulated client began (a server that ended first would leave the client no whole second to
    # draw), and ends once the client has: by SIGTERM, or under wine by its bounded seconds.
    client_seconds = run_seconds(3, not program.takes_signals)
    server_seconds = None if program.takes_signals else outlasting_seconds(client_seconds, True)
    server, port = start_server(program, seconds=server_seconds, extra=["--chart", "server.svg"], cwd=scratch)
    try:
        client = subprocess.run(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", str(client_seconds),
                                                "--json", "--chart", "client.svg"),
                                capture_output=True, timeout=120, cwd=scratch)
        check(client.returncode == 0, "a test with --chart exits 0 (%r)" % client.stderr)
        check(server.process.poll() is None, "the server with --chart still serves when the client has ended")
        check(end_server(server, program.takes_signals) == 0, "a server with --chart exits 0")
    finally:
        server.stop()
    # The chart draws the monitor's seconds, the same samples as the JSON seconds (the JSON adds the
    # part after the last second): so the points are the first JSON seconds, however long a busy
    # machine made any of them.
    seconds = []
    for line in client.stdout.decode("utf-8", "replace").splitlines():
        try:
            item = json.loads(line)
        except ValueError:
            continue
        if isinstance(item, dict) and item.get("type") == "second":
            seconds.append(item["bytes"])
    for name in ["client.svg", "server.svg"]:
        path = os.path.join(scratch, name)
        check(os.path.exists(path), name + " is written")
        if not os.path.exists(path):
            continue
        chart = Chart(path)
        points = [point for stretch in chart.series.get(0, []) for point in stretch]
        check(len(points) >= 2, "%s shows the run's seconds (%d points)" % (name, len(points)))
        if name == "client.svg":
            # In order, and every point one of the seconds (two seconds in one pixel column are
            # thinned to their lowest and highest).
            drawn = [value for _, value in points]
            remaining = iter(seconds)
            check(all(any(abs(value - bytes_) <= chart.value_tolerance for bytes_ in remaining) for value in drawn),
                  "the client's chart draws its seconds as JSON reports them (drawn %r, reported %r)"
                  % ([round(v) for v in drawn], seconds))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner", help="a program that runs the CLI (wine for the Windows builds)")
    parser.add_argument("--sanitized", action="store_true",
                        help="the CLI is built with sanitizers: its address space is not limited")
    options = parser.parse_args()

    with ProgramCopy(options.cli, options.runner) as program:
        scratch = program.folder
        bounds = Bounds(program, options.sanitized)
        # Under wine a SIGTERM ends wine itself, whatever the program does: only Ctrl+C tells.
        stop_signals_end_a_waiting_chart(program, scratch,
                                         [signal.SIGINT] if options.runner else [signal.SIGINT, signal.SIGTERM])
        sizes_that_cannot_be_drawn(program, scratch, bounds)
        logs_larger_than_the_bound(program, scratch, bounds)
        log_cases(program, scratch)
        chart_of_two_logs_and_its_render(program, scratch)
        logs_that_cannot_be_drawn(program, scratch)
        a_day_of_seconds_is_thinned_and_keeps_its_dips(program, scratch)
        charts_of_a_loopback_run(program, scratch)

    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
