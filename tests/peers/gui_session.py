"""A private X display for GUI tests: Xvfb on a free display number, with helpers that look
at windows the way a person would (visible windows by title, pixels of the screen).

    with XSession() as x:
        env = x.env(os.environ)          # DISPLAY set
        x.wait_window("^Tarvixo$")       # a visible window with that title
        x.pixel(640, 400)                # (r, g, b) on the screen
        x.visible_sizes()                # [(width, height)] of the visible windows
        with x.map_watch() as maps:      # every window mapped from now on, as it happens
            maps.was_mapped((324, 204))
        x.click("^Tarvixo$", 40, 40)     # a left click inside that window

Run as a program it gives a command such a display:

    gui_session.py [--size 800x600] -- command [args...]
"""
import argparse
import contextlib
import os
import re
import subprocess
import sys
import tempfile
import time

from tarvixo import wait_for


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
    @contextlib.contextmanager
    def map_watch(self):
        """Records every map and unmap of a top-level window from now on (xev on the root
        window), so that a window shown only briefly is seen however busy the machine is:
        sampling with repeated queries can fall between its showing and its hiding."""
        with tempfile.TemporaryFile("w+") as log:
            xev = subprocess.Popen(["xev", "-root", "-event", "substructure"],
                                   env=self.env(os.environ), stdout=log,
                                   stderr=subprocess.DEVNULL)
            try:
                watch = MapWatch(log)
                # xev selects the events only once it has connected: a probe window that it
                # reports shows it is listening. A probe mapped before that goes unheard, so
                # probes follow one another until one is heard.
                deadline = time.monotonic() + 120
                heard = False
                while not heard and xev.poll() is None and time.monotonic() < deadline:
                    probe = subprocess.Popen(["xmessage", "-geometry", "+0+0", "probe"],
                                             env=self.env(os.environ), stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
                    heard = wait_for(lambda: "MapNotify" in watch.text(), 5)
                    probe.kill()
                    probe.wait(timeout=10)
                if not heard or xev.poll() is not None:
                    raise RuntimeError("xev reports no window events")
                yield watch
            finally:
                xev.terminate()
                xev.wait(timeout=10)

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


class MapWatch:
    """The window events xev wrote: the size of each window as created or configured, and
    whether it is mapped."""

    def __init__(self, log):
        self.log = log

    def text(self):
        self.log.seek(0)
        return self.log.read()

    def events(self):
        # xev writes one event as a paragraph: "MapNotify event, serial ..." then its fields.
        return [block for block in re.split(r"\n\s*\n", self.text()) if "Notify event" in block]

    def history(self):
        """[(window, size, mapped)] after each event, in order."""
        sizes, mapped, states = {}, {}, []
        for block in self.events():
            kind = block.split()[0]
            match = re.search(r"\bwindow (0x[0-9a-f]+)\b", block.split("\n", 1)[-1])
            if not match:
                continue
            window = match.group(1)
            size = re.search(r"width (\d+), height (\d+)", block)
            if size:
                sizes[window] = (int(size.group(1)), int(size.group(2)))
            if kind == "MapNotify":
                mapped[window] = True
            elif kind in ("UnmapNotify", "DestroyNotify"):
                mapped[window] = False
            states.append((window, sizes.get(window), mapped.get(window, False)))
        return states

    def was_mapped(self, size):
        """True once a window of that size has been on the screen."""
        return any(shape == size and on for _, shape, on in self.history())

    def is_mapped(self, size):
        """True while a window of that size is on the screen."""
        last = {}
        for window, shape, on in self.history():
            last[window] = (shape, on)
        return any(shape == size and on for shape, on in last.values())


def main():
    parser = argparse.ArgumentParser(description="Runs a command on a private X display.")
    parser.add_argument("--size", default="1280x800")
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()
    with XSession(options.size) as x:
        return subprocess.run(options.command, env=x.env(os.environ)).returncode


if __name__ == "__main__":
    sys.exit(main())
