#!/usr/bin/env python3
"""The packages as users get them, from `cpack --preset release` (build/packages/):

- the Debian package: its name and control fields, its layout unpacked with dpkg -x, lintian;
  installed with dpkg -i, the installed CLI run by a throwaway unprivileged user over loopback,
  whose speed logs land in that user's state folder; removed again, leaving nothing behind;
- the Windows zips: their contents, the version in each program's version resource and manifest,
  the processor each was built for, the component beside the programs being the one they carry; the x86_64 CLI unpacked into a folder with a space in its name
  and run under wine64 over loopback (the i686 one too, under 32-bit wine, with --wine32).

Needs root (dpkg -i, useradd). The package, the user and every server started here are removed
or stopped whatever way the test ends."""

import argparse
import glob
import os
import pwd
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "speedtest"))
from cli_support import Checks, LOG_LINE, Running, start_server  # noqa: E402

PACKAGE = "zanthe-speedtest"
PRIVATE = "usr/lib/zanthe-speedtest"
LOGS = ("SpeedTestServer.Log", "SpeedTestClient.Log")
check = Checks()


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **options)


def deb_layout(deb, version):
    """What the package holds, as dpkg -x unpacks it."""
    expected = {
        "usr/bin/zanthe-speedtest": "../lib/zanthe-speedtest/zanthe-speedtest",
        "usr/bin/zanthe-speedtest-cli": "../lib/zanthe-speedtest/zanthe-speedtest-cli",
        PRIVATE + "/zanthe-speedtest": 0o755,
        PRIVATE + "/zanthe-speedtest-cli": 0o755,
        PRIVATE + "/TernSocket.so": 0o644,
        "usr/share/applications/zanthe-speedtest.desktop": 0o644,
        "usr/share/icons/hicolor/48x48/apps/zanthe-speedtest.png": 0o644,
        "usr/share/man/man1/zanthe-speedtest.1.gz": 0o644,
        "usr/share/man/man1/zanthe-speedtest-cli.1.gz": 0o644,
        "usr/share/doc/zanthe-speedtest/copyright": 0o644,
        "usr/share/doc/zanthe-speedtest/changelog.gz": 0o644,
    }
    with tempfile.TemporaryDirectory(prefix="zanthe-deb-") as root:
        check(run("dpkg", "-x", deb, root).returncode == 0, "dpkg -x unpacks the package")
        found = set()
        for folder, _, files in os.walk(root):
            for name in files:
                found.add(os.path.relpath(os.path.join(folder, name), root))
        check(found == set(expected), "the package holds exactly the expected files (extra %s, missing %s)"
              % (sorted(found - set(expected)), sorted(set(expected) - found)))
        for path, want in expected.items():
            full = os.path.join(root, path)
            if isinstance(want, str):
                check(os.path.islink(full) and os.readlink(full) == want, "%s links to %s" % (path, want))
            elif os.path.lexists(full):
                mode = stat.S_IMODE(os.lstat(full).st_mode)
                check(stat.S_ISREG(os.lstat(full).st_mode) and mode == want,
                      "%s is a file with mode %o (%o)" % (path, want, mode))
        result = run(os.path.join(root, "usr/bin/zanthe-speedtest-cli"), "--version")
        check(result.returncode == 0 and result.stdout.strip() == "zanthe-speedtest-cli " + version,
              "the unpacked CLI, started through its link, says its version: %r %r" % (result.stdout, result.stderr))
        with open(os.path.join(root, "usr/share/doc/zanthe-speedtest/copyright")) as copyright_file:
            copyright_text = copyright_file.read()
        check("License: Expat" in copyright_text and "Permission is hereby granted" in copyright_text,
              "the copyright file carries the MIT licence")
        for page in ("zanthe-speedtest", "zanthe-speedtest-cli"):
            shown = run("man", "--warnings", "-l", os.path.join(root, "usr/share/man/man1/%s.1.gz" % page),
                        env=dict(os.environ, MANWIDTH="80"))
            check(shown.returncode == 0 and "SYNOPSIS" in shown.stdout and shown.stderr.strip() == "",
                  "man shows %s(1) without complaint %r" % (page, shown.stderr[:200]))


def control_fields(deb, version):
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Section"):
        fields[name] = run("dpkg-deb", "-f", deb, name).stdout.strip()
    check(fields["Package"] == PACKAGE and fields["Version"] == version and fields["Architecture"] == "amd64",
          "control: %s %s %s" % (fields["Package"], fields["Version"], fields["Architecture"]))
    depends = fields["Depends"]
    check(all(library in depends for library in ("libc6", "libstdc++6", "libqt6widgets6")),
          "dependencies come from the shared libraries: %s" % depends)
    check(re.fullmatch(r".+ <[^@ ]+@[^@ ]+>", fields["Maintainer"]) is not None,
          "a maintainer with an address: %s" % fields["Maintainer"])


def lintian(deb):
    result = run("lintian", "--fail-on", "error", deb)
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    print("lintian:\n  " + "\n  ".join(tags or ["(no tags)"]), flush=True)
    check(result.returncode == 0 and not any(tag.startswith("E: ") for tag in tags), "lintian finds no error")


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


def installed_for_a_user(deb, version):
    if run("dpkg-query", "-W", "-f=${Status}", PACKAGE).stdout.startswith("install ok"):
        check(False, "%s is already installed on this machine: remove it first (dpkg -r %s)" % (PACKAGE, PACKAGE))
        return
    try:
        result = run("dpkg", "-i", deb)
        check(result.returncode == 0, "dpkg -i installs the package %r" % result.stderr[-500:])
        if result.returncode != 0:
            return
        check(os.path.realpath("/usr/bin/zanthe-speedtest") == "/" + PRIVATE + "/zanthe-speedtest",
              "/usr/bin/zanthe-speedtest leads to the real program in /%s" % PRIVATE)
        with ThrowawayUser() as user:
            speed_test_as(user, version)
    finally:
        result = run("dpkg", "--purge", PACKAGE)
        check(result.returncode == 0, "dpkg --purge removes the package %r" % result.stderr[-500:])
        check(not os.path.exists("/" + PRIVATE), "nothing is left in /%s" % PRIVATE)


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
        client = Running(program.command("test", "127.0.0.1:%d" % port, "--seconds", "3"), cwd=user.home)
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

        # Under wine the programs get no signals: both stop after their --seconds.
        server, port = start_server(Unpacked, seconds=20, cwd=scratch)
        try:
            client = Running(Unpacked.command("test", "127.0.0.1:%d" % port, "--seconds", "3"), cwd=scratch)
            code = client.finish(120)
            check(code == 0 and client.labels(), "%s: the unpacked CLI tests over loopback (%r)" % (package, code))
            check(server.finish(120) == 0, "%s: the unpacked server ends after its --seconds" % package)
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
    deb = os.path.join(options.packages, "%s_%s_amd64.deb" % (PACKAGE, version))
    check(os.path.isfile(deb), "the Debian package is %s" % os.path.basename(deb))
    if os.path.isfile(deb):
        control_fields(deb, version)
        deb_layout(deb, version)
        lintian(deb)
        installed_for_a_user(deb, version)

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
