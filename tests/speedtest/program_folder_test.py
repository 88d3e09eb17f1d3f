#!/usr/bin/env python3
"""A copy of the program in a folder that it cannot write to, and one over an older copy's component:
the program still starts, streams over loopback and logs, and the component and the logs land where
the user can find them.

- a read-only program folder, nothing beside the program: the component goes to the user's folder
  for this version, the logs to the user's log folder, and on Windows the dialog starts;
- a component beside the program that cannot be bound (an older version's, without an entry point
  that this one calls), in a folder that can be written: it is replaced by the program's own;
- the same stale component in a read-only folder: it stays, and the user's copy is used;
- the program's own component in a read-only folder (as a zip unpacked there): it is used, and the
  logs go to the user's log folder.

The folder is made read-only by a read-only bind mount (as Program Files is for a standard user, or
a read-only share), since root writes through plain permissions. The script runs itself again in a
mount namespace of its own, so nothing stays mounted whatever way it ends. Under wine the programs
run in a private wine prefix laid over the usual one (an overlay mount in that namespace): its
wineserver sees the read-only folder, and the user's folder is that prefix's
%LOCALAPPDATA%\\Zanthe Speed Test\\. Needs root; exits 77 (skipped) where namespaces are refused."""

import argparse
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

from cli_support import Checks, LOG_LINE, Running, outlasting_seconds, start_server

LOGS = ("SpeedTestServer.Log", "SpeedTestClient.Log")
NAMESPACE_MARK = "ZANTHE_FOLDER_TEST_NAMESPACE"
SKIP = 77
check = Checks()


class Refused(Exception):
    """The system does not let this test make what it needs (a mount): the test is skipped."""


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **options)


def read(path):
    try:
        with open(path, "rb") as data:
            return data.read()
    except OSError:
        return None


def log_lines(path):
    data = read(path)
    return data.decode("ascii", "replace").splitlines(keepends=True) if data else []


class Platform:
    """Where the program keeps what it cannot write beside itself, and how it is run."""

    def __init__(self, options, top):
        self.windows = options.runner is not None
        self.runner = [os.path.abspath(options.runner)] if self.windows else []
        self.component_name = "TernSocket.dll" if self.windows else "TernSocket.so"
        self.env = dict(os.environ)
        if self.windows:
            prefix = os.path.join(top, "prefix")
            lower = os.path.abspath(os.environ.get("WINEPREFIX") or options.wineprefix)
            if not os.path.isdir(lower):
                # Wine makes the usual prefix at its first start.
                run(*self.runner, options.cli, "--version", env=dict(os.environ, WINEPREFIX=lower))
            for folder in ("prefix", "upper", "work"):
                os.makedirs(os.path.join(top, folder))
            mounted = run("mount", "-t", "overlay", "overlay", "-o", "lowerdir=%s,upperdir=%s,workdir=%s"
                          % (lower, os.path.join(top, "upper"), os.path.join(top, "work")), prefix)
            if mounted.returncode != 0:
                raise Refused("no private wine prefix: " + mounted.stderr)
            self.env["WINEPREFIX"] = prefix
            user = pwd.getpwuid(os.getuid()).pw_name
            self.log_folder = os.path.join(prefix, "drive_c", "users", user, "AppData", "Local", "Zanthe Speed Test")
            self.component_folder = os.path.join(self.log_folder, options.version)
            is_wine32 = os.path.basename(options.runner) == "wine32-run.sh"
            self.wineserver = self.runner + ["--server"] if is_wine32 else ["/usr/lib/wine/wineserver"]
        else:
            self.env["XDG_CACHE_HOME"] = os.path.join(top, "cache")
            self.env["XDG_STATE_HOME"] = os.path.join(top, "state")
            self.log_folder = os.path.join(top, "state", "zanthe-speedtest")
            self.component_folder = os.path.join(top, "cache", "zanthe-speedtest", options.version)

    def start_wine(self, cli):
        """Starts the private prefix's wineserver for one case, to stay until end_wine, and waits for
        the prefix's first start-up (a program run once). Left to itself, the server would end
        with each case's last program and start again with the next, and a program started while
        it is ending or starting sometimes ends at once, with 1 and without a word."""
        if self.windows:
            # The processes that these start (the server, the prefix's services) keep what they
            # inherit open: nothing here is read.
            for command in (self.wineserver + ["-p"], self.runner + [cli, "--version"]):
                subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=300)

    def end_wine(self):
        """Ends the private prefix's wineserver, whose view of the mounts is the one of its start."""
        if self.windows:
            run(*self.wineserver, "-k", env=self.env)
            run(*self.wineserver, "-w", env=self.env)

    def clear_user_folders(self):
        shutil.rmtree(self.component_folder, ignore_errors=True)
        for name in LOGS:
            if os.path.exists(os.path.join(self.log_folder, name)):
                os.remove(os.path.join(self.log_folder, name))


class Copy:
    """The programs copied into a folder with a space in its name, run from there."""

    def __init__(self, platform, top, case, options):
        self.platform = platform
        self.folder = os.path.join(top, case, "Zanthe Speed Test")
        os.makedirs(self.folder)
        self.cli = os.path.join(self.folder, os.path.basename(options.cli))
        shutil.copy2(options.cli, self.cli)
        self.dialog = None
        if options.dialog:
            self.dialog = os.path.join(self.folder, os.path.basename(options.dialog))
            shutil.copy2(options.dialog, self.dialog)
        self.component = os.path.join(self.folder, platform.component_name)

    def command(self, *arguments):
        return self.platform.runner + [self.cli] + list(arguments)


def make_read_only(folder):
    for command in (["mount", "--bind", folder, folder], ["mount", "-o", "remount,bind,ro", folder]):
        result = run(*command)
        if result.returncode != 0:
            raise Refused("cannot make %s read-only: %s" % (folder, result.stderr))
    probe = os.path.join(folder, "probe")
    try:
        open(probe, "w").close()
    except OSError:
        return
    os.remove(probe)
    raise Refused("%s is still writable" % folder)


def unmount_below(top):
    """Everything mounted below `top`, deepest first. The mounts would go with the namespace anyway;
    lazily, so that a program that is still ending does not keep the folders."""
    with open("/proc/self/mountinfo") as mounts:
        # Spaces and other blanks in a mount point are written as octal escapes.
        points = [re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[4]) for line in mounts]
    for point in sorted((p for p in points if p.startswith(top + "/")), key=len, reverse=True):
        run("umount", "-l", point)


def loopback_run(copy, what):
    """A short loopback test between two runs of the copy: true when the client showed speed lines."""
    env = copy.platform.env
    # Under wine the programs get no signals: the server is ended by force once the client is done;
    # its seconds, only a bound, outlast a client that starts late.
    try:
        server, port = start_server(copy, seconds=outlasting_seconds(3, copy.platform.windows), env=env)
    except RuntimeError as error:
        check(False, "%s: the CLI listens (%s)" % (what, error))
        return
    try:
        # Three seconds leave an emulated program on a busy machine time for its first speed line.
        client = Running(copy.command("test", "127.0.0.1:%d" % port, "--no-latency", "--seconds", "3"), env=env)
        code = client.finish(180)
        streamed = code == 0 and bool(client.labels())
        check(streamed, "%s: the CLI streams over loopback (exit %r, %d speed lines)%s"
              % (what, code, len(client.labels()), "" if streamed else " " + client.state()))
    finally:
        server.stop()


def dialog_starts(copy, options, what):
    # The display is the whole test's (its command runs under tests/win32/with_display.sh): the
    # prefix's wineserver and desktop, started with the case's first program, serve every window of
    # the case on the display they found then, so a display made for the dialog alone came too late.
    if not copy.platform.env.get("DISPLAY"):
        check(False, "%s: the dialog starts (no display: run the test under tests/win32/with_display.sh)" % what)
        return
    result = run(*copy.platform.runner, os.path.abspath(options.driver), "--check-start",
                 copy.dialog, env=copy.platform.env)
    check(result.returncode == 0, "%s: the dialog starts (%s)" % (what, (result.stdout + result.stderr).strip()))


def logs_in(folder, what, where):
    for name in LOGS:
        lines = log_lines(os.path.join(folder, name))
        check(lines and all(LOG_LINE.match(line) for line in lines),
              "%s: %s %s with %d speed lines" % (what, name, where, len(lines)))


def cases(platform, top, options, component, stale):
    # What lies beside the program first, whether its folder is read-only, what lies beside it
    # afterwards and in the user's folder (None: nothing), and whether the logs are in the user's
    # folder rather than beside the program.
    table = [
        ("read-only folder", None, True, None, component, True),
        ("stale component in a writable folder", stale, False, component, None, False),
        ("stale component in a read-only folder", stale, True, stale, component, True),
        ("the programs' own component in a read-only folder", component, True, component, None, True),
    ]
    for number, (what, beside, read_only, beside_after, user_after, user_logs) in enumerate(table):
        copy = Copy(platform, top, "case-%d" % number, options)
        if beside is not None:
            with open(copy.component, "wb") as file:
                file.write(beside)
        if read_only:
            make_read_only(copy.folder)
        platform.start_wine(copy.cli)
        if read_only and copy.dialog:
            dialog_starts(copy, options, what)
        loopback_run(copy, what)
        platform.end_wine()
        check(read(copy.component) == beside_after,
              "%s: beside the program: %s" % (what, describe(beside_after, component, stale)))
        user_component = read(os.path.join(platform.component_folder, platform.component_name))
        check(user_component == user_after,
              "%s: in the user's folder %s: %s" % (what, platform.component_folder,
                                                    describe(user_after, component, stale)))
        if user_logs:
            logs_in(platform.log_folder, what, "in the user's folder")
        else:
            logs_in(copy.folder, what, "beside the program")
        platform.clear_user_folders()


def describe(content, component, stale):
    return {None: "no component", component: "the program's component", stale: "the stale component"}.get(content, "another file")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--component", required=True, help="the component the programs carry")
    parser.add_argument("--stale", required=True, help="a component without one of the entry points")
    parser.add_argument("--version", required=True)
    parser.add_argument("--runner", help="runs a Windows program (scripts/wine-run.sh, scripts/wine32-run.sh)")
    parser.add_argument("--wineprefix", help="the runner's usual wine prefix")
    parser.add_argument("--dialog", help="ZantheSpeedTest.exe")
    parser.add_argument("--driver", help="the dialog driver, which tells the dialog from the failure box")
    options = parser.parse_args()

    if os.environ.get(NAMESPACE_MARK) != "1":
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("skipped: needs root and unshare for read-only bind mounts")
            return SKIP
        if run("unshare", "--mount", "true").returncode != 0:
            print("skipped: mount namespaces are refused here")
            return SKIP
        env = dict(os.environ)
        env[NAMESPACE_MARK] = "1"
        return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode

    component = read(options.component)
    stale = read(options.stale)
    if not component or not stale or component == stale:
        print("the component or the stale component is missing", file=sys.stderr)
        return 2
    top = tempfile.mkdtemp(prefix="zanthe-folder-")
    platform = None
    try:
        platform = Platform(options, top)
        cases(platform, top, options, component, stale)
    except Refused as error:
        print("skipped: %s" % error)
        return SKIP
    finally:
        if platform is not None:
            platform.end_wine()
        unmount_below(top)
        shutil.rmtree(top, ignore_errors=True)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
