"""The tray GUI on a real X display (Xvfb, no tray, no window manager): it starts with its own
engine or against a running "-service" engine (found by what answers on the control channel,
whatever NTService says, also without systemd and without a session bus), shows the splash and
then the main window, receives the engine's events, hands a second start over to the first,
and ends without a process left behind; an engine it found running keeps serving. With a
window manager, the close box asks first; the engine's close request (another GUI attached)
ends the GUI without a question."""
import contextlib
import glob
import os
import socket
import subprocess
import tempfile
import time
import unittest

from gui_session import XSession
from origin_server import OriginServer
from tarvixo import (CLEAN_ENV, CONTROL_PORTS, ControlClient, DEFAULT_INI, TarvixoEngine,
                     merge_ini, program, wait_for, wait_listening, write_ini)

SOURCE = os.environ.get("TARVIXO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LEAKS = os.path.join(SOURCE, "tests", "gui", "lsan.supp")
SOCKS_PORT = DEFAULT_INI["Port"]["SOCKS"]
HTTP_PORT = DEFAULT_INI["Port"]["HTTP"]
ORIGIN = "10.200.0.1"


def is_splash_blue(rgb):
    r, g, b = rgb
    return b > 100 and b > r + 60


def control_ports_answering(home):
    owned = []
    for port in CONTROL_PORTS:
        try:
            ControlClient(home, port, timeout=1.0).close()
            owned.append(port)
        except (OSError, ConnectionError, ValueError):
            pass
    return owned


class GuiProgram:
    """One GUI process of the program with its own runtime folder."""

    def __init__(self, x, home, runtime, extra_env=None):
        env = x.env(os.environ)
        env.update(TARVIXO_HOME=home, XDG_RUNTIME_DIR=runtime,
                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
                   LSAN_OPTIONS="suppressions=%s:print_suppressions=0" % LEAKS,
                   # An install attempt must not add groups to the machine.
                   TARVIXO_GROUPADD="/bin/false")
        for name, value in (extra_env or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.env = env
        self.stderr_path = os.path.join(home, "gui-%d.stderr" % time.monotonic_ns())
        self.stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([program()], env=env, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr)

    def output(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        finally:
            self.stderr.close()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stderr.close()


def instance_sockets(runtime):
    return glob.glob(os.path.join(runtime, "tarvixo", "gui.*.sock"))


def proxy_fetch(url):
    return subprocess.run(["curl", "-sS", "--max-time", "30", "-x",
                           "http://127.0.0.1:%d" % HTTP_PORT, url],
                          capture_output=True, timeout=60, env=CLEAN_ENV)


def send_line(path, line):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(5)
        s.connect(path)
        s.sendall(line.encode() + b"\n")
        return s.recv(4096).decode().strip()


class GuiStartTest(unittest.TestCase):
    def setUp(self):
        self.x = XSession()
        self.x.__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        # The splash shows for 2.5 s: its map and unmap are recorded as they happen.
        watch = self.x.map_watch()
        self.maps = watch.__enter__()
        self.addCleanup(watch.__exit__, None, None, None)
        self.runtime = tempfile.mkdtemp(prefix="tarvixo-run-")
        os.chmod(self.runtime, 0o700)
        # The SOCKS port is taken: the engine reports the conflict to the GUI as a message box.
        self.blocker = socket.socket()
        self.blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.blocker.bind(("0.0.0.0", SOCKS_PORT))
        self.blocker.listen()
        self.addCleanup(self.blocker.close)

    def make_home(self, ini):
        home = tempfile.mkdtemp(prefix="tarvixo-gui-")
        write_ini(os.path.join(home, "Tarvixo.ini"), merge_ini(DEFAULT_INI, ini))
        subprocess.run(["cp", "-r", os.path.join(SOURCE, "Language"), home], check=True)
        return home

    def start_gui(self, home, extra_env=None):
        gui = GuiProgram(self.x, home, self.runtime, extra_env)
        self.addCleanup(gui.kill)
        return gui

    def check_splash_then_window(self, gui):
        # The splash (324 x 204) shows for a few seconds, then only the main window is left.
        splash = (324, 204)
        self.assertTrue(wait_for(lambda: self.maps.was_mapped(splash), timeout=60),
                        "%s\n%s" % (self.maps.text(), gui.output()))
        self.assertTrue(self.x.wait_window("^Tarvixo$"), gui.output())
        self.assertTrue(wait_for(lambda: not self.maps.is_mapped(splash), timeout=15))
        # The main window paints where the splash was; on a busy machine that takes a moment.
        self.assertTrue(wait_for(lambda: not is_splash_blue(self.x.pixel(640, 400)), timeout=30))

    def check_engine_message_arrives(self, gui):
        # The port conflict comes as a box that counts down in its caption.
        self.assertTrue(self.x.wait_window(r"\([0-9]+\)$", timeout=30),
                        "%s\n%s" % (self.x.window_names(), gui.output()))

    def end_gui(self, gui):
        sockets = instance_sockets(self.runtime)
        self.assertEqual(1, len(sockets))
        self.assertEqual("OK", send_line(sockets[0], "APP_EXIT"))
        self.assertEqual(0, gui.wait(), gui.output())
        self.assertEqual([], instance_sockets(self.runtime))

    def test_with_its_own_engine(self):
        home = self.make_home({"System": {"NTService": 0, "StartSocks": 1}})
        gui = self.start_gui(home, {"TARVIXO_SYSTEMCTL": "/bin/false"})
        self.check_splash_then_window(gui)
        self.assertTrue(wait_for(lambda: len(control_ports_answering(home)) == 1, timeout=20))
        self.check_engine_message_arrives(gui)

        # A second start of the same program hands over and ends.
        second = GuiProgram(self.x, home, self.runtime, {"TARVIXO_SYSTEMCTL": "/bin/false"})
        self.assertEqual(0, second.wait(), second.output())
        self.assertIsNone(gui.process.poll())
        self.assertEqual(1, len(control_ports_answering(home)))

        self.end_gui(gui)
        # The in-process engine went with it.
        self.assertEqual([], control_ports_answering(home))

    @contextlib.contextmanager
    def gui_against_service(self, ini):
        """A "-service" engine and a GUI attached to it, once the engine's first box came."""
        units = tempfile.mkdtemp(prefix="tarvixo-units-")
        # "systemctl cat" succeeds: the service counts as installed.
        env = {"TARVIXO_SYSTEMCTL": "/bin/true", "TARVIXO_SYSTEMD_UNIT_DIR": units}
        with TarvixoEngine(ini=ini, env=env) as engine:
            subprocess.run(["cp", "-r", os.path.join(SOURCE, "Language"), engine.home],
                           check=True)
            gui = self.start_gui(engine.home, env)
            self.check_splash_then_window(gui)
            self.check_engine_message_arrives(gui)
            yield engine, gui

    def test_against_a_running_service(self):
        ini = {"System": {"NTService": 1, "StartSocks": 1}}
        with self.gui_against_service(ini) as (engine, gui):
            # The GUI started no engine of its own.
            self.assertEqual([engine.control_port], control_ports_answering(engine.home))
            self.end_gui(gui)
            self.assertIsNone(engine.process.poll())

    def test_beside_a_service_engine_without_systemd_or_session_bus(self):
        # No systemd and a bare X session without a session bus: whatever NTService says, the
        # "-service" engine answering on the control channel is the one the GUI controls.
        origin = OriginServer((ORIGIN, 8000))
        self.addCleanup(origin.close)
        url = "http://%s:8000/small" % ORIGIN
        for nt_service in (0, 1):
            with self.subTest(NTService=nt_service):
                ini = {"System": {"NTService": nt_service, "StartHttp": 1,
                                  "DisableExternalUser": 0}}
                with TarvixoEngine(ini=ini) as engine:
                    subprocess.run(["cp", "-r", os.path.join(SOURCE, "Language"), engine.home],
                                   check=True)
                    engine.wait_services([HTTP_PORT])
                    self.assertEqual(b"small page\n", proxy_fetch(url).stdout)
                    env = {"TARVIXO_SYSTEMCTL": "/bin/false", "DBUS_SESSION_BUS_ADDRESS": None}
                    gui = self.start_gui(engine.home, env)
                    # The window comes first, whatever the tray waits for (that no session
                    # bus is started is the session bus unit test's): a sanitizer build of
                    # the GUI on a loaded machine can take longer than half a minute to show
                    # any window, so the wait here only guards against a hang.
                    self.assertTrue(self.x.wait_window("^Tarvixo$"), gui.output())
                    # No engine of its own: it attached to the one that runs.
                    self.assertEqual([engine.control_port],
                                     control_ports_answering(engine.home))
                    self.end_gui(gui)
                    # Leaving the window left the engine listening and serving, and the
                    # setting as it was.
                    self.assertIsNone(engine.process.poll())
                    self.assertTrue(wait_listening(HTTP_PORT, timeout=2))
                    self.assertEqual(b"small page\n", proxy_fetch(url).stdout)
                    with open(os.path.join(engine.home, "Tarvixo.ini")) as f:
                        self.assertIn("NTService=%d" % nt_service, f.read())

    def test_service_that_cannot_be_installed_runs_in_the_gui(self):
        home = self.make_home({"System": {"NTService": 1}})
        units = tempfile.mkdtemp(prefix="tarvixo-units-")
        gui = self.start_gui(home, {"TARVIXO_SYSTEMCTL": "/bin/false",
                                    "TARVIXO_SYSTEMD_UNIT_DIR": units})
        self.assertTrue(self.x.wait_window("^Tarvixo$"), gui.output())
        # The engine answers from the GUI's own process, and service mode is switched off.
        self.assertTrue(wait_for(lambda: len(control_ports_answering(home)) == 1, timeout=20))
        with open(os.path.join(home, "Tarvixo.ini")) as f:
            self.assertIn("NTService=0", f.read())
        self.end_gui(gui)
        self.assertEqual([], control_ports_answering(home))

    def test_shutdown_switch_ends_the_gui(self):
        home = self.make_home({"System": {"NTService": 0}})
        env = {"TARVIXO_SYSTEMCTL": "/bin/true"}
        gui = self.start_gui(home, env)
        self.assertTrue(self.x.wait_window("^Tarvixo$"), gui.output())
        shutdown = subprocess.run([program(), "-shutdown"], env=dict(gui.env), timeout=60,
                                  capture_output=True)
        self.assertEqual(0, shutdown.returncode, shutdown.stderr)
        self.assertEqual(0, gui.wait(), gui.output())

    def wait_message_box_gone(self, gui):
        # The engine's port-conflict box counts down and closes itself.
        self.assertTrue(wait_for(lambda: not self.x.windows(r"\([0-9]+\)$"), timeout=40),
                        gui.output())

    def test_engine_close_request_ends_the_gui_without_a_question(self):
        ini = {"System": {"NTService": 1, "StartSocks": 1, "CloseConfirm": 1}}
        with self.gui_against_service(ini) as (engine, gui):
            self.wait_message_box_gone(gui)
            # Another event client attaches: the engine tells the GUI attached so far to close.
            events = engine.control(role="Server2Client")
            self.addCleanup(events.close)
            self.assertEqual(0, gui.wait(), gui.output())
            self.assertIsNone(engine.process.poll())

    def test_close_box_asks_first(self):
        wm = subprocess.Popen(["openbox"], env=self.x.env(os.environ),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(wm.wait)
        self.addCleanup(wm.terminate)
        home = self.make_home({"System": {"NTService": 0, "CloseConfirm": 1}})
        gui = self.start_gui(home, {"TARVIXO_SYSTEMCTL": "/bin/true"})
        self.assertTrue(self.x.wait_window("^Tarvixo$"), gui.output())
        self.wait_message_box_gone(gui)
        main = self.x.windows("^Tarvixo$")
        self.assertEqual(1, len(main), self.x.window_names())
        env = self.x.env(os.environ)

        def close_main_window():
            subprocess.run(["xdotool", "windowactivate", "--sync", main[0], "key",
                            "--clearmodifiers", "alt+F4"], env=env, timeout=20, check=True)
            # The question is a second window of the program's title.
            return wait_for(lambda: len(self.x.windows("^Tarvixo$")) == 2, timeout=20)

        # Esc answers No: the GUI goes on.
        self.assertTrue(close_main_window(), self.x.window_names())
        subprocess.run(["xdotool", "key", "Escape"], env=env, timeout=20, check=True)
        self.assertTrue(wait_for(lambda: len(self.x.windows("^Tarvixo$")) == 1, timeout=20))
        time.sleep(1)
        self.assertIsNone(gui.process.poll(), gui.output())
        # Enter takes the default, Yes: the program ends.
        self.assertTrue(close_main_window(), self.x.window_names())
        subprocess.run(["xdotool", "key", "Return"], env=env, timeout=20, check=True)
        self.assertEqual(0, gui.wait(), gui.output())
        self.assertEqual([], control_ports_answering(home))


if __name__ == "__main__":
    unittest.main(verbosity=2)
