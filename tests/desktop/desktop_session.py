#!/usr/bin/env python3
"""Runs a program inside a desktop session of its own: an Xvfb display, a private D-Bus session bus
(session-bus.conf beside this file: no service folders, so nothing installed on the machine joins it)
and the AT-SPI accessibility bus with its registry, the way a screen reader finds them. Every process
it starts is ended when the program ends or runs out of time, whatever happens.

    desktop_session.py [--timeout SECONDS] -- PROGRAM [ARGS...]

The program gets DISPLAY, DBUS_SESSION_BUS_ADDRESS, QT_QPA_PLATFORM=xcb,
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and PARCELO_ATSPI_PYTHON (a Python that has pyatspi). Its exit code
is ours; 77 (skipped) only when a program the session needs is not installed at all."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
REGISTRY = "/usr/libexec/at-spi2-registryd"
# Debian's pyatspi is installed for the system's Python, whatever python3 comes first on the path.
PYTHON = "/usr/bin/python3"


def missing_programs():
    missing = [name for name in ("Xvfb", "dbus-daemon", "dbus-send") if shutil.which(name) is None]
    missing += [path for path in (LAUNCHER, REGISTRY, PYTHON) if not os.access(path, os.X_OK)]
    if not missing:
        probe = subprocess.run([PYTHON, "-c", "import pyatspi"], capture_output=True)
        if probe.returncode != 0:
            missing.append("pyatspi for " + PYTHON + " (python3-pyatspi)")
    return missing


def read_line_from(fd, what, timeout):
    """The first line written to the pipe `fd`, or an error after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while b"\n" not in data:
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not start within {timeout} s")
        try:
            chunk = os.read(fd, 4096)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        if not chunk:
            raise RuntimeError(f"{what} ended before it started")
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


class Session:
    def __init__(self):
        self.processes = []
        self.env = dict(os.environ)

    def start(self, args, **kwargs):
        # A process group of its own, so whatever it starts in turn (the accessibility bus and the
        # registry under the launcher) ends with it.
        process = subprocess.Popen(args, start_new_session=True, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def start_display(self):
        read_fd, write_fd = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                   pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.env["DISPLAY"] = ":" + read_line_from(read_fd, "Xvfb", 30)
        os.close(read_fd)

    def start_bus(self):
        read_fd, write_fd = os.pipe()
        self.start(["dbus-daemon", "--config-file=" + os.path.join(HERE, "session-bus.conf"), "--nofork",
                    f"--print-address={write_fd}"], pass_fds=(write_fd,))
        os.close(write_fd)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line_from(read_fd, "dbus-daemon", 30)
        os.close(read_fd)

    def has_owner(self, name):
        res = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                             env=self.env, capture_output=True, text=True, timeout=10)
        return res.returncode == 0 and "boolean true" in res.stdout

    def start_accessibility(self):
        # The launcher owns org.a11y.Bus on the session bus and starts the accessibility bus, where
        # the registry is started as soon as someone asks for it (--launch-immediately: at once).
        self.start([LAUNCHER, "--launch-immediately", "--a11y=1"], stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not self.has_owner("org.a11y.Bus"):
            if time.monotonic() > deadline:
                raise RuntimeError("at-spi-bus-launcher did not take org.a11y.Bus within 30 s")
            time.sleep(0.1)

    def stop(self):
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            # Whatever of the group is left, the leader too if it ignored the request.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=540)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")
    missing = missing_programs()
    if missing:
        print("SKIP: the desktop session needs " + ", ".join(missing) + " (scripts/install-deps.sh test installs them)")
        return SKIP

    session = Session()
    home = tempfile.mkdtemp(prefix="parcelo-session-")
    try:
        # The session's own runtime and configuration folders: nothing of the machine's user leaks in.
        session.env.update({"XDG_RUNTIME_DIR": home, "XDG_CONFIG_HOME": os.path.join(home, "config")})
        os.chmod(home, 0o700)
        for key in ("WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"):
            session.env.pop(key, None)
        session.start_display()
        session.start_bus()
        session.start_accessibility()
        session.env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                            "PARCELO_ATSPI_PYTHON": PYTHON})
        program = session.start(command)
        try:
            return program.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            print(f"desktop_session: {command[0]} ran past {args.timeout} s; ended", file=sys.stderr)
            return 1
    finally:
        session.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
