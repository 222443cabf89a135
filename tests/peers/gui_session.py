"""A private X display for GUI tests: Xvfb on a free display number, with helpers that look
at windows the way a person would (visible windows by title, pixels of the screen).

    with XSession() as x:
        env = x.env(os.environ)          # DISPLAY set
        x.wait_window("^Tarvixo$")       # a visible window with that title
        x.pixel(640, 400)                # (r, g, b) on the screen
        x.visible_sizes()                # [(width, height)] of the visible windows
        x.click("^Tarvixo$", 40, 40)     # a left click inside that window

Run as a program it gives a command such a display:

    gui_session.py [--size 800x600] -- command [args...]
"""
import argparse
import os
import re
import subprocess
import sys
import time


class XSession:
    def __init__(self, size="1280x800"):
        self.size = size
        self.process = None
        self.display = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        # -noreset: an X server resets itself whenever its last client leaves, and turns away a
        # client that arrives meanwhile; every probe of a test would start such a reset.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size + "x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        # The display counts as ready once it serves a client.
        deadline = time.monotonic() + 30
        while subprocess.run(["xdpyinfo"], env=self.env(os.environ), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=30).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.__exit__()
                raise RuntimeError("Xvfb on %s serves no client" % self.display)
            time.sleep(0.2)
        return self

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)

    def env(self, base):
        env = dict(base, DISPLAY=self.display)
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def windows(self, title_regex):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_regex],
                                env=self.env(os.environ), capture_output=True, text=True,
                                timeout=10)
        return result.stdout.split()

    def visible_sizes(self):
        """(width, height) of every visible window."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".*",
                                 "getwindowgeometry", "%@"], env=self.env(os.environ),
                                capture_output=True, text=True, timeout=10)
        return [tuple(int(v) for v in m) for m in
                re.findall(r"Geometry: (\d+)x(\d+)", result.stdout)]

    def window_names(self):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                                env=self.env(os.environ), capture_output=True, text=True,
                                timeout=10)
        names = []
        for wid in result.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", wid], env=self.env(os.environ),
                                  capture_output=True, text=True, timeout=10).stdout.strip()
            names.append(name)
        return names

    # A program with sanitizers starts slowly on a busy machine: a wait ends as soon as the window
    # shows, so its limit can be generous.
    def wait_window(self, title_regex, timeout=60.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.windows(title_regex)
            if found:
                return found
            time.sleep(0.1)
        return []

    def click(self, title_regex, x, y):
        """A left click at (x, y) inside the visible window of that title."""
        found = self.windows(title_regex)
        if not found:
            raise RuntimeError("no visible window " + title_regex)
        subprocess.run(["xdotool", "mousemove", "--window", found[0], str(x), str(y),
                        "click", "1"], env=self.env(os.environ), check=True, timeout=10)

    def pixel(self, x, y):
        result = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y),
                                 "txt:-"], env=self.env(os.environ), capture_output=True,
                                text=True, timeout=20)
        match = re.search(r"\((\d+),(\d+),(\d+)", result.stdout.splitlines()[-1])
        if not match:
            raise RuntimeError("no pixel read: " + result.stdout + result.stderr)
        return tuple(int(v) for v in match.groups())


def main():
    parser = argparse.ArgumentParser(description="Runs a command on a private X display.")
    parser.add_argument("--size", default="1280x800")
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()
    with XSession(options.size) as x:
        return subprocess.run(options.command, env=x.env(os.environ)).returncode


if __name__ == "__main__":
    sys.exit(main())
