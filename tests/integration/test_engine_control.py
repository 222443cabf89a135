"""The running engine's service control: a port held by another process, services moved by
CTRL_APPLY_SERVICES after a settings change, and a start with nothing but defaults."""
import html
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from echo_tunnel import echoes, open_tunnel, start_echo_server
from origin_server import OriginServer
from tarvixo import (CLEAN_ENV, CONTROL_PORTS, DEFAULT_INI, TarvixoEngine, merge_ini, program,
                     wait_for, wait_listening, write_ini)

CTRL_MESSAGE_BOX = 0
CTRL_APPLY_SERVICES = 32876
CTRL_RELOAD_SETTINGS = 32877
CTRL_GET_STATE = 32892
CTRL_ENGINE_STATE = 33767

ORIGIN = "10.200.0.1"
ECHO = "10.200.0.3"
EXTERNAL = "10.200.0.9"  # an address of this host that is none of its LAN addresses
HTTP_ON = {"System": {"StartHttp": 1, "StartSecure": 1, "DisableExternalUser": 0}}
HTTP_FAILED = "HTTP proxy startup failed!"


class PortHolder:
    """Another program (python3) listening on a TCP port, as a process of its own."""

    def __init__(self, port):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-c",
             "import socket, sys\n"
             "s = socket.socket()\n"
             "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
             "s.bind(('0.0.0.0', %d))\n"
             "s.listen(1)\n"
             "print('ready', flush=True)\n"
             "sys.stdin.read()\n" % port],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self.process.stdout.readline().strip() == b"ready"
        self.pid = self.process.pid
        self.path = os.readlink("/proc/%d/exe" % self.pid)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=10)


def next_message_box(events):
    """The next code-0 text event; access-log lines and state changes are passed over."""
    while True:
        event = events.event()
        if event[1] == CTRL_MESSAGE_BOX:
            return event


def conflict_text(holder, port):
    reason = ("Cannot listen on 0.0.0.0 port %d: Address already in use "
              "([Networks] ServerBindIPAddress=0.0.0.0, [Port] HTTP=%d)." % (port, port))
    return "%s\r\n%s\r\n%s[PID %d] is using port %d." % (HTTP_FAILED, reason, holder.path,
                                                         holder.pid, port)


def services_started(control):
    """The engine opens its control channel first and starts its services right after: a
    loaded machine can ask in between."""
    return wait_for(lambda: control.command(CTRL_GET_STATE) == 1)


def curl(proxy, url, timeout=60):
    return subprocess.run(["curl", "-sS", "--max-time", "30", "-x", proxy, url],
                          capture_output=True, timeout=timeout, env=CLEAN_ENV)


def refuses_connections(port, host="127.0.0.1"):
    try:
        socket.create_connection((host, port), timeout=2).close()
        return False
    except ConnectionRefusedError:
        return True



class EngineControlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = OriginServer((ORIGIN, 8000))
        cls.echo = start_echo_server((ECHO, 7000))

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()
        cls.echo.close()

    def test_busy_port_is_reported_kept_for_the_next_gui_and_retried(self):
        port = DEFAULT_INI["Port"]["HTTP"]
        holder = PortHolder(port)
        try:
            with TarvixoEngine(ini=HTTP_ON) as engine:
                control = engine.control()
                # The engine runs on without the HTTP service.
                self.assertTrue(services_started(control))
                # Eleven more failed starts while no GUI listens: twelve texts in all.
                for _ in range(11):
                    self.assertEqual(1, control.command(CTRL_APPLY_SERVICES))
                expected = conflict_text(holder, port)

                events = engine.control(role="Server2Client")
                for number in range(10):
                    id_, code, _, _, text = events.event()
                    self.assertEqual((0, CTRL_MESSAGE_BOX), (id_, code), number)
                    self.assertEqual(expected, text, number)
                # The first ten only, then the engine's state.
                id_, code, _, tick, _ = events.event()
                self.assertEqual((0, CTRL_ENGINE_STATE), (id_, code))
                self.assertNotEqual(0, tick)
                # Every text also went to the journal.
                self.assertEqual(12, engine.stderr().count(expected),
                                 engine.stderr())

                # While a GUI listens, a failure reaches it at once.
                self.assertEqual(1, control.command(CTRL_APPLY_SERVICES))
                self.assertEqual((0, CTRL_MESSAGE_BOX, 0, 0, expected), next_message_box(events))

                # Once the port is free, applying the configuration starts the service.
                holder.close()
                self.assertEqual(1, control.command(CTRL_APPLY_SERVICES))
                self.assertTrue(wait_listening(port))
                result = curl("http://127.0.0.1:%d" % port, "http://%s:8000/small" % ORIGIN)
                self.assertEqual(b"small page\n", result.stdout, result.stderr)
                events.close()
                control.close()
        finally:
            holder.close()

    def test_apply_moves_a_service_to_its_new_port_and_keeps_connections(self):
        old_port, new_port, busy_port = 18080, 18081, 18082
        with TarvixoEngine(ini=HTTP_ON) as engine:
            engine.wait_services([old_port])
            control = engine.control()
            events = engine.control(role="Server2Client")
            self.assertEqual(CTRL_ENGINE_STATE, events.event()[1])
            tunnel = open_tunnel(old_port, "%s:7000" % ECHO)

            def apply(ini):
                write_ini(os.path.join(engine.home, "Tarvixo.ini"),
                          merge_ini(DEFAULT_INI, merge_ini(HTTP_ON, ini)))
                self.assertEqual(1, control.command(CTRL_RELOAD_SETTINGS))
                self.assertEqual(1, control.command(CTRL_APPLY_SERVICES))

            # Nothing changed: the listener and its connections stay as they are.
            apply({})
            self.assertTrue(echoes(tunnel))
            self.assertTrue(wait_listening(old_port))

            # A new port: the service listens there and no longer on the old one; a connection
            # made before the move goes on.
            apply({"Port": {"HTTP": new_port}})
            self.assertTrue(wait_listening(new_port))
            self.assertTrue(refuses_connections(old_port))
            self.assertTrue(echoes(tunnel))
            result = curl("http://127.0.0.1:%d" % new_port, "http://%s:8000/small" % ORIGIN)
            self.assertEqual(b"small page\n", result.stdout, result.stderr)
            self.assertEqual(1, control.command(CTRL_GET_STATE))

            # A port that another program holds: reported; the next apply after it is freed
            # opens it.
            holder = PortHolder(busy_port)
            try:
                apply({"Port": {"HTTP": busy_port}})
                self.assertEqual((0, CTRL_MESSAGE_BOX, 0, 0, conflict_text(holder, busy_port)),
                                 next_message_box(events))
                self.assertTrue(refuses_connections(new_port))
            finally:
                holder.close()
            apply({"Port": {"HTTP": busy_port}})
            self.assertTrue(wait_listening(busy_port))
            self.assertTrue(echoes(tunnel))

            # Every switch of the HTTP port off: the service stops; on again: it starts.
            off = {"System": {"StartHttp": 0, "StartSecure": 0, "StartFTPWeb": 0,
                              "StartGopher": 0}}
            apply(merge_ini({"Port": {"HTTP": busy_port}}, off))
            self.assertTrue(refuses_connections(busy_port))
            self.assertEqual(1, control.command(CTRL_GET_STATE))
            apply({"Port": {"HTTP": busy_port}})
            self.assertTrue(wait_listening(busy_port))
            tunnel.close()
            events.close()
            control.close()


class BadSettingsTest(unittest.TestCase):
    """A value that cannot be used keeps its service stopped, and the journal says which
    section, key and value, under the startup-failure text the GUI knows."""

    ROWS = [  # (meaning, ini, the line after the failure text, a port that must stay closed)
        ("not a number", {"Port": {"HTTP": "abc"}},
         "[Port] HTTP=abc: not a port number (1-65535)", None),
        ("port 0", {"Port": {"HTTP": 0}}, "[Port] HTTP=0: not a port number (1-65535)", None),
        ("above 65535, never wrapped to 4464", {"Port": {"HTTP": 70000}},
         "[Port] HTTP=70000: not a port number (1-65535)", 4464),
        ("negative", {"Port": {"HTTP": -5}}, "[Port] HTTP=-5: not a port number (1-65535)",
         None),
        ("a bind address this host does not have",
         {"Networks": {"ServerBindIPAddress": "10.9.9.9"}},
         "Cannot listen on 10.9.9.9 port 18080: Cannot assign requested address "
         "([Networks] ServerBindIPAddress=10.9.9.9, [Port] HTTP=18080).", 18080),
        ("a bind address that is no address", {"Networks": {"ServerBindIPAddress": "lan"}},
         "[Networks] ServerBindIPAddress=lan: not an IPv4 address", 18080),
    ]

    def test_each_bad_value_is_named_in_the_journal(self):
        for meaning, ini, reason, closed_port in self.ROWS:
            with self.subTest(meaning):
                with TarvixoEngine(ini=merge_ini(HTTP_ON, ini)) as engine:
                    control = engine.control()
                    self.assertTrue(services_started(control))
                    expected = HTTP_FAILED + "\r\n" + reason
                    self.assertTrue(wait_for(lambda: expected in engine.stderr()),
                                    engine.stderr())
                    self.assertNotIn("HTTP proxy listening", engine.stderr())
                    if closed_port:
                        self.assertTrue(refuses_connections(closed_port))
                    control.close()


class SwitchReportsStartFailureTest(unittest.TestCase):
    """The one-shot switches that make the engine start or read its services' settings end
    with 1 and the journal's reason while a switched-on service is down; 0 once all run."""

    def run_switch(self, engine, switch):
        return subprocess.run([program(), switch], env=engine.env, capture_output=True,
                              text=True, timeout=60)

    def test_restart_start_and_update_tell_why_a_service_is_down(self):
        port = 18090
        with TarvixoEngine(ini=merge_ini(HTTP_ON, {"Port": {"HTTP": port}})) as engine:
            engine.wait_services([port])
            for switch in ["-restart", "-start", "-update"]:
                with self.subTest(switch, state="every service runs"):
                    result = self.run_switch(engine, switch)
                    self.assertEqual(0, result.returncode, result.stderr)
                    self.assertEqual("", result.stderr)

            ini = os.path.join(engine.home, "Tarvixo.ini")
            write_ini(ini, merge_ini(DEFAULT_INI, merge_ini(HTTP_ON, {"Port": {"HTTP": 70000}})))
            reason = HTTP_FAILED + "\n[Port] HTTP=70000: not a port number (1-65535)\n"
            # -update reads the value without restarting: the running service keeps its port,
            # but the settings it would start with are refused now, not at the next restart.
            for switch in ["-update", "-restart", "-start"]:
                with self.subTest(switch, state="[Port] HTTP=70000"):
                    result = self.run_switch(engine, switch)
                    self.assertEqual(1, result.returncode, result.stderr)
                    self.assertIn(reason, result.stderr)
            self.assertTrue(refuses_connections(port))

            # A port that another program holds: the reason names the holder, as the journal.
            holder = PortHolder(port)
            try:
                write_ini(ini, merge_ini(DEFAULT_INI, merge_ini(HTTP_ON, {"Port": {"HTTP": port}})))
                result = self.run_switch(engine, "-restart")
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(conflict_text(holder, port).replace("\r\n", "\n"), result.stderr)
            finally:
                holder.close()
            result = self.run_switch(engine, "-restart")
            self.assertEqual((0, ""), (result.returncode, result.stderr))
            self.assertTrue(wait_listening(port))


class DefaultStartTest(unittest.TestCase):
    """What the README's run command does: "Tarvixo -service" with an empty program folder."""

    def test_empty_program_folder_runs_with_the_defaults(self):
        origin = OriginServer((ORIGIN, 8000))
        home = tempfile.mkdtemp(prefix="tarvixo-defaults-")
        stderr_path = os.path.join(home, "..", os.path.basename(home) + ".stderr")
        env = dict(CLEAN_ENV, TARVIXO_HOME=home, TARVIXO_SYSTEMCTL="/bin/false",
                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=1")
        try:
            with open(stderr_path, "wb") as err:
                engine = subprocess.Popen([program(), "-service"], env=env,
                                          stdout=subprocess.DEVNULL, stderr=err)
                try:
                    self.assertTrue(wait_listening(808), "the HTTP proxy's default port")
                    self.assertTrue(any(wait_listening(p, timeout=0.5) for p in CONTROL_PORTS))
                    key = os.path.join(home, "Control.key")
                    self.assertEqual(0o600, stat.S_IMODE(os.stat(key).st_mode))

                    # By default everybody on this host's networks is served, and nobody who
                    # arrives on another address.
                    url = "http://%s:8000/small" % ORIGIN
                    result = curl("http://127.0.0.1:808", url)
                    self.assertEqual(b"small page\n", result.stdout, result.stderr)
                    result = curl("http://%s:808" % EXTERNAL, url)
                    self.assertIn("The proxy server blocked the external users' connections.",
                                  html.unescape(result.stdout.decode()))
                    self.assertNotIn(b"small page", result.stdout)
                finally:
                    engine.send_signal(signal.SIGTERM)
                    status = engine.wait(timeout=30)
            with open(stderr_path, encoding="utf-8", errors="replace") as f:
                stderr = f.read()
            self.assertEqual(0, status, stderr)
            self.assertNotIn("Sanitizer", stderr)
            self.assertNotIn("runtime error", stderr)
            self.assertTrue(refuses_connections(808))
        finally:
            origin.close()
            shutil.rmtree(home, ignore_errors=True)
            if os.path.exists(stderr_path):
                os.remove(stderr_path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
