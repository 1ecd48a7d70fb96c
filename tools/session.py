#!/usr/bin/python3
"""A private X display for the tests, the benchmarks and scripts/run: Xvfb on a
free display number, and on request a window manager, a session D-Bus and a
Wine prefix with its persistent server, warmed up; or, headless, no display
and only the prefix, for console programs. Everything it starts it stops
again.

As a command, it runs COMMAND there and tears down after; the exit status is
COMMAND's:

    tools/session.py [--dbus] [--wine PREFIX] ... -- COMMAND [ARG...]

As a module (the Python harnesses):

    with session.Session(wineprefix=..., log=...) as s:
        subprocess.run([...], env=s.env)
"""

import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import wine32 as emulation  # noqa: E402  the emulated 32-bit Wine

START_S = 60  # guard: how long Xvfb and the bus get to start
WINE_S = 600  # guard: a first wineboot on a busy machine


class SessionError(Exception):
    pass


def read_line(fd, what):
    """The first line written to the pipe fd, within START_S."""
    deadline = time.monotonic() + START_S
    text = b""
    while not text.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise SessionError(f"{what} did not start within {START_S} s")
        chunk = os.read(fd, 256)
        if not chunk:
            raise SessionError(f"{what} did not start")
        text += chunk
    return text.decode().strip()


class Session:
    """Environment (env) for programs on a private display.

    screen, dpi, noreset: Xvfb's; noreset keeps the server from resetting
        (and dropping the resources a caller set) when its last client goes.
    display: use this display instead of starting Xvfb.
    window_manager: openbox manages the display, so that windows get title
        bars and frames as on a desktop (scripts/run's screenshot, the
        README's pictures).
    dbus: a session bus as a desktop session has, started with the display
        in its environment so that services it starts (the accessibility
        bus) find the display.
    wineprefix: set up this prefix (64-bit; boots it if new) and keep one
        wineserver up for the session, started before any Wine program.
    wine32: the prefix is a 32-bit one, run by the emulated 32-bit Wine of
        tools/wine32.py, whose wine, wineserver and wineboot come first on
        the session's PATH; SessionError when this machine cannot host it.
        Its programs see the source tree, the prefix and their current
        directory; shared names more folders they need (an unpacked
        archive's tree).
    fresh_prefix: empty the prefix first.
    unmanaged: Wine's X11 windows unmanaged, for a display without a window
        manager: managed ones make every window Wine hides (each dismissed
        message) wait two seconds for a window manager's answer.
    log: file (or path) for the output of all of it.
    headless: no display at all, for console programs (under Wine too):
        DISPLAY is taken out of the session's environment; the window
        manager and the bus need a display and are refused.
    """

    def __init__(
        self,
        screen="1280x1024x24",
        dpi=None,
        noreset=False,
        display=None,
        window_manager=False,
        dbus=False,
        wineprefix=None,
        fresh_prefix=False,
        unmanaged=False,
        log=None,
        headless=False,
        wine32=False,
        shared=(),
    ):
        if headless and (window_manager or dbus or display):
            raise SessionError("a headless session has no display, window manager or bus")
        self.headless = headless
        self.screen, self.dpi, self.noreset, self.display = screen, dpi, noreset, display
        self.window_manager = window_manager
        self.dbus, self.wineprefix, self.fresh_prefix, self.unmanaged = dbus, wineprefix, fresh_prefix, unmanaged
        self.log = open(log, "a") if isinstance(log, (str, Path)) else log or subprocess.DEVNULL
        self.owns_log = isinstance(log, (str, Path))
        self.env = dict(os.environ)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.xvfb = self.bus = self.wm = None
        self.wineserver = False
        self.wine32 = wine32
        self.wrappers = None
        self.shared = [str(Path(folder).resolve()) for folder in shared]

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exception):
        self.stop()

    def start(self):
        if self.headless:
            self.env.pop("DISPLAY", None)
        else:
            self.env["DISPLAY"] = self.display or self._start_xvfb()
        if self.window_manager:
            self._start_window_manager()
        if self.dbus:
            self._start_bus()
        if self.wineprefix:
            self._start_wine()
        return self

    def _start_xvfb(self):
        command = ["Xvfb", "-screen", "0", self.screen, "-nolisten", "tcp"]
        command += ["-dpi", str(self.dpi)] if self.dpi else []
        command += ["-noreset"] if self.noreset else []
        # Xvfb picks a free display number and writes it to the descriptor.
        self.xvfb, number = self._daemon(lambda fd: command + ["-displayfd", str(fd)], "Xvfb")
        return ":" + number

    def _start_window_manager(self):
        self.wm = subprocess.Popen(
            ["openbox", "--sm-disable"],
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=self.log,
            start_new_session=True,
        )
        # Ready once it manages the screen: it then names its check window
        # on the root window.
        deadline = time.monotonic() + START_S
        check = ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]
        while b"window id" not in subprocess.run(check, env=self.env, capture_output=True).stdout:
            if self.wm.poll() is not None or time.monotonic() > deadline:
                raise SessionError(f"openbox did not start within {START_S} s")
            time.sleep(0.05)

    def _start_bus(self):
        self.bus, address = self._daemon(
            lambda fd: ["dbus-daemon", "--session", "--nofork", f"--print-address={fd}"], "dbus-daemon"
        )
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _daemon(self, command, what):
        """Starts command(fd), a server that writes one line (its display
        number, its address) to fd when it is ready; returns it and the line."""
        read_end, write_end = os.pipe()
        try:
            process = subprocess.Popen(
                command(write_end),
                env=self.env,
                pass_fds=(write_end,),
                stdin=subprocess.DEVNULL,
                stdout=self.log,
                stderr=self.log,
                start_new_session=True,
            )
        finally:
            os.close(write_end)
        try:
            return process, read_line(read_end, what)
        except SessionError:
            process.kill()
            process.wait()
            raise
        finally:
            os.close(read_end)

    def _start_wine(self):
        prefix = Path(self.wineprefix).resolve()
        if self.fresh_prefix:
            shutil.rmtree(prefix, ignore_errors=True)
        prefix.mkdir(parents=True, exist_ok=True)
        arch = "win64"
        if self.wine32:
            reason = emulation.problem()
            if reason:
                raise SessionError(f"no 32-bit Wine on this machine: {reason}")
            arch = "win32"
            self.wrappers = Path(tempfile.mkdtemp(prefix="wine32-"))
            emulation.wrappers(self.wrappers)
            self.env["PATH"] = f"{self.wrappers}:{self.env.get('PATH', '/usr/bin:/bin')}"
            self.env[emulation.SHARED_ENV] = ":".join(self.shared)
        self.env.update(WINEPREFIX=str(prefix), WINEARCH=arch, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("WINESERVER", None)
        # A prefix's first start on a busy machine, with other prefixes
        # starting beside it, now and then fails in Wine itself (wineboot
        # ends with a status, or a Wine process is killed): it is tried once
        # more before the session gives up, a prefix it made itself made
        # afresh (one that was there is never removed).
        made = not (prefix / "system.reg").exists()
        for attempt in (1, 2):
            try:
                self._boot(prefix)
                return
            except subprocess.CalledProcessError as error:
                if attempt == 2:
                    raise
                self._log_line(f"session: the prefix's start failed ({error}); tried once more")
                self._stop_wineserver()
                if made:
                    shutil.rmtree(prefix, ignore_errors=True)
                    prefix.mkdir(parents=True, exist_ok=True)

    def _log_line(self, text):
        if self.log is not subprocess.DEVNULL:
            self.log.write(text + "\n")
            self.log.flush()

    def _boot(self, prefix):
        # Started first and persistent, so every later Wine process uses this
        # one server; stdio on /dev/null so nothing holds our pipes open.
        subprocess.run(
            ["wineserver", "-p"],
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            check=True,
        )
        self.wineserver = True
        if not (prefix / "system.reg").exists():
            self.run("wineboot", "-i")
        # The session's settings, by a Wine program that also warms the server
        # up: a program started while it still comes up can stall a minute.
        # Managed windows are Wine's default, whatever the prefix held before;
        # no crash dialog: a crash shows in the output instead of waiting for
        # an answer.
        managed = '"Managed"="N"' if self.unmanaged else '"Managed"=-'
        (prefix / "session.reg").write_text(
            "REGEDIT4\n\n"
            f"[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n{managed}\n\n"
            '[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\n"ShowCrashDialog"=dword:00000000\n'
        )
        self.run("wine", "reg", "import", "session.reg", cwd=prefix)

    def run(self, *command, cwd=None, timeout=WINE_S):
        """Runs command in the session, its output to the log."""
        # Files, never pipes: Wine's service processes inherit them and
        # outlive the command.
        subprocess.run(
            list(command),
            env=self.env,
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=self.log,
            check=True,
            timeout=timeout,
        )

    def _stop_wineserver(self):
        if self.wineserver:
            self.wineserver = False
            for flag in ("-k", "-w"):
                try:
                    subprocess.run(
                        ["wineserver", flag],
                        env=self.env,
                        stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL,
                        timeout=60,
                    )
                except subprocess.TimeoutExpired:
                    pass

    def stop(self):
        self._stop_wineserver()
        for process in (self.wm, self.bus, self.xvfb):
            if process is not None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.wm = self.bus = self.xvfb = None
        if self.wrappers is not None:
            shutil.rmtree(self.wrappers, ignore_errors=True)
            self.wrappers = None
        if self.owns_log:
            self.log.close()
            self.owns_log = False


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0], usage="%(prog)s [OPTION...] -- COMMAND [ARG...]"
    )
    parser.add_argument("--screen", default="1280x1024x24", help="Xvfb's screen 0 (default %(default)s)")
    parser.add_argument("--dpi", type=int, help="Xvfb's resolution")
    parser.add_argument("--noreset", action="store_true", help="Xvfb keeps its state when its last client goes")
    parser.add_argument("--display", help="use this display instead of starting Xvfb")
    parser.add_argument("--window-manager", action="store_true", help="openbox manages the display")
    parser.add_argument("--dbus", action="store_true", help="a session bus")
    parser.add_argument("--wine", metavar="PREFIX", help="this Wine prefix, with its server up")
    parser.add_argument("--wine32", action="store_true", help="the prefix is 32-bit, on tools/wine32.py's Wine")
    parser.add_argument("--fresh-prefix", action="store_true", help="empty the prefix first")
    parser.add_argument("--unmanaged", action="store_true", help="Wine's windows unmanaged (no window manager)")
    parser.add_argument("--log", help="file for the output of Xvfb, the bus and Wine's set-up")
    parser.add_argument("--headless", action="store_true", help="no display (console programs)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    # A stop (a test's time-out) is passed on to the command, or ends the
    # set-up; either way everything started is torn down.
    child = None

    def stop(signum, frame):
        if child is None:
            sys.exit(128 + signum)
        child.send_signal(signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    try:
        with Session(
            screen=args.screen,
            dpi=args.dpi,
            noreset=args.noreset,
            display=args.display,
            window_manager=args.window_manager,
            dbus=args.dbus,
            wineprefix=args.wine,
            fresh_prefix=args.fresh_prefix,
            unmanaged=args.unmanaged,
            log=args.log,
            headless=args.headless,
            wine32=args.wine32,
        ) as session:
            child = subprocess.Popen(command, env=session.env)
            # Ctrl-C reaches the command as well: wait for it, then tear down.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            code = child.wait()
    except (SessionError, OSError, subprocess.SubprocessError) as error:
        print(f"session: {error}", file=sys.stderr)
        return 125
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
