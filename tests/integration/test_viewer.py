"""The page viewer Web on a private X display, driven as a person would: its window opens at
800x600 in the middle of the screen, shows a page that a python3 origin on loopback serves,
passes typed keys to the page, keeps no cookie from one page load to the next, and ends with
exit code 0 when its window is closed with Alt+F4 through a window manager."""
import http.server
import os
import shutil
import subprocess
import threading
import unittest
import urllib.parse

from gui_session import XSession
from tarvixo import CLEAN_ENV, wait_for

WEB = os.path.join(os.path.dirname(os.environ["TARVIXO_BIN"]), "Web")
SCREEN = (1280, 1024)
CENTRED = ((SCREEN[0] - 800) // 2, (SCREEN[1] - 600) // 2)
PAGE_COLOUR = (10, 120, 200)
SCREENSHOT = os.path.join(os.path.dirname(WEB), "viewer-test-page.png")

# A page in one colour with an input that has the focus; each change of the input is reported
# back to the origin, so the test sees what reached the page.
TYPING_PAGE = b"""<!DOCTYPE html>
<html><head><title>Typing</title></head>
<body style="margin: 0; background: rgb(10, 120, 200)">
<h1>Viewer test page</h1>
<input id="field" autofocus>
<script>
document.getElementById("field").addEventListener("input", function (event) {
  fetch("/typed?value=" + encodeURIComponent(event.target.value));
});
</script>
</body></html>
"""

# Sets a cookie by header and one by script, then loads the next page, which the browser would
# send both to; the script also reports which cookies it can still read.
COOKIE_PAGE = b"""<!DOCTYPE html>
<html><head><title>Cookies</title></head><body>
<script>
document.cookie = "script=2; path=/";
setTimeout(function () {
  location.replace("/again?seen=" + encodeURIComponent(document.cookie));
}, 200);
</script>
</body></html>
"""


class Origin:
    """A python3 HTTP server on loopback that records each request's path and Cookie header."""

    def __init__(self):
        self.requests = []
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                origin.requests.append((self.path, self.headers.get("Cookie")))
                path = urllib.parse.urlsplit(self.path).path
                body, extra = b"ok", []
                if path == "/typing":
                    body = TYPING_PAGE
                elif path == "/cookie":
                    body, extra = COOKIE_PAGE, [("Set-Cookie", "header=1; Path=/")]
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def paths(self):
        return [path for path, _ in self.requests]


class Viewer:
    """Web started on the session's display; leak checks are off because GTK, fontconfig and
    the script engine keep allocations for the life of the process."""

    def __init__(self, session, args):
        env = session.env(CLEAN_ENV)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        self.process = subprocess.Popen([WEB] + list(args), env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        return self.process.communicate(timeout=30)[0].decode(errors="replace")


def xdotool(session, *args):
    result = subprocess.run(["xdotool"] + list(args), env=session.env(os.environ),
                            capture_output=True, text=True, timeout=20)
    if result.returncode != 0:
        raise RuntimeError("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
    return result.stdout


def geometry(session, window):
    """(x, y, width, height) of a window on the screen."""
    out = xdotool(session, "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def descendants(pid):
    """Command lines of every process below pid."""
    parents, commands = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                commands[int(entry)] = f.read().replace(b"\0", b" ").decode(errors="replace")
        except (OSError, IndexError, ValueError):
            continue
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        children = [child for child, p in parents.items() if p == parent]
        found += [commands.get(child, "") for child in children]
        todo += children
    return found


class Screen:
    """One picture of the whole screen, read as 8-bit RGB."""

    def __init__(self, session):
        self.width = int(session.size.split("x")[0])
        self.data = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                                   env=session.env(os.environ), capture_output=True, check=True,
                                   timeout=30).stdout

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.data[offset:offset + 3])


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"), "Xvfb or xdotool missing")
class ViewerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = Origin()

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()

    def start(self, session, args, title):
        viewer = Viewer(session, args)
        self.addCleanup(viewer.stop)
        windows = session.wait_window("^%s$" % title, timeout=60)
        if len(windows) != 1:
            self.fail("%d windows titled %r; the viewer said: %s"
                      % (len(windows), title, viewer.stop()))
        return viewer, windows[0]

    def wait_colour(self, session, points, colour):
        """Waits until every point on the screen shows the colour; returns the last picture."""
        shots = []

        def painted():
            shots.append(Screen(session))
            return all(shots[-1].pixel(px, py) == colour for px, py in points)
        wait_for(painted, timeout=30)
        return shots[-1]

    def test_page_shows_centred_takes_keys_and_follows_resizes(self):
        with XSession("%dx%d" % SCREEN) as x:
            _, window = self.start(x, ["-url=%s/typing" % self.origin.url, "-title=Viewer Test"],
                                   "Viewer Test")
            self.assertEqual(geometry(x, window), CENTRED + (800, 600))

            # The page's colour fills the window from edge to edge once it has loaded.
            left, top = CENTRED
            inside = [(left + 400, top + 300), (left + 5, top + 595), (left + 795, top + 5)]
            screen = self.wait_colour(x, inside, PAGE_COLOUR)
            self.assertEqual([screen.pixel(px, py) for px, py in inside], [PAGE_COLOUR] * 3)
            self.assertEqual(screen.pixel(left - 5, top - 5), (0, 0, 0))

            xdotool(x, "windowfocus", "--sync", window)
            xdotool(x, "type", "--delay", "50", "abc")
            self.assertTrue(wait_for(lambda: "/typed?value=abc" in self.origin.paths(), 30),
                            self.origin.paths())

            # The view grows with its window: the page's colour reaches the new corner.
            xdotool(x, "windowsize", "--sync", window, "1000", "700")
            corner = (left + 990, top + 690)
            self.assertEqual(self.wait_colour(x, [corner], PAGE_COLOUR).pixel(*corner),
                             PAGE_COLOUR)
            # Kept in the build folder for a person to look at: the grown page with "abc" typed.
            subprocess.run(["import", "-window", "root", SCREENSHOT], env=x.env(os.environ),
                           check=True, timeout=30)

    def test_without_arguments_a_blank_page_under_the_default_title_and_icon(self):
        with XSession("%dx%d" % SCREEN) as x:
            viewer, window = self.start(x, [], "Quorvantis Web Browser")
            self.assertEqual(geometry(x, window), CENTRED + (800, 600))
            # The program's own icon, built into it, is the window's icon.
            icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=x.env(os.environ),
                                  capture_output=True, text=True, timeout=20).stdout
            self.assertIn("Icon (128 x 128)", icon)
            left, top = CENTRED
            middle = (left + 400, top + 300)
            self.assertEqual(self.wait_colour(x, [middle], (255, 255, 255)).pixel(*middle),
                             (255, 255, 255))
            # The page's process runs inside bubblewrap's sandbox.
            confined = [c for c in descendants(viewer.process.pid)
                        if c.startswith("/usr/bin/bwrap ") and "WebKitWebProcess" in c]
            self.assertTrue(confined, descendants(viewer.process.pid))

    def test_no_cookie_is_kept_between_loads(self):
        with XSession("%dx%d" % SCREEN) as x:
            self.start(x, ["-url=%s/cookie" % self.origin.url, "-title=Cookies"], "Cookies")
            self.assertTrue(wait_for(lambda: any(p.startswith("/again") for p in
                                                 self.origin.paths()), 30), self.origin.paths())
            again = [(p, c) for p, c in self.origin.requests if p.startswith("/again")]
            self.assertEqual(again, [("/again?seen=", None)])

    def test_closing_the_window_ends_the_program_with_0(self):
        with XSession("%dx%d" % SCREEN) as x:
            manager = subprocess.Popen(["openbox"], env=x.env(CLEAN_ENV),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                # The window manager is ready once it names itself on the root window.
                self.assertTrue(wait_for(lambda: "window id" in subprocess.run(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=x.env(os.environ),
                    capture_output=True, text=True, timeout=20).stdout, 30))
                viewer, window = self.start(x, ["-title=Closing"], "Closing")
                # Under a window manager the page area is still 800x600, inside its frame.
                self.assertEqual(geometry(x, window)[2:], (800, 600))
                # On a loaded machine the key can reach the frame before focus has
                # settled on the window; the close request is then sent once more.
                for _ in range(6):
                    xdotool(x, "windowactivate", "--sync", window)
                    xdotool(x, "key", "--clearmodifiers", "alt+F4")
                    try:
                        viewer.process.wait(timeout=10)
                        break
                    except subprocess.TimeoutExpired:
                        pass
                self.assertEqual(viewer.process.wait(timeout=10), 0)
            finally:
                manager.terminate()
                manager.wait(timeout=10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
