"""The main window's commands reach a real engine: on a real X display a GUI attached to a
"-service" engine is clicked as a person clicks it, and the engine's listeners show what it
did: Stop closes the proxy port, Start opens it again, and OK in the configuration dialog makes
the engine load the new settings and start and stop its services to match."""
import os
import socket
import subprocess
import tempfile
import unittest

from gui_session import XSession
from tarvixo import TarvixoEngine, wait_for

SOURCE = os.environ.get("TARVIXO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LEAKS = os.path.join(SOURCE, "tests", "gui", "lsan.supp")
HTTP_PORT = 18080
SOCKS_PORT = 11080

# Places inside the windows (from their top-left corner), as the layouts put them.
MAIN_START = (41, 43)
MAIN_STOP = (107, 43)
MAIN_OPTIONS = (173, 43)
OPTIONS_HTTP = (162, 71)
OPTIONS_SOCKS = (162, 183)
OPTIONS_OK = (381, 377)
SPLASH = (324, 204)


def listening(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def click_until(x, place, done, tries=10):
    for _ in range(tries):
        x.click("^Tarvixo$", *place)
        if wait_for(done, timeout=5):
            return True
    return False


class GuiEngineCommandsTest(unittest.TestCase):
    def test_buttons_and_options_drive_the_engine(self):
        units = tempfile.mkdtemp(prefix="tarvixo-units-")
        runtime = tempfile.mkdtemp(prefix="tarvixo-run-")
        os.chmod(runtime, 0o700)
        # "systemctl cat" succeeds: the service counts as installed, so OK keeps it.
        service = {"TARVIXO_SYSTEMCTL": "/bin/true", "TARVIXO_SYSTEMD_UNIT_DIR": units}
        ini = {"System": {"NTService": 1, "StartHttp": 1, "DisableExternalUser": 0}}
        with XSession() as x, TarvixoEngine(ini=ini, env=service) as engine:
            subprocess.run(["cp", "-r", os.path.join(SOURCE, "Language"), engine.home],
                           check=True)
            engine.wait_services([HTTP_PORT])
            env = x.env(os.environ)
            env.update(service, TARVIXO_HOME=engine.home, XDG_RUNTIME_DIR=runtime,
                       ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
                       LSAN_OPTIONS="suppressions=%s:print_suppressions=0" % LEAKS)
            stderr_path = os.path.join(engine.home, "gui.stderr")
            with open(stderr_path, "wb") as stderr:
                gui = subprocess.Popen([os.environ["TARVIXO_BIN"]], env=env,
                                       stdout=subprocess.DEVNULL, stderr=stderr)
            self.addCleanup(self.end, gui)

            def output():
                with open(stderr_path, "rb") as f:
                    return f.read().decode("utf-8", "replace")

            self.assertTrue(x.wait_window("^Tarvixo$"), output())
            # The splash (324 x 204) stands in front of the window for its first seconds.
            self.assertTrue(wait_for(lambda: SPLASH not in x.visible_sizes(), timeout=60))
            # A button works once the window has the engine's state (its one-second tick):
            # like a person, the test clicks again while nothing happened.
            self.assertTrue(click_until(x, MAIN_STOP, lambda: not listening(HTTP_PORT)), output())
            self.assertTrue(click_until(x, MAIN_START, lambda: listening(HTTP_PORT)), output())

            x.click("^Tarvixo$", *MAIN_OPTIONS)
            self.assertTrue(x.wait_window("^Configuration$", timeout=30), output())
            x.click("^Configuration$", *OPTIONS_HTTP)
            x.click("^Configuration$", *OPTIONS_SOCKS)
            x.click("^Configuration$", *OPTIONS_OK)
            self.assertTrue(wait_for(lambda: listening(SOCKS_PORT), timeout=30), output())
            self.assertTrue(wait_for(lambda: not listening(HTTP_PORT), timeout=30), output())
            self.end(gui)
            # The service engine keeps serving after its window went.
            self.assertIsNone(engine.process.poll())

    @staticmethod
    def end(gui):
        if gui.poll() is None:
            gui.kill()
            gui.wait()


if __name__ == "__main__":
    unittest.main()
