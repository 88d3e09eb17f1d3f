#!/usr/bin/env python3
"""zanthe-speedtest-cli's command line as a black box: --json counts only as a word of its own,
never as another option's value; names outside the ANSI code page reach the file system whole; the
service command's refusals (a malformed listen option refused as listen refuses it; on Linux, where
there are no Windows services, every action refused with the reason; under wine, service run from a
console refused, since only the service manager starts it); and (Windows, under wine with a
console) the console's code page is the one the program found when it ends, however it ends.
The service's install, start, stop and removal run in tests/packaging/windows_installer_test.py,
in a prefix of their own."""

import argparse
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time

from cli_support import Checks, ProgramCopy, refusing_port

check = Checks()
LOG = "2026-12-16 10:00:%02d  1.50MB/S\r\n"


def json_only_as_a_word(program):
    """Which way a refused line is answered comes from the one reading of the line."""
    cases = [
        # (the line, its fault is answered in JSON)
        (["listen", "--chart", "--json", "--omit", "x"], False),
        (["test", "127.0.0.1:1", "--title", "--json", "--parallel", "0"], False),
        (["listen", "--omit", "x", "--json"], True),
        (["test", "127.0.0.1:1", "--bind", "::", "--json"], True),
    ]
    for arguments, answered_in_json in cases:
        result = subprocess.run(program.command(*arguments), capture_output=True, timeout=60)
        try:
            error = json.loads(result.stderr.decode("utf-8").strip())
        except ValueError:
            error = None
        if answered_in_json:
            check(result.returncode == 2 and isinstance(error, dict) and error.get("exit_code") == 2,
                  "%r: a JSON error (%r)" % (arguments, result.stderr[:120]))
        else:
            check(result.returncode == 2 and error is None and b"usage:" in result.stderr,
                  "%r: a text error with the usage (%r)" % (arguments, result.stderr[:120]))
    result = subprocess.run(program.command("listen", "0", "--seconds", "1", "--chart", "--json"),
                            capture_output=True, timeout=60, cwd=program.folder)
    check(result.returncode == 0 and result.stdout.startswith(b"listening on port ")
          and os.path.isfile(os.path.join(program.folder, "--json")),
          "--chart --json: text lines and a chart named --json (%r)" % result.stdout[:80])


def names_outside_the_code_page(program):
    """A log, a chart and a title named in Chinese, which the ANSI code page of a Western Windows
    lacks: the chart is written under its own name and shows the log's name and the title."""
    log = os.path.join(program.folder, "速度.Log")
    with open(log, "w", newline="") as out:
        out.write("".join(LOG % second for second in range(5)))
    result = subprocess.run(program.command("chart", "速度.Log", "-o", "速度.svg", "--title", "测速 Ω"),
                            capture_output=True, timeout=120, cwd=program.folder)
    written = os.path.join(program.folder, "速度.svg")
    check(result.returncode == 0 and os.path.isfile(written),
          "chart -o 速度.svg writes 速度.svg (%r, %r, files %r)"
          % (result.returncode, result.stderr[:120], sorted(os.listdir(program.folder))))
    check("wrote 速度.svg" in result.stdout.decode("utf-8", "replace"), "it says it wrote 速度.svg (%r)" % result.stdout)
    if os.path.isfile(written):
        with open(written, encoding="utf-8") as svg:
            text = svg.read()
        check("测速 Ω" in text and "速度.Log" in text, "the chart shows the title and the log's name")


def in_a_console(program, tool, arguments, code_page):
    """Runs the program from cmd in a console (a pseudo-terminal, where wine gives one) whose
    output code page `tool` sets first: the program's exit code as cmd saw it and the output code
    page that `tool` finds after it, or None when there is no console here. Without arguments
    the program is not run."""
    run = ""
    if arguments is not None:
        run = "%s %s & echo exit=%%errorlevel%% & " % (os.path.basename(program.path), " ".join(arguments))
    line = "%s %d >nul & %s%s" % (tool, code_page, run, tool)
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(program.folder)
        os.execv(program.prefix[0], program.prefix + ["cmd", "/c", line])
    output = b""
    deadline = time.monotonic() + 120
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        os.close(master)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", output.decode("utf-8", "replace"))
    pages = re.findall(r"codepage=(\d+)", text)
    code = re.findall(r"exit=(\d+)", text)
    return (int(code[-1]) if code else None), (int(pages[-1]) if pages else None)


def code_page_restored(program, tool_path):
    tool = os.path.basename(tool_path)
    shutil.copy2(tool_path, os.path.join(program.folder, tool))
    _, page = in_a_console(program, tool, None, 936)
    if page != 936:
        print("skip  no console with code pages under this runner (%r)" % page)
        return
    with refusing_port() as port:
        cases = [
            (["--version"], 0),
            (["test"], 2),
            (["test", "127.0.0.1:%d" % port], 1),
            (["listen", "0", "--seconds", "1"], 0),
        ]
        for arguments, exit_code in cases:
            for code_page in (936, 437):
                code, page = in_a_console(program, tool, arguments, code_page)
                check(code == exit_code and page == code_page,
                      "%r in a console at code page %d: exit %r, the console back at %r"
                      % (arguments, code_page, code, page))


def service_refusals(program, windows):
    def run(*arguments):
        result = subprocess.run(program.command(*arguments), capture_output=True, timeout=120)
        return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")

    cases = [
        # (the words, exit code, what standard error begins with)
        (["service"], 2, "service needs an action\n"),
        (["service", "frob"], 2, "unknown service action: frob\n"),
        (["service", "stop", "now"], 2, "service stop takes no further words: now\n"),
        (["service", "run"], 2, "service run is what the Windows service manager starts" if windows
         else "Windows services exist only on Windows"),
    ]
    if not windows:
        for action in ("install", "remove", "start", "stop"):
            cases.append((["service", action], 1, "Windows services exist only on Windows"))
    for words, code, begins in cases:
        returned, _, errors = run(*words)
        check(returned == code and errors.replace("\r\n", "\n").startswith(begins),
              "%r: exit code %d, %r (%d, %r)" % (words, code, begins, returned, errors[:100]))
    returned, shown, _ = run("service", "--help")
    check(returned == 0 and shown.startswith("usage: zanthe-speedtest-cli service install"),
          "service --help shows the service's usage (%r)" % shown[:60])
    for malformed in (["--allow", "10.0.0.0/33"], ["--json", "--allow", "10.0.0.0/33"]):
        as_service = run("service", "install", *malformed)
        as_listen = run("listen", *malformed)
        check(as_service[0] == 2 and as_service[1:] == as_listen[1:] and as_listen[0] == 2,
              "service install %s refuses a malformed option with listen's words (%r)"
              % (" ".join(malformed), as_service[2][:80]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runner", help="a program that runs the CLI (wine for the Windows builds)")
    parser.add_argument("--code-page-tool", help="(Windows) sets and prints the console's output code page")
    options = parser.parse_args()
    with ProgramCopy(options.cli, options.runner) as program:
        names_outside_the_code_page(program)
        service_refusals(program, options.runner is not None)
        if options.code_page_tool:
            code_page_restored(program, options.code_page_tool)
        else:
            json_only_as_a_word(program)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
