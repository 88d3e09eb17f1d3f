#!/usr/bin/env python3
"""The packages as users get them, from `cpack --preset release` (build/packages/):

- the Debian packages, zanthe-speedtest-cli (the CLI and its system service, no Qt) and
  zanthe-speedtest (the Qt dialog program): their names and control fields, their layouts unpacked
  with dpkg -x (no file in both), lintian; the service's unit as systemd-analyze judges it, its
  settings a conffile; the CLI's package installed alone with dpkg -i, its CLI started the way the
  unit starts it (its user, environment, options, read-only /usr) and checked for where it writes;
  the dialog's package installed after it; the installed CLI run by a throwaway unprivileged user
  over loopback, whose speed logs land in that user's state folder; both removed again, leaving
  nothing behind;
- the Windows zips: their contents, the version in each program's version resource and manifest,
  the processor each was built for, the component beside the programs being the one they carry; the x86_64 CLI unpacked into a folder with a space in its name
  and run under wine64 over loopback (the i686 one too, under 32-bit wine, with --wine32).

Needs root (dpkg -i, useradd). The package, the user and every server started here are removed
or stopped whatever way the test ends."""

import argparse
import glob
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import urllib.request
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "speedtest"))
from cli_support import Checks, LOG_LINE, Running, outlasting_seconds, start_server  # noqa: E402

CLI_PACKAGE = "zanthe-speedtest-cli"
DIALOG_PACKAGE = "zanthe-speedtest"
PRIVATE = "usr/lib/zanthe-speedtest"
UNIT_NAME = "zanthe-speedtest-listen.service"
UNIT = "usr/lib/systemd/system/" + UNIT_NAME
DEFAULTS = "etc/default/zanthe-speedtest-listen"
# The most that `systemd-analyze security` may rate the service's exposure (0 safest, 10 unsafe).
MOST_EXPOSURE = 2.0
LOGS = ("SpeedTestServer.Log", "SpeedTestClient.Log")
check = Checks()

# What each package holds, as dpkg -x unpacks it: a link's target, or a file's mode.
LAYOUTS = {
    CLI_PACKAGE: {
        "usr/bin/zanthe-speedtest-cli": "../lib/zanthe-speedtest/zanthe-speedtest-cli",
        PRIVATE + "/zanthe-speedtest-cli": 0o755,
        PRIVATE + "/TernSocket.so": 0o644,
        "usr/share/man/man1/zanthe-speedtest-cli.1.gz": 0o644,
        "usr/share/doc/zanthe-speedtest-cli/copyright": 0o644,
        "usr/share/doc/zanthe-speedtest-cli/changelog.gz": 0o644,
        UNIT: 0o644,
        DEFAULTS: 0o644,
    },
    DIALOG_PACKAGE: {
        "usr/bin/zanthe-speedtest": "../lib/zanthe-speedtest/zanthe-speedtest",
        PRIVATE + "/zanthe-speedtest": 0o755,
        "usr/share/applications/zanthe-speedtest.desktop": 0o644,
        "usr/share/icons/hicolor/48x48/apps/zanthe-speedtest.png": 0o644,
        "usr/share/man/man1/zanthe-speedtest.1.gz": 0o644,
        "usr/share/doc/zanthe-speedtest/copyright": 0o644,
        "usr/share/doc/zanthe-speedtest/changelog.gz": 0o644,
    },
}


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **options)


def deb_path(folder, package, version):
    return os.path.join(folder, "%s_%s_amd64.deb" % (package, version))


def deb_layout(deb, package, version):
    """What the package holds, as dpkg -x unpacks it."""
    expected = LAYOUTS[package]
    with tempfile.TemporaryDirectory(prefix="zanthe-deb-") as root:
        check(run("dpkg", "-x", deb, root).returncode == 0, "dpkg -x unpacks %s" % package)
        found = set()
        for folder, _, files in os.walk(root):
            for name in files:
                found.add(os.path.relpath(os.path.join(folder, name), root))
        check(found == set(expected), "%s holds exactly the expected files (extra %s, missing %s)"
              % (package, sorted(found - set(expected)), sorted(set(expected) - found)))
        for path, want in expected.items():
            full = os.path.join(root, path)
            if isinstance(want, str):
                check(os.path.islink(full) and os.readlink(full) == want, "%s links to %s" % (path, want))
            elif os.path.lexists(full):
                mode = stat.S_IMODE(os.lstat(full).st_mode)
                check(stat.S_ISREG(os.lstat(full).st_mode) and mode == want,
                      "%s is a file with mode %o (%o)" % (path, want, mode))
        if package == CLI_PACKAGE:
            result = run(os.path.join(root, "usr/bin/zanthe-speedtest-cli"), "--version")
            check(result.returncode == 0 and result.stdout.strip() == "zanthe-speedtest-cli " + version,
                  "the unpacked CLI, started through its link, says its version: %r %r"
                  % (result.stdout, result.stderr))
            unit_exposure(os.path.join(root, UNIT))
        with open(os.path.join(root, "usr/share/doc/%s/copyright" % package)) as copyright_file:
            copyright_text = copyright_file.read()
        check("License: Expat" in copyright_text and "Permission is hereby granted" in copyright_text,
              "%s: the copyright file carries the MIT licence" % package)
        for page in glob.glob(os.path.join(root, "usr/share/man/man1/*.1.gz")):
            shown = run("man", "--warnings", "-l", page, env=dict(os.environ, MANWIDTH="80"))
            check(shown.returncode == 0 and "SYNOPSIS" in shown.stdout and shown.stderr.strip() == "",
                  "man shows %s without complaint %r" % (os.path.basename(page), shown.stderr[:200]))
    return found


def unit_exposure(unit):
    """systemd's own rating of the sandbox the unit sets up, read from the packaged file."""
    result = run("systemd-analyze", "security", "--offline=true", "--no-pager", unit)
    match = re.search(r"Overall exposure level for %s: (\d+(?:\.\d+)?) (\S+)" % re.escape(UNIT_NAME),
                      result.stdout)
    print("systemd-analyze security --offline=true: %s" % (match.group(0) if match else result.stdout[-500:]),
          flush=True)
    check(match is not None and float(match.group(1)) < MOST_EXPOSURE,
          "the service's exposure level is below %.1f (%s) %r"
          % (MOST_EXPOSURE, match.group(1) if match else None, result.stderr[-300:]))


def control_fields(deb, package, version):
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Section"):
        fields[name] = run("dpkg-deb", "-f", deb, name).stdout.strip()
    check(fields["Package"] == package and fields["Version"] == version and fields["Architecture"] == "amd64",
          "control: %s %s %s" % (fields["Package"], fields["Version"], fields["Architecture"]))
    depends = [entry.strip() for entry in fields["Depends"].split(",")]
    names = [entry.split()[0] for entry in depends if entry]
    check(all(library in names for library in ("libc6", "libstdc++6")),
          "%s: dependencies come from the shared libraries: %s" % (package, fields["Depends"]))
    if package == CLI_PACKAGE:
        # A server has no desktop: nothing of Qt, nor the dialog's package.
        check(not any("qt" in name for name in names) and DIALOG_PACKAGE not in names,
              "%s depends on no Qt library: %s" % (package, fields["Depends"]))
    else:
        check("libqt6widgets6" in names and "%s (= %s)" % (CLI_PACKAGE, version) in depends,
              "%s depends on Qt and on the CLI's package of its version: %s" % (package, fields["Depends"]))
    check(re.fullmatch(r".+ <[^@ ]+@[^@ ]+>", fields["Maintainer"]) is not None,
          "a maintainer with an address: %s" % fields["Maintainer"])


def conffiles(deb):
    with tempfile.TemporaryDirectory(prefix="zanthe-control-") as control:
        run("dpkg-deb", "--control", deb, control)
        path = os.path.join(control, "conffiles")
        return open(path).read().split() if os.path.exists(path) else []


def lintian(deb):
    result = run("lintian", "--fail-on", "error", deb)
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    print("lintian %s:\n  " % os.path.basename(deb) + "\n  ".join(tags or ["(no tags)"]), flush=True)
    check(result.returncode == 0 and not any(tag.startswith("E: ") for tag in tags),
          "lintian finds no error in %s" % os.path.basename(deb))


class ThrowawayUser:
    """An unprivileged user with a home folder, deleted with everything it left on exit."""

    def __init__(self):
        self.name = "zanthe-pkg-%d" % os.getpid()
        subprocess.run(["useradd", "--create-home", "--shell", "/bin/sh", self.name], check=True)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid, self.home = entry.pw_uid, entry.pw_gid, entry.pw_dir

    def command(self, *arguments):
        # setpriv replaces itself with the program, so signals reach the program itself; the
        # environment is the user's own (HOME, PATH), with no XDG_STATE_HOME.
        return ["setpriv", "--reuid", str(self.uid), "--regid", str(self.gid), "--init-groups",
                "--reset-env", "zanthe-speedtest-cli"] + list(arguments)

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        subprocess.run(["pkill", "-KILL", "-u", self.name], capture_output=True)
        subprocess.run(["userdel", "--remove", self.name], capture_output=True)


def installed(package):
    return run("dpkg-query", "-W", "-f=${Status}", package).stdout.startswith("install ok")


def installed_for_a_user(debs, version):
    for package in (DIALOG_PACKAGE, CLI_PACKAGE):
        if installed(package):
            check(False, "%s is already installed on this machine: remove it first (dpkg -r %s)" % (package, package))
            return
    try:
        result = run("dpkg", "-i", debs[CLI_PACKAGE])
        check(result.returncode == 0, "dpkg -i installs %s alone %r" % (CLI_PACKAGE, result.stderr[-500:]))
        if result.returncode != 0:
            return
        service_installed()
        result = run("dpkg", "-i", debs[DIALOG_PACKAGE])
        check(result.returncode == 0, "dpkg -i then installs %s %r" % (DIALOG_PACKAGE, result.stderr[-500:]))
        if result.returncode == 0:
            check(os.path.realpath("/usr/bin/zanthe-speedtest") == "/" + PRIVATE + "/zanthe-speedtest",
                  "/usr/bin/zanthe-speedtest leads to the real program in /%s" % PRIVATE)
        with ThrowawayUser() as user:
            speed_test_as(user, version)
    finally:
        for package in (DIALOG_PACKAGE, CLI_PACKAGE):
            result = run("dpkg", "--purge", package)
            check(result.returncode == 0, "dpkg --purge removes %s %r" % (package, result.stderr[-500:]))
        for path in (PRIVATE, UNIT, DEFAULTS):
            check(not os.path.lexists("/" + path), "nothing is left in /%s" % path)


def service_installed():
    """The installed CLI package alone: no Qt in what its programs load, the service's unit as
    systemd verifies it, installed and not enabled, its settings a conffile, and the CLI started as
    the unit starts it."""
    for path in (PRIVATE + "/zanthe-speedtest-cli", PRIVATE + "/TernSocket.so"):
        libraries = run("ldd", "/" + path).stdout
        check("libQt" not in libraries and "not found" not in libraries,
              "/%s loads no Qt library and finds every library it needs" % path)
    result = run("systemd-analyze", "verify", "/" + UNIT)
    # verify loads the targets the unit is wanted by, and with them every other package's units
    # they want: their complaints (irtt's unit runs as nobody) are not this unit's.
    ours = [line for line in result.stderr.splitlines() if UNIT_NAME in line]
    others = [line for line in result.stderr.splitlines() if line.strip() and UNIT_NAME not in line]
    check(result.returncode == 0 and not ours,
          "systemd-analyze verify accepts the installed unit %r (other units' complaints left aside: %r)"
          % ((result.stdout + "\n".join(ours))[-500:], others[:3]))
    check(not glob.glob("/etc/systemd/system/*.wants/" + UNIT_NAME), "the service is installed, not enabled")
    listed = run("dpkg-query", "-W", "-f=${Conffiles}", CLI_PACKAGE).stdout.split()
    check("/" + DEFAULTS in listed, "dpkg keeps /%s as a conffile (%s)" % (DEFAULTS, listed))
    with ThrowawayUser() as user:
        started_as_the_unit_starts_it(user)


def unit_settings(path):
    """The [Service] section's settings, each name with the list of its values in order."""
    settings = {}
    section = None
    with open(path) as unit:
        for line in unit:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Service]" and "=" in line and not line.startswith("#"):
                name, value = line.split("=", 1)
                settings.setdefault(name, []).append(value)
    return settings


def environment_file(path):
    """KEY=VALUE lines as systemd reads them (quotes removed, comments skipped)."""
    values = {}
    with open(path) as settings:
        for line in settings:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                name, value = line.split("=", 1)
                values[name] = " ".join(shlex.split(value))
    return values


def system_call_groups():
    """systemd's named sets of system calls, each with its members (names and further sets)."""
    groups = {}
    current = None
    for line in run("systemd-analyze", "syscall-filter", "--no-pager").stdout.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.split()[0], [])
        elif current is not None and line.strip() and not line.strip().startswith("#"):
            current.append(line.strip())
    return groups


def system_call_names(words, groups):
    names = set()
    for word in words:
        names |= system_call_names(groups.get(word, []), groups) if word.startswith("@") else {word}
    return names


def system_calls_pass_the_filter(settings, trace):
    """The calls strace saw against the unit's filter: its allow lists, less its ~deny lists."""
    groups = system_call_groups()
    allowed, denied = set(), set()
    for line in settings.get("SystemCallFilter", []):
        if line.startswith("~"):
            denied |= system_call_names(line[1:].split(), groups)
        else:
            allowed |= system_call_names(line.split(), groups)
    used = set()
    if os.path.exists(trace):
        for line in open(trace):
            match = re.match(r"^\d+ +([a-z0-9_]+)\(", line)
            if match:
                used.add(match.group(1))
    refused = sorted((used - allowed) | (used & denied))
    check(len(used) > 20 and allowed and not refused,
          "the %d system calls of the service's server all pass its filter (refused: %s)" % (len(used), refused))


def started_as_the_unit_starts_it(user):
    """The installed CLI as the service runs it, as far as this machine can without systemd: its
    command and environment from the installed unit and settings, with its state and cache folders
    in a scratch folder in place of /var/lib and /var/cache, as an unprivileged user without
    capabilities or new privileges, with /usr read-only. Its listening port is made 0 and bound to
    loopback for the test. The speed log must land in the state folder, the JSON lines on stdout,
    and every system call it makes (traced by strace) must pass the unit's SystemCallFilter=, which
    would otherwise fail them."""
    settings = unit_settings("/" + UNIT)
    scratch = tempfile.mkdtemp(prefix="zanthe-service-")
    try:
        os.chmod(scratch, 0o755)
        folders = {"%S": os.path.join(scratch, "lib"), "%C": os.path.join(scratch, "cache")}
        for key, name in (("%S", "StateDirectory"), ("%C", "CacheDirectory")):
            folder = os.path.join(folders[key], settings[name][0])
            os.makedirs(folder, mode=0o700)
            os.chown(folder, user.uid, user.gid)

        def expand(text):
            for key, folder in folders.items():
                text = text.replace(key, folder)
            return text

        environment = {"PATH": "/usr/bin:/bin"}
        for line in settings.get("Environment", []):
            for assignment in shlex.split(line):
                name, value = assignment.split("=", 1)
                environment[name] = expand(value)
        environment.update(environment_file("/" + DEFAULTS))
        # $NAME becomes the variable's words, as systemd splits it.
        words = []
        for word in settings["ExecStart"][0].split():
            words.extend(environment.get(word[1:], "").split() if word.startswith("$") else [word])
        check(words[:2] == ["/usr/bin/zanthe-speedtest-cli", "listen"] and "--json" in words,
              "the service runs `zanthe-speedtest-cli listen` with --json: %s" % words)
        port = environment.get("ZANTHE_LISTEN_PORT")
        if port in words:
            words[words.index(port)] = "0"
        words += ["--bind", "127.0.0.1", "--seconds", "60"]
        state = os.path.join(folders["%S"], settings["StateDirectory"][0])
        check(expand(settings["WorkingDirectory"][0]) == state, "the service works in its state folder")
        trace = os.path.join(scratch, "trace")
        os.mkdir(trace)
        os.chown(trace, user.uid, user.gid)
        # A private mount namespace whose /usr is read-only, as ProtectSystem= makes it.
        command = ["unshare", "--mount", "sh", "-c",
                   'mount --bind /usr /usr && mount -o remount,bind,ro /usr && exec "$@"', "sh",
                   "setpriv", "--reuid", str(user.uid), "--regid", str(user.gid), "--clear-groups",
                   "--no-new-privs", "--bounding-set", "-all", "--inh-caps", "-all",
                   "env", "-i"] + ["%s=%s" % item for item in sorted(environment.items())] + \
                  ["strace", "-f", "-qq", "-o", os.path.join(trace, "calls")] + words
        os.umask(0o077)
        try:
            server = Running(command, cwd=state)
        finally:
            os.umask(0o022)
        try:
            def listening(line):
                return line.startswith("{") and json.loads(line).get("type") == "listening"
            check(server.wait_for_line(listening, 60), "the service's server listens, in JSON lines %r %r"
                  % (server.snapshot()[:3], server.stderr[:300]))
            lines = server.snapshot()
            port = next((json.loads(line)["port"] for line in lines if listening(line)), None)
            record = next((json.loads(line) for line in lines if listening(line)), {})
            limits = {name: record.get(name) for name in ("client_seconds", "start_seconds", "max_clients", "max_per_address")}
            check(all(isinstance(value, int) and value > 0 for value in limits.values()),
                  "the service's server runs with the limits of a server strangers may reach: %s" % limits)
            memory = settings.get("MemoryMax", [""])[-1]
            check(re.fullmatch(r"\d+M", memory) is not None and isinstance(limits["max_clients"], int)
                  and limits["max_clients"] * 4 + 32 <= int(memory[:-1]),
                  "MemoryMax= (%s) holds its clients' largest send buffers (4 MiB each) and the program" % memory)
            if port is not None:
                client = Running(user.command("test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", "2"), cwd=user.home)
                check(client.finish(60) == 0 and client.labels(), "a client tests against the service's server")
            # As systemctl stop does: SIGTERM to the program itself, not to strace, which would
            # only let go of it.
            traced = open("/proc/%d/task/%d/children" % ((server.process.pid,) * 2)).read().split()
            if traced:
                os.kill(int(traced[0]), signal.SIGTERM)
            check(server.finish(30) == 0, "the service's server stops on SIGTERM with exit code 0 %r"
                  % server.stderr[-300:])
        finally:
            server.stop()
        system_calls_pass_the_filter(settings, os.path.join(trace, "calls"))
        lines = server.snapshot()
        check(lines and all(line.startswith("{") and json.loads(line) for line in lines),
              "every line the service writes for the journal is a JSON object (%d lines)" % len(lines))
        log = os.path.join(state, "SpeedTestServer.Log")
        written = open(log, "rb").read().decode("ascii", "replace").splitlines(keepends=True) \
            if os.path.exists(log) else []
        check(written and all(LOG_LINE.match(line) for line in written) and os.stat(log).st_uid == user.uid
              and stat.S_IMODE(os.stat(log).st_mode) & 0o077 == 0,
              "the service's speed log is in its state folder, private to its user (%d lines)" % len(written))
        cache = os.path.join(folders["%C"], settings["CacheDirectory"][0])
        check(os.listdir(cache) == [], "the service loads the packaged component, unpacking nothing to its cache")
        check(not glob.glob("/%s/*.Log" % PRIVATE), "no log in /%s" % PRIVATE)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


class UserProgram:
    """The installed CLI as `user` runs it from PATH, for cli_support's helpers."""

    def __init__(self, user):
        self.user = user

    def command(self, *arguments):
        return self.user.command(*arguments)


def speed_test_as(user, version):
    program = UserProgram(user)
    result = run(*program.command("--version"), cwd=user.home)
    check(result.stdout.strip() == "zanthe-speedtest-cli " + version,
          "the user finds zanthe-speedtest-cli on PATH: %r %r" % (result.stdout, result.stderr))
    server, port = start_server(program, seconds=60, cwd=user.home)
    try:
        client = Running(program.command("test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", "3"), cwd=user.home)
        client_code = client.finish(60)
        check(client_code == 0 and client.labels(), "the installed CLI tests over loopback as %s (%r, %r)"
              % (user.name, client_code, client.stderr))
        server.signal(signal.SIGTERM)
        check(server.finish(30) == 0, "the installed server stops on SIGTERM with exit code 0")
    finally:
        server.stop()
    state = os.path.join(user.home, ".local", "state", "zanthe-speedtest")
    check(os.path.isdir(state) and stat.S_IMODE(os.stat(state).st_mode) == 0o700
          and os.stat(state).st_uid == user.uid,
          "the logs' folder ~/.local/state/zanthe-speedtest/ was made, private to the user")
    for name in LOGS:
        path = os.path.join(state, name)
        lines = open(path, "rb").read().decode("ascii", "replace").splitlines(keepends=True) \
            if os.path.exists(path) else []
        check(lines and all(LOG_LINE.match(line) for line in lines) and os.stat(path).st_uid == user.uid,
              "%s is in the user's state folder with %d speed lines" % (name, len(lines)))
    check(not glob.glob("/%s/*.Log" % PRIVATE), "no log in /%s" % PRIVATE)


def pe_machine(data):
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, offset + 4)[0] if data[offset:offset + 4] == b"PE\0\0" else None


def fixed_file_version(data):
    """The file version of the VS_FIXEDFILEINFO in the version resource, as "a.b.c.d"."""
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    most, least = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def zip_contents(path, package, version):
    top = "ZantheSpeedTest-%s-%s/" % (version, package)
    programs = ("ZantheSpeedTest.exe", "zanthe-speedtest-cli.exe")
    machine, architecture = {"win32": (0x14C, "x86"), "win64": (0x8664, "amd64")}[package]
    with zipfile.ZipFile(path) as archive:
        names = {name for name in archive.namelist() if not name.endswith("/")}
        expected = {top + name for name in programs + ("TernSocket.dll", "README.txt", "LICENSE.txt")}
        check(names == expected, "%s holds exactly %s" % (os.path.basename(path), sorted(expected)))
        if names != expected:
            return
        component = archive.read(top + "TernSocket.dll")
        check(pe_machine(component) == machine, "%s TernSocket.dll is built for %s" % (package, architecture))
        for name in programs:
            data = archive.read(top + name)
            # A resource lies in the program's file as it is, so the component it carries is there
            # byte for byte.
            check(component in data, "%s %s carries the zip's TernSocket.dll" % (package, name))
            check(pe_machine(data) == machine, "%s %s is built for %s" % (package, name, architecture))
            check(fixed_file_version(data) == version + ".0", "%s %s: version resource %s (%s)"
                  % (package, name, version, fixed_file_version(data)))
            check("ProductVersion\0".encode("utf-16-le") in data and
                  ("%s\0" % version).encode("utf-16-le") in data, "%s %s: version texts" % (package, name))
        manifest = re.search(rb'<assemblyIdentity type="win32" name="Zanthe.SpeedTest" version="([^"]*)"\s*'
                             rb'processorArchitecture="([^"]*)"', archive.read(top + "ZantheSpeedTest.exe"))
        check(manifest is not None and manifest.group(1) == (version + ".0").encode()
              and manifest.group(2) == architecture.encode(),
              "%s manifest: version %s.0 for %s (%r)" % (package, version, architecture,
                                                         manifest.groups() if manifest else None))
        readme = archive.read(top + "README.txt")
        text = readme.decode("utf-8-sig", "replace")
        check(readme.startswith(b"\xef\xbb\xbf") and b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b"")
              and "监听" in text and "Listen" in text and version in text,
              "%s README.txt: UTF-8 with BOM, CR LF, Chinese and English" % package)
        check(b"MIT License" in archive.read(top + "LICENSE.txt"), "%s LICENSE.txt is the MIT licence" % package)


def zip_cli_runs(path, package, version, runner):
    """The zip unpacked into a folder with a space in its name, its CLI run under wine: the version,
    and a loopback test between two runs of it, each using the zip's component and writing its log
    beside itself."""
    scratch = tempfile.mkdtemp(prefix="zanthe-zip-")
    try:
        with zipfile.ZipFile(path) as archive:
            archive.extractall(os.path.join(scratch, "Zanthe Speed Test"))
            zipped_component = archive.read("ZantheSpeedTest-%s-%s/TernSocket.dll" % (version, package))
        folder = os.path.join(scratch, "Zanthe Speed Test", "ZantheSpeedTest-%s-%s" % (version, package))
        cli = os.path.join(folder, "zanthe-speedtest-cli.exe")
        result = run(runner, cli, "--version")
        check(result.stdout.strip() == "zanthe-speedtest-cli " + version,
              "%s: the unpacked CLI under wine says its version: %r" % (package, result.stdout))

        class Unpacked:
            @staticmethod
            def command(*arguments):
                return [runner, cli] + list(arguments)

        # Under wine the programs get no signals: both stop after their --seconds, the server's long
        # enough to outlast a client that starts late (its first start in a new folder).
        server_seconds = outlasting_seconds(3, True)
        server, port = start_server(Unpacked, seconds=server_seconds, cwd=scratch, extra=["--metrics", "127.0.0.1:0"])
        try:
            client = Running(Unpacked.command("test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", "3"), cwd=scratch)
            # The release build's own metrics endpoint (its network code is Windows' own): its health
            # path answers while the client streams.
            server.wait_for_line(lambda line: line.startswith("serving metrics at "), 30)
            shown = next((line.split()[-1] for line in server.snapshot() if line.startswith("serving metrics at ")), "")
            health = None
            try:
                with urllib.request.urlopen(shown[:-len("/metrics")] + "/healthz", timeout=30) as answer:
                    health = (answer.status, answer.read())
            except (OSError, ValueError) as error:
                health = error
            check(health == (200, b"ok\n"), "%s: the unpacked server's /healthz answers ok (%r)" % (package, health))
            code = client.finish(120)
            check(code == 0 and client.labels(), "%s: the unpacked CLI tests over loopback (%r)" % (package, code))
            check(server.process.poll() is None, "%s: the unpacked server still serves when the client has ended"
                  % package)
            check(server.finish(server_seconds + 60) == 0, "%s: the unpacked server ends after its --seconds" % package)
        finally:
            server.stop()
        with open(os.path.join(folder, "TernSocket.dll"), "rb") as component:
            check(component.read() == zipped_component,
                  "%s: the zip's TernSocket.dll beside the CLI was used as it is" % package)
        for name in LOGS:
            log = os.path.join(folder, name)
            lines = open(log, "rb").read().decode("ascii", "replace").splitlines(keepends=True) \
                if os.path.exists(log) else []
            check(lines and all(LOG_LINE.match(line) for line in lines),
                  "%s: %s beside the program with %d speed lines" % (package, name, len(lines)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packages", required=True, help="the folder cpack wrote the packages to")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--wine", required=True, help="runs an x86_64 Windows program (scripts/wine-run.sh)")
    parser.add_argument("--wine32", help="runs an i686 Windows program (scripts/wine32-run.sh)")
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("package_test.py needs root (dpkg -i, useradd)", file=sys.stderr)
        return 2

    version = options.version
    runners = {"win64": os.path.abspath(options.wine),
               "win32": os.path.abspath(options.wine32) if options.wine32 else None}
    debs = {package: deb_path(options.packages, package, version) for package in (CLI_PACKAGE, DIALOG_PACKAGE)}
    contents = {}
    for package, deb in debs.items():
        check(os.path.isfile(deb), "the Debian package is %s" % os.path.basename(deb))
        if os.path.isfile(deb):
            control_fields(deb, package, version)
            contents[package] = deb_layout(deb, package, version)
            lintian(deb)
    if len(contents) == len(debs):
        shared = contents[CLI_PACKAGE] & contents[DIALOG_PACKAGE]
        check(not shared, "no file is in both packages %s" % sorted(shared))
        check(conffiles(debs[CLI_PACKAGE]) == ["/" + DEFAULTS], "the service's settings are the CLI package's conffile")
        installed_for_a_user(debs, version)

    for package, runner in runners.items():
        path = os.path.join(options.packages, "ZantheSpeedTest-%s-%s.zip" % (version, package))
        check(os.path.isfile(path), "the Windows zip is %s" % os.path.basename(path))
        if os.path.isfile(path):
            zip_contents(path, package, version)
            if runner:
                zip_cli_runs(path, package, version, runner)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
