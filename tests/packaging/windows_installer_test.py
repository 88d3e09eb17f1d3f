#!/usr/bin/env python3
"""The Windows installers as users run them, and the server as a Windows service: for each build,
the x86_64 one under wine64 and the i686 release build under 32-bit wine, in a fresh prefix made
here (wineboot) and removed again.

- An older version's installer (made here from the same script and the same zip, as version
  0.9.0 with one file more) installs silently with the CLI's folder on the PATH; this version's
  installer then upgrades it in place: the same folder, the new version in the list of programs,
  the older version's extra file gone, the files exactly the zip's, the PATH entry kept once.
- The dialog starts from the installed folder and streams to the Linux CLI over loopback.
- The installed CLI's service, under wine's service manager: a malformed option fails the install
  with listen's own message and leaves no service; a port in use fails it with listen's message
  and leaves none; on a free loopback port it installs as LocalService, runs, serves a Linux client,
  writes its records and speed log to %ProgramData%\\Zanthe Speed Test\\, stops on request (its
  summary written), starts again (its records continued) and is removed. Its starts, stops and
  failures go to the event log: wine keeps no event log (ReportEventW is a stub there), but traces
  each event's type and text on its eventlog channel, which the test turns on for the services.
- The installer's own service option (/SERVICE) installs and starts it; an upgrade over it stops
  it and starts it again from the new files.
- The uninstaller, silent, leaves no file and no registry key or value of ours in the prefix.

Runs under a display (tests/win32/with_display.sh): the dialog needs one, and the prefix's
wineserver is started under it."""

import argparse
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "speedtest"))
from cli_support import Checks, LOG_LINE, Running  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_INSTALLER = os.path.join(HERE, "..", "..", "packaging", "windows", "make_installer.cmake")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZantheSpeedTest"
ENVIRONMENT_KEY = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\ZantheSpeedTest"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Zanthe Speed Test"
CLI = "zanthe-speedtest-cli.exe"
DIALOG = "ZantheSpeedTest.exe"
OLD_VERSION = "0.9.0"
OLD_EXTRA = "CHANGES-%s.txt" % OLD_VERSION
RECORDS = "listen-records.jsonl"
# What a service starts with before the options given: the limits for strangers.
LIMITS = "--client-seconds 60 --start-seconds 10 --max-clients 64 --max-per-address 16"
# The types ReportEventW is called with.
INFORMATION, ERROR = 0x0004, 0x0001
# wine's trace of one event: its type (in the stub's line) and then its text (in the next).
EVENT_CALL = re.compile(r"ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),")
EVENT_TEXT = re.compile(r'(?:trace|warn|err):eventlog:ReportEventW L"(.*)"$')
check = Checks()


class Prefix:
    """A fresh wine prefix of its own, its wineserver persistent while in use and ended at the end."""

    def __init__(self, runner, top):
        self.runner = runner
        self.path = os.path.join(top, "prefix")
        self.top = top
        # Without wine's menu builder, which would mirror the Start menu's entries into this
        # machine's own menus.
        self.env = dict(os.environ, WINEPREFIX=self.path,
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")

    def run(self, *arguments, extra_env=None, stderr_path=None, timeout=300):
        """Runs a program under wine and waits for it, not for its pipes: a process it started (the
        prefix's services) keeps what it inherited open. Output through files, returned as text."""
        env = dict(self.env, **(extra_env or {}))
        out_path = tempfile.mktemp(dir=self.top, suffix=".out")
        err_path = stderr_path or tempfile.mktemp(dir=self.top, suffix=".err")
        with open(out_path, "wb") as out, open(err_path, "ab") as err:
            process = subprocess.Popen([self.runner] + list(arguments), stdout=out, stderr=err,
                                       stdin=subprocess.DEVNULL, env=env)
            try:
                code = process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                code = process.wait()
        text = lambda path: open(path, "rb").read().decode("utf-8", "replace").replace("\r\n", "\n")  # noqa: E731
        result = subprocess.CompletedProcess(arguments, code, text(out_path), "" if stderr_path else text(err_path))
        os.remove(out_path)
        if not stderr_path:
            os.remove(err_path)
        return result

    def server(self, *arguments):
        subprocess.run([self.runner, "--server"] + list(arguments), env=self.env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def end(self):
        """Ends every process of the prefix and its server, which writes the registry out."""
        self.server("-k")
        self.server("-w")

    def restart(self):
        self.end()
        self.server("-p")

    def unix(self, windows_path):
        """The prefix's file for a path on its drive C:."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.path, "drive_c", *windows_path[3:].split("\\"))

    def query(self, key, name=None):
        """A registry value's text as reg shows it (None when the key or value is missing), or with
        no name whether the key exists."""
        arguments = ["reg", "query", key] + (["/v", name] if name else [])
        result = self.run(*arguments, timeout=120)
        if name is None:
            return result.returncode == 0
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0] == name and parts[1].startswith("REG_"):
                return parts[2] if len(parts) == 3 else ""
        return None


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def older_installer(zip_folder, package, top):
    """This build's files as an older version with one file more, made into its installer."""
    stage = os.path.join(top, "older")
    shutil.copytree(zip_folder, stage)
    with open(os.path.join(stage, OLD_EXTRA), "w") as extra:
        extra.write("a file only the older version shipped\n")
    output = os.path.join(top, "older-setup.exe")
    made = subprocess.run(["cmake", "-DFOLDER=" + stage, "-DPACKAGE=" + package, "-DVERSION=" + OLD_VERSION,
                           "-DOUTPUT=" + output, "-P", MAKE_INSTALLER], capture_output=True, text=True, timeout=300)
    check(made.returncode == 0, "%s: the older version's installer is made (%s)" % (package, made.stderr.strip()[-300:]))
    return output if made.returncode == 0 else None


def message_table_text(program, message_id):
    """The text of one message in a PE file's message table (its RT_MESSAGETABLE resource), as the
    Event Viewer reads it for an event of that id; None when there is none."""
    data = open(program, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<HxxxxxxxxxxxxH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    base = None
    for index in range(sections):
        _, _, virtual, _, raw = struct.unpack_from("<8sIIII", data, table + 40 * index)
        size = struct.unpack_from("<I", data, table + 40 * index + 16)[0]
        if virtual <= resource_rva < virtual + size:
            base = (virtual, raw)
    if base is None:
        return None
    at = lambda rva: rva - base[0] + base[1]  # noqa: E731
    root = at(resource_rva)

    def child(directory, wanted=None):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for entry in range(named + numbered):
            name, offset = struct.unpack_from("<II", data, directory + 16 + 8 * entry)
            if wanted is None or name == wanted:
                return root + (offset & 0x7FFFFFFF), bool(offset & 0x80000000)
        return None, False

    level = root
    for wanted in (11, 1, None):  # RT_MESSAGETABLE, its resource 1, any language
        level, is_directory = child(level, wanted)
        if level is None:
            return None
    rva, size = struct.unpack_from("<II", data, level)
    messages = data[at(rva):at(rva) + size]
    for block in range(struct.unpack_from("<I", messages, 0)[0]):
        low, high, offset = struct.unpack_from("<III", messages, 4 + 12 * block)
        for number in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", messages, offset)
            if number == message_id:
                text = messages[offset + 4:offset + length]
                return text.decode("utf-16-le" if flags & 1 else "latin-1").rstrip("\0")
            offset += length
    return None


def folder_files(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def path_entries(prefix):
    value = prefix.query(ENVIRONMENT_KEY, "Path") or ""
    return [entry for entry in value.split(";") if entry]


def installs_and_upgrades(prefix, package, installer, older, zip_folder, version):
    """The older version, then this one over it. The installed folder (Windows path) or None."""
    result = prefix.run(older, "/S", "/PATH")
    check(result.returncode == 0, "%s: the older version installs silently (%d)" % (package, result.returncode))
    location = prefix.query(UNINSTALL_KEY, "InstallLocation")
    check(location is not None and location.startswith("C:\\Program Files"),
          "%s: its place in the list of programs is in Program Files (%r)" % (package, location))
    if location is None:
        return None
    folder = prefix.unix(location)
    check(OLD_EXTRA in folder_files(folder), "%s: the older version's extra file is installed" % package)
    check(prefix.query(UNINSTALL_KEY, "DisplayVersion") == OLD_VERSION, "%s: version %s listed" % (package, OLD_VERSION))
    check(path_entries(prefix).count(location) == 1, "%s: the CLI's folder is on the PATH" % package)

    result = prefix.run(installer, "/S")
    check(result.returncode == 0, "%s: this version installs silently over it (%d)" % (package, result.returncode))
    check(prefix.query(UNINSTALL_KEY, "InstallLocation") == location, "%s: upgraded in place, in %s" % (package, location))
    check(prefix.query(UNINSTALL_KEY, "DisplayVersion") == version, "%s: version %s listed" % (package, version))
    expected = sorted(os.listdir(zip_folder) + ["Uninstall.exe"])
    check(folder_files(folder) == expected, "%s: the folder holds the zip's files and the uninstaller, nothing stale (%s)"
          % (package, folder_files(folder)))
    same = all(open(os.path.join(folder, name), "rb").read() == open(os.path.join(zip_folder, name), "rb").read()
               for name in os.listdir(zip_folder))
    check(same, "%s: each installed file is the zip's, byte for byte (the component healed)" % package)
    check(path_entries(prefix).count(location) == 1, "%s: the PATH entry is kept once over the upgrade" % package)
    shown = prefix.query(UNINSTALL_KEY, "DisplayName") or ""
    check("Zanthe Speed Test" in shown, "%s: the list of programs names it (%r)" % (package, shown))
    uninstall = prefix.query(UNINSTALL_KEY, "QuietUninstallString")
    check(uninstall == '"%s\\Uninstall.exe" /S' % location, "%s: its quiet uninstall command (%r)" % (package, uninstall))
    size = prefix.query(UNINSTALL_KEY, "EstimatedSize")
    total_kb = sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)) / 1024
    check(size is not None and abs(int(size, 16) - total_kb) <= total_kb * 0.05 + 4,
          "%s: its size in the list, %s KiB, is the folder's %.0f" % (package, size, total_kb))
    shortcut = prefix.unix("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Zanthe Speed Test.lnk")
    check(os.path.isfile(shortcut), "%s: the Start menu has an entry for the dialog" % package)
    return location


def dialog_streams(prefix, package, driver, location, linux_cli):
    """The installed dialog listens; the Linux CLI tests against it over loopback."""
    port = free_port()
    dialog = Running([prefix.runner, driver, "--serve-in-place", str(port), location + "\\" + DIALOG],
                     env=prefix.env, stdin=subprocess.DEVNULL)
    try:
        listening = dialog.wait_for_line(lambda line: line.startswith("listening on"), 120)
        check(listening, "%s: the installed dialog listens (%s)" % (package, dialog.state()))
        if not listening:
            return
        client = subprocess.run([linux_cli, "test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", "3", "--json"],
                                capture_output=True, text=True, timeout=60)
        summary = [json.loads(line) for line in client.stdout.splitlines() if '"summary"' in line]
        check(client.returncode == 0 and summary and summary[-1]["bytes"] > 0,
              "%s: the installed dialog streams to the Linux CLI (%d, %s)"
              % (package, client.returncode, summary[-1]["bytes"] if summary else client.stderr.strip()))
        code = dialog.finish(120)
        check(code == 0, "%s: the dialog showed the stream and closed (%s)" % (package, " / ".join(dialog.snapshot())))
    finally:
        dialog.stop()


def records(prefix):
    path = prefix.unix("C:\\ProgramData\\Zanthe Speed Test\\" + RECORDS)
    if not os.path.isfile(path):
        return []
    lines = []
    for line in open(path, "rb").read().decode("utf-8", "replace").splitlines():
        try:
            lines.append(json.loads(line))
        except ValueError:
            lines.append({"type": "unreadable", "line": line})
    return lines


def events(path):
    """(type, text) of each event the services reported, from wine's trace."""
    found, kind = [], None
    for line in open(path, "rb").read().decode("utf-8", "replace").splitlines():
        call = EVENT_CALL.search(line)
        if call:
            kind = int(call.group(1), 16)
        text = EVENT_TEXT.search(line)
        if text:
            found.append((kind, text.group(1).replace("\\\\", "\\")))
    return found


def service_runs(prefix, package, location, linux_cli):
    cli = location + "\\" + CLI
    events_path = os.path.join(prefix.top, "events.log")
    # The first process after the restart starts the prefix's services, which inherit its trace
    # settings and its standard error.
    prefix.restart()
    prefix.run(cli, "--version", extra_env={"WINEDEBUG": "-all,+eventlog,fixme+advapi"}, stderr_path=events_path)

    malformed = prefix.run(cli, "service", "install", "--max-clients", "lots")
    as_listen = prefix.run(cli, "listen", "--max-clients", "lots")
    check(malformed.returncode == 2 and malformed.stderr == as_listen.stderr and as_listen.returncode == 2,
          "%s: a malformed option fails the install with listen's message (%r)" % (package, malformed.stderr[:80]))
    check(not prefix.query(SERVICE_KEY), "%s: ... and no service is left" % package)

    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        busy = taken.getsockname()[1]
        refused = prefix.run(cli, "service", "install", str(busy), "--bind", "127.0.0.1")
    check(refused.returncode == 1 and "cannot listen on port %d" % busy in refused.stderr
          and "removed again" in refused.stderr,
          "%s: a port in use fails the install with listen's reason (%r)" % (package, refused.stderr.strip()))
    check(not prefix.query(SERVICE_KEY), "%s: ... and no service is left" % package)

    installed = prefix.run(cli, "service", "install", "0", "--bind", "127.0.0.1", "--max-clients", "5")
    check(installed.returncode == 0, "%s: the service installs and starts (%s)" % (package, installed.stderr.strip()))
    check(prefix.query(SERVICE_KEY, "ObjectName") == "NT AUTHORITY\\LocalService", "%s: it runs as LocalService" % package)
    image = prefix.query(SERVICE_KEY, "ImagePath")
    check(image == '"%s" service run %s 0 --bind 127.0.0.1 --max-clients 5' % (cli, LIMITS),
          "%s: it is started with its path quoted, the limits and listen's options (%r)" % (package, image))
    check(prefix.query(EVENT_SOURCE_KEY, "EventMessageFile") == cli, "%s: the event source is the CLI" % package)
    twice = prefix.run(cli, "service", "install", "5201")
    check(twice.returncode == 1 and "is already installed" in twice.stderr and prefix.query(SERVICE_KEY, "ImagePath") == image,
          "%s: a second install is refused and leaves the first as it was (%r)" % (package, twice.stderr.strip()))
    shown = message_table_text(prefix.unix(cli), 1)
    check(shown is not None and shown.strip() == "%1",
          "%s: the CLI's message table shows an event's own text (%r)" % (package, shown))
    listening = [record for record in records(prefix) if record.get("type") == "listening"]
    check(len(listening) == 1 and listening[0]["address"] == "127.0.0.1" and listening[0]["max_clients"] == 5
          and listening[0]["client_seconds"] == 60 and listening[0]["max_per_address"] == 16,
          "%s: its records begin with its listening, the option given over the limit it replaces (%s)"
          % (package, listening))
    if listening:
        port = listening[0]["port"]
        client = subprocess.run([linux_cli, "test", "127.0.0.1:%d" % port, "--seconds", "3", "--json"],
                                capture_output=True, text=True, timeout=60)
        summary = [json.loads(line) for line in client.stdout.splitlines() if '"summary"' in line]
        check(client.returncode == 0 and summary and summary[-1]["bytes"] > 0,
              "%s: the service serves the Linux client (%d)" % (package, client.returncode))
        stopped = prefix.run(cli, "service", "stop")
        check(stopped.returncode == 0, "%s: the service stops on request (%s)" % (package, stopped.stderr.strip()))
        kept = records(prefix)
        ended = [record for record in kept if record.get("type") == "client" and record.get("event") == "ended"
                 and record.get("direction") == "download"]
        check(summary and ended and ended[-1]["bytes"] == summary[-1]["bytes"] and ended[-1]["reason"] == "finished",
              "%s: the records hold the client's end with the bytes it received (%s)" % (package, ended[-1:]))
        check(kept and kept[-1].get("type") == "summary" and kept[-1].get("end") == "stopped",
              "%s: the stop wrote the summary last (%s)" % (package, kept[-1:]))
        log = prefix.unix("C:\\ProgramData\\Zanthe Speed Test\\SpeedTestServer.Log")
        lines = open(log, "rb").read().decode("ascii", "replace").splitlines(keepends=True) if os.path.isfile(log) else []
        check(lines and all(LOG_LINE.match(line) for line in lines),
              "%s: its speed log is in ProgramData with %d speed lines" % (package, len(lines)))
        again = prefix.run(cli, "service", "start")
        check(again.returncode == 0, "%s: the service starts again (%s)" % (package, again.stderr.strip()))
        after = records(prefix)
        check(len(after) > len(kept) and after[:len(kept)] == kept and after[len(kept)].get("type") == "listening",
              "%s: a restart continues the records" % package)
    removed = prefix.run(cli, "service", "remove")
    check(removed.returncode == 0 and not prefix.query(SERVICE_KEY) and not prefix.query(EVENT_SOURCE_KEY),
          "%s: the service is removed with its event source (%s)" % (package, removed.stderr.strip()))
    for action in ("remove", "start", "stop"):
        gone = prefix.run(cli, "service", action)
        check(gone.returncode == 1 and gone.stderr.strip() == "the service ZantheSpeedTest is not installed",
              "%s: service %s without a service says so (%r)" % (package, action, gone.stderr.strip()))

    reported = events(events_path)
    started = [kind for kind, text in reported if text.startswith("started: listening on port ")]
    check(len(started) >= 2 and set(started) == {INFORMATION}, "%s: each start is an information event (%s)"
          % (package, reported))
    check(sum(1 for kind, text in reported if kind == INFORMATION and text == "stopped") >= 2,
          "%s: each stop is an information event" % package)
    check(any(kind == ERROR and "cannot listen on port %d" % busy in text for kind, text in reported),
          "%s: the failed start is an error event" % package)


def installer_service(prefix, package, installer, location, linux_cli):
    """The installer's own service option, and an upgrade over the running service."""
    # On loopback, at a port the system chooses: the default port of this machine may be taken. The
    # option is typed as in a command prompt (wine would quote a word with spaces whole).
    batch = os.path.join(prefix.top, "install-service.bat")
    with open(batch, "w") as script:
        script.write('@"Z:%s" /S /SERVICE="0 --bind 127.0.0.1"\r\n@exit /b %%errorlevel%%\r\n'
                     % installer.replace("/", "\\"))
    result = prefix.run("cmd", "/c", "Z:" + batch.replace("/", "\\"))
    check(result.returncode == 0, "%s: the installer's service option installs and starts it (%d)"
          % (package, result.returncode))
    image = prefix.query(SERVICE_KEY, "ImagePath")
    check(image == '"%s\\%s" service run %s 0 --bind 127.0.0.1' % (location, CLI, LIMITS),
          "%s: ... with the options given (%r)" % (package, image))
    before = len([r for r in records(prefix) if r.get("type") == "listening"])
    result = prefix.run(installer, "/S")
    check(result.returncode == 0 and prefix.query(SERVICE_KEY), "%s: an upgrade keeps the service (%d)"
          % (package, result.returncode))
    runs = [r for r in records(prefix) if r.get("type") in ("listening", "summary")]
    check(len([r for r in runs if r["type"] == "listening"]) == before + 1 and runs[-1]["type"] == "listening"
          and runs[-2]["type"] == "summary",
          "%s: ... stopping it and starting it again from the new files" % package)


def uninstalls(prefix, package, location):
    folder = prefix.unix(location)
    result = prefix.run(location + "\\Uninstall.exe", "/S")
    # The uninstaller runs from a copy of itself and returns at once; its end is the folder's.
    gone = wait_until(lambda: not os.path.exists(folder), 120)
    check(result.returncode == 0 and gone, "%s: the uninstaller runs silently and removes the folder" % package)
    prefix.end()
    ours = []
    for top, folders, files in os.walk(os.path.join(prefix.path, "drive_c")):
        for name in folders + files:
            if "zanthe" in name.lower():
                ours.append(os.path.join(top, name)[len(prefix.path):])
    check(not ours, "%s: no file of ours is left (%s)" % (package, ours[:5]))
    keys = []
    for hive in ("system.reg", "user.reg", "userdef.reg"):
        for line in open(os.path.join(prefix.path, hive), "rb").read().decode("utf-8", "replace").splitlines():
            if "zanthe" in line.lower():
                keys.append("%s: %s" % (hive, line[:120]))
    check(not keys, "%s: no registry key or value of ours is left (%s)" % (package, keys[:5]))


def test_build(package, runner, driver, options):
    installer = os.path.join(options.packages, "ZantheSpeedTest-%s-%s-setup.exe" % (options.version, package))
    archive = os.path.join(options.packages, "ZantheSpeedTest-%s-%s.zip" % (options.version, package))
    check(os.path.isfile(installer), "the installer is %s" % os.path.basename(installer))
    if not os.path.isfile(installer):
        return
    top = tempfile.mkdtemp(prefix="zanthe-installer-")
    prefix = Prefix(runner, top)
    try:
        with zipfile.ZipFile(archive) as zipped:
            zipped.extractall(os.path.join(top, "zip"))
        zip_folder = os.path.join(top, "zip", "ZantheSpeedTest-%s-%s" % (options.version, package))
        older = older_installer(zip_folder, package, top)
        booted = prefix.run("wineboot", "-i", timeout=600)
        check(booted.returncode == 0, "%s: a fresh prefix (%d)" % (package, booted.returncode))
        prefix.restart()
        if not older:
            return
        location = installs_and_upgrades(prefix, package, installer, older, zip_folder, options.version)
        if location is None:
            return
        dialog_streams(prefix, package, driver, location, options.linux_cli)
        service_runs(prefix, package, location, options.linux_cli)
        installer_service(prefix, package, installer, location, options.linux_cli)
        uninstalls(prefix, package, location)
    finally:
        prefix.end()
        shutil.rmtree(top, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packages", required=True, help="the folder cpack wrote the packages to")
    parser.add_argument("--version", required=True)
    parser.add_argument("--linux-cli", required=True, help="the Linux build's zanthe-speedtest-cli")
    parser.add_argument("--wine", required=True, help="runs an x86_64 Windows program (scripts/wine-run.sh)")
    parser.add_argument("--driver64", required=True, help="the win64 build's win32_dialog_driver.exe")
    parser.add_argument("--wine32", help="runs an i686 Windows program (scripts/wine32-run.sh)")
    parser.add_argument("--driver32", help="the win32 build's win32_dialog_driver.exe")
    options = parser.parse_args()
    builds = [("win64", options.wine, options.driver64)]
    if options.wine32:
        builds.append(("win32", options.wine32, options.driver32))
    for package, runner, driver in builds:
        test_build(package, os.path.abspath(runner), os.path.abspath(driver), options)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
