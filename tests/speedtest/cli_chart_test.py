#!/usr/bin/env python3
"""zanthe-speedtest-cli chart as a black box: speed logs in, an SVG out, read back as XML and its
lines mapped back to values through the plot area the SVG states. Also the charts that a loopback
run writes with --chart, and a render with a real SVG renderer. With --runner (wine) the program
runs in the scratch folder and is given relative paths."""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from cli_support import Checks, ProgramCopy, Running, start_free_server, total_from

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
    return subprocess.run(program.command(*arguments), capture_output=True, timeout=120, cwd=cwd, env=env)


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
    for arguments, what in [(["nothing.log"], "a log without a readable line"),
                            (["missing.log"], "a log that does not exist")]:
        result = run(program, scratch, "chart", *arguments, "-o", "bad.svg")
        lines = result.stderr.decode("utf-8", "replace").strip().splitlines()
        check(result.returncode == 1 and len(lines) == 1, "%s: exit 1 with one line (%r)" % (what, lines))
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
    server, port = start_free_server(program, seconds=6, extra=["--chart", "server.svg"], cwd=scratch)
    try:
        client = subprocess.run(program.command("test", "127.0.0.1:%d" % port, "--seconds", "3", "--chart",
                                                "client.svg"), capture_output=True, timeout=120, cwd=scratch)
        check(client.returncode == 0, "a test with --chart exits 0 (%r)" % client.stderr)
        check(server.finish(60) == 0, "a server with --chart exits 0")
    finally:
        server.stop()
    received = total_from(client.stdout.decode("utf-8", "replace").splitlines(), "received")
    for name in ["client.svg", "server.svg"]:
        path = os.path.join(scratch, name)
        check(os.path.exists(path), name + " is written")
        if not os.path.exists(path):
            continue
        chart = Chart(path)
        points = [point for stretch in chart.series.get(0, []) for point in stretch]
        check(len(points) >= 2, "%s shows the run's seconds (%d points)" % (name, len(points)))
        if name == "client.svg" and received:
            drawn = sum(value for _, value in points)
            check(received * 0.5 <= drawn <= received * 1.01 + len(points) * chart.value_tolerance,
                  "the client's seconds add up to what it received (%d drawn, %d received)" % (drawn, received))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner", help="a program that runs the CLI (wine for the Windows builds)")
    options = parser.parse_args()

    with ProgramCopy(options.cli, options.runner) as program:
        scratch = program.folder
        log_cases(program, scratch)
        chart_of_two_logs_and_its_render(program, scratch)
        logs_that_cannot_be_drawn(program, scratch)
        a_day_of_seconds_is_thinned_and_keeps_its_dips(program, scratch)
        charts_of_a_loopback_run(program, scratch)

    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
