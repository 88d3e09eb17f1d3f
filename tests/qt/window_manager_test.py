#!/usr/bin/env python3
"""The Qt dialog under a real window manager: openbox on a private Xvfb screen.

- The dialog program's window: its title, the hints it gives (a close button, no minimise or
  maximise button, a fixed size), what openbox allows it, and that maximise and resize requests
  leave its size alone. Closed by the window manager, the program ends with exit code 0.
- qt_close_while_running, the same dialog with a loopback server and client running: closed by the
  window manager (wmctrl -c) it ends with exit code 0 and both speed logs hold whole lines.

Openbox keeps a minimise button on every dialog whatever the hints say (it does not let the Motif
hints remove buttons), so minimising is checked in the hints the program gives, not in what openbox
allows."""

import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "speedtest"))
from cli_support import Checks, LOG_LINE, Running  # noqa: E402

TITLE = "Zanthe网络测速器"
SIZE = (560, 350)
# _MOTIF_WM_HINTS bits
MWM_FUNC_RESIZE, MWM_FUNC_MOVE, MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 0x2, 0x4, 0x8, 0x10, 0x20
MWM_DECOR_ALL, MWM_DECOR_TITLE, MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x1, 0x8, 0x20, 0x40
check = Checks()


def wait_for(condition, timeout, step=0.1):
    """The condition's first true value, or None when the deadline passes first."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(step)


class Desktop:
    """Xvfb with openbox on a free display; both stopped on exit."""

    def __init__(self, scratch):
        self.processes = []
        read_end, write_end = os.pipe()
        self.processes.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        with os.fdopen(read_end) as display_number:
            number = display_number.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        # openbox's settings and caches stay in the scratch folder, away from the user's own.
        self.env = dict(os.environ, DISPLAY=":" + number, HOME=scratch,
                        XDG_CONFIG_HOME=os.path.join(scratch, "config"),
                        XDG_CACHE_HOME=os.path.join(scratch, "cache"),
                        XDG_RUNTIME_DIR=scratch)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.processes.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait_for(lambda: self.run("wmctrl", "-m").returncode == 0, 30):
            raise RuntimeError("openbox did not take the screen")

    def run(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30)

    def window_of(self, pid):
        """The id of the managed window of process `pid`, or None."""
        for line in self.run("wmctrl", "-l", "-p").stdout.splitlines():
            fields = line.split(None, 4)
            if len(fields) >= 3 and fields[2] == str(pid):
                return fields[0]
        return None

    def title(self, window):
        for line in self.run("wmctrl", "-l").stdout.splitlines():
            fields = line.split(None, 3)
            if fields and fields[0] == window:
                return fields[3] if len(fields) > 3 else ""
        return None

    def geometry(self, window):
        """x, y, width, height as openbox reports them."""
        for line in self.run("wmctrl", "-l", "-G").stdout.splitlines():
            fields = line.split()
            if fields and fields[0] == window:
                return tuple(int(value) for value in fields[2:6])
        return None

    def prop(self, window, name):
        return self.run("xprop", "-id", window, name).stdout

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def motif_hints(text):
    """flags, functions, decorations of _MOTIF_WM_HINTS as xprop prints them."""
    values = [int(value, 16) for value in re.findall(r"0x[0-9a-f]+", text)]
    return tuple(values[:3]) if len(values) >= 3 else None


def moved_from(desktop, window, before):
    """The window's geometry once its position differs from `before`, else None."""
    now = desktop.geometry(window)
    return now if now and now[:2] != before[:2] else None


def the_dialog_program(desktop, program):
    dialog = Running([program], env=desktop.env)
    try:
        window = wait_for(lambda: desktop.window_of(dialog.process.pid), 60)
        check(window is not None, "the dialog program's window is managed by openbox")
        if window is None:
            return
        check(desktop.title(window) == TITLE, "the title bar shows %s: %r" % (TITLE, desktop.title(window)))

        hints = motif_hints(desktop.prop(window, "_MOTIF_WM_HINTS"))
        check(hints is not None, "the window gives Motif hints")
        if hints:
            flags, functions, decorations = hints
            check(flags & 1 and functions & MWM_FUNC_CLOSE and functions & MWM_FUNC_MOVE,
                  "the hints offer closing and moving (functions 0x%x)" % functions)
            check(not functions & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE),
                  "the hints offer no minimising or maximising (functions 0x%x)" % functions)
            check(flags & 2 and decorations & MWM_DECOR_TITLE and
                  not decorations & (MWM_DECOR_ALL | MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE),
                  "the hints ask for a title bar without minimise and maximise buttons (decorations 0x%x)"
                  % decorations)
        normal = desktop.prop(window, "WM_NORMAL_HINTS")
        check("minimum size: 560 by 350" in normal and "maximum size: 560 by 350" in normal,
              "the window's minimum and maximum size are 560 x 350")

        allowed = desktop.prop(window, "_NET_WM_ALLOWED_ACTIONS")
        check("_NET_WM_ACTION_CLOSE" in allowed, "openbox allows closing")
        for action in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"):
            check(action not in allowed, "openbox does not allow %s" % action)

        # Openbox handles requests in order: once the move that follows them shows, the maximise
        # and resize requests before it have been handled.
        before = desktop.geometry(window)
        desktop.run("wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz")
        desktop.run("wmctrl", "-i", "-r", window, "-e", "0,-1,-1,900,700")
        target = (before[0] // 2, before[1] // 2)
        desktop.run("wmctrl", "-i", "-r", window, "-e", "0,%d,%d,-1,-1" % target)
        moved = wait_for(lambda: moved_from(desktop, window, before), 30)
        check(moved is not None, "the window moves when asked to")
        if moved:
            check(moved[2:] == SIZE, "maximise and resize requests leave the size at 560 x 350: %r" % (moved,))
        check("MAXIMIZED" not in desktop.prop(window, "_NET_WM_STATE"), "the window is not maximised")

        desktop.run("wmctrl", "-i", "-c", window)
        code = dialog.finish(30)
        check(code == 0, "closed by the window manager, the idle program ends with exit code 0 (%r)" % code)
    finally:
        dialog.stop()


def closing_while_running(desktop, close_while_running, scratch):
    folder = os.path.join(scratch, "close while running")
    dialog = Running([close_while_running, folder, "--closed-by-window-manager"], env=desktop.env)
    try:
        running = dialog.wait_for_line(lambda line: line == "running", 60)
        check(running, "both labels show traffic under openbox")
        window = desktop.window_of(dialog.process.pid)
        check(window is not None, "the running dialog's window is managed by openbox")
        if not running or window is None:
            return
        desktop.run("wmctrl", "-i", "-c", window)
        code = dialog.finish(30)
        check(code == 0, "closed by the window manager while a test runs, the program ends with exit code 0 "
                         "(%r, %r)" % (code, dialog.stderr))
        # Both sides share the one log slot, so in one process the log opened last takes the lines
        # and the other stays empty; each file must hold whole lines only.
        total = 0
        for name in ("SpeedTestServer.Log", "SpeedTestClient.Log"):
            path = os.path.join(folder, name)
            check(os.path.exists(path), "%s was made" % name)
            data = open(path, "rb").read().decode("ascii", "replace") if os.path.exists(path) else ""
            lines = data.splitlines(keepends=True)
            total += len(lines)
            check(all(LOG_LINE.match(line) for line in lines),
                  "%s holds whole speed log lines only (%d lines)" % (name, len(lines)))
        check(total > 0, "the logs hold the seconds of the run")
    finally:
        dialog.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the dialog program, zanthe-speedtest")
    parser.add_argument("--close-while-running", required=True, help="the qt_close_while_running test program")
    options = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="zanthe-wm-")
    try:
        with contextlib.closing(Desktop(scratch)) as desktop:
            the_dialog_program(desktop, options.program)
            closing_while_running(desktop, options.close_while_running, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
