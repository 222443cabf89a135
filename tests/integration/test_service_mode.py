"""Tarvixo -service in the foreground, driven by its own command-line switches."""
import os
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

from tarvixo import ControlClient, TarvixoEngine, wait_for
from wrapped_accounts import sanitizer_runtime

CTRL_START_SERVICES = 32874
CTRL_STOP_SERVICES = 32875
CTRL_GET_STATE = 32892
CTRL_ENGINE_STATE = 33767


def make_fake_systemctl(folder, kill_on_stop_pid_file=None):
    """A systemctl that logs its arguments; "stop" can SIGTERM the engine like systemd would."""
    log = os.path.join(folder, "systemctl.log")
    script = os.path.join(folder, "fake-systemctl")
    kill = ""
    if kill_on_stop_pid_file:
        kill = 'if [ "$1" = stop ]; then kill -TERM "$(cat %s)"; fi' % kill_on_stop_pid_file
    with open(script, "w") as f:
        f.write(textwrap.dedent("""\
            #!/bin/sh
            echo "$*" >> %s
            %s
            if [ "$1" = cat ]; then [ -f "$TARVIXO_SYSTEMD_UNIT_DIR/$2" ]; exit $?; fi
            if [ "$1" = is-active ]; then echo active; fi
            if [ "$1" = is-enabled ]; then echo enabled; fi
            exit 0
            """ % (log, kill)))
    os.chmod(script, stat.S_IRWXU)
    return script, log


def make_fake_groupadd(folder):
    """A groupadd that only logs its arguments: tests never add groups to the machine."""
    log = os.path.join(folder, "groupadd.log")
    script = os.path.join(folder, "fake-groupadd")
    with open(script, "w") as f:
        f.write('#!/bin/sh\necho "$*" >> %s\n' % log)
    os.chmod(script, stat.S_IRWXU)
    return script, log


def write_file(path, text, mode):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def folder_state(folder):
    """Every path under folder with its owner, group, mode and (for files) content."""
    state = {}
    for parent, folders, files in os.walk(folder):
        for name in [""] + folders + files:
            path = os.path.join(parent, name)
            info = os.lstat(path)
            content = None
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            state[os.path.relpath(path, folder)] = (info.st_uid, info.st_gid,
                                                   stat.S_IMODE(info.st_mode), content)
    return state


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.strip() for line in f]


def services_started(control):
    """The engine opens its control channel first and starts the services right after: a
    loaded machine can ask in between."""
    return wait_for(lambda: control.command(CTRL_GET_STATE) == 1)


class ServiceModeTest(unittest.TestCase):
    def test_switches_drive_the_running_engine(self):
        with TarvixoEngine() as engine:
            control = engine.control()
            self.assertTrue(services_started(control))

            events = engine.control(role="Server2Client")
            id_, code, _, tick, _ = events.event()
            self.assertEqual((0, CTRL_ENGINE_STATE), (id_, code))
            self.assertNotEqual(0, tick)

            cases = [  # (switch, state afterwards)
                ("-stop", 0),
                ("-START", 1),   # switches ignore case
                ("-restartNOW", 1),  # "-restart" only has to begin the line
                ("-update", 1),
                ("-stop", 0),
                ("-start", 1),
            ]
            for switch, state in cases:
                result = engine.run(switch)
                self.assertEqual(0, result.returncode, (switch, result.stderr))
                self.assertEqual(state, control.command(CTRL_GET_STATE), switch)

            # "-start x" is no switch: the GUI start, which this build does not have.
            result = engine.run("-start", "x")
            self.assertNotEqual(0, result.returncode)
            self.assertEqual(1, control.command(CTRL_GET_STATE))
            control.close()

            # SIGTERM: the attached GUI learns that the engine stopped, then the process ends 0.
            status = engine.stop()
            self.assertEqual(0, status, engine.stderr())
            # Earlier switches queued state events of their own: the last one before the
            # engine closed the connection is what counts.
            states = []
            while True:
                try:
                    _, code, _, tick, _ = events.event()
                except (ConnectionError, OSError):
                    break
                if code == CTRL_ENGINE_STATE:
                    states.append(tick)
            self.assertTrue(states)
            self.assertEqual(0, states[-1], states)
            events.close()
            self.assertNotIn("Sanitizer", engine.stderr())

    def test_client_without_the_secret_changes_nothing(self):
        with TarvixoEngine() as engine:
            control = engine.control()
            self.assertTrue(services_started(control))
            control.close()
            attempts = [
                ("command line instead of a proof", b"0,%d,0,0\r\n" % CTRL_STOP_SERVICES),
                ("role line instead of a proof", b"Client2Server\r\n0,%d,0,0\r\n"
                 % CTRL_STOP_SERVICES),
                ("wrong proof", b"%s %s\r\nClient2Server\r\n0,%d,0,0\r\n"
                 % (b"a" * 32, b"b" * 64, CTRL_STOP_SERVICES)),
            ]
            for meaning, payload in attempts:
                s = socket.create_connection(("127.0.0.1", engine.control_port), timeout=10)
                s.recv(4096)  # greeting and nonce
                s.sendall(payload)
                received = b""
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    received += chunk
                s.close()
                self.assertEqual(b"", received, meaning)  # closed without a word
                self.assertEqual(1, engine.control().command(CTRL_GET_STATE), meaning)

            with self.assertRaises(ConnectionError):
                ControlClient(engine.home, engine.control_port, secret="0" * 64)

            # The one-shot switches of another install (another secret) reach nothing.
            other = tempfile.mkdtemp(prefix="tarvixo-other-")
            with open(os.path.join(other, "Control.key"), "w") as f:
                f.write("1" * 64 + "\n")
            os.chmod(os.path.join(other, "Control.key"), 0o600)  # a key as the program keeps it
            result = engine.run("-stop", env={"TARVIXO_HOME": other})
            self.assertEqual(1, result.returncode)
            self.assertIn(b"Cannot connect to the control service.", result.stderr)
            self.assertEqual(1, engine.control().command(CTRL_GET_STATE))

    def test_readiness_and_stop_are_told_to_systemd(self):
        folder = tempfile.mkdtemp(prefix="tarvixo-notify-")
        path = os.path.join(folder, "notify")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        listener.bind(path)
        listener.settimeout(20)
        with TarvixoEngine(env={"NOTIFY_SOCKET": path}) as engine:
            self.assertEqual(b"READY=1", listener.recv(256))
            self.assertEqual(0, engine.stop())
            self.assertEqual(b"STOPPING=1", listener.recv(256))
        listener.close()

    def test_shutdown_stops_the_unit_and_waits_for_the_engine(self):
        with TarvixoEngine() as engine:
            pid_file = os.path.join(engine.home, "engine.pid")
            with open(pid_file, "w") as f:
                f.write(str(engine.process.pid))
            script, log = make_fake_systemctl(engine.home, kill_on_stop_pid_file=pid_file)
            result = engine.run("-shutdown", env={"TARVIXO_SYSTEMCTL": script})
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertIn("stop Tarvixo.service", read_log(log))
            # -shutdown returned only after the engine had gone.
            self.assertEqual(0, engine.process.wait(timeout=1))


class ServiceInstallTest(unittest.TestCase):
    def test_install_and_uninstall_write_enable_and_remove_the_unit(self):
        home = tempfile.mkdtemp(prefix="tarvixo-install-")
        units = os.path.join(home, "units")
        os.mkdir(units)
        # A program path with a blank, '%' and '$' must survive systemd's own parsing.
        folder = os.path.join(home, "my programs %1 $x")
        os.mkdir(folder)
        program = os.path.join(folder, "Tarvixo")
        os.symlink(os.environ["TARVIXO_BIN"], program)
        program_real = os.path.realpath(program)
        script, log = make_fake_systemctl(home)
        groupadd, groupadd_log = make_fake_groupadd(home)
        env = dict(os.environ, TARVIXO_HOME=home, TARVIXO_SYSTEMCTL=script,
                   TARVIXO_SYSTEMD_UNIT_DIR=units, TARVIXO_GROUPADD=groupadd,
                   TARVIXO_SYSTEMD_RUN_DIR=units)

        result = subprocess.run([program, "-installsvr"], env=env, capture_output=True,
                                timeout=60)
        self.assertEqual(0, result.returncode, result.stderr)
        # The administrators' group is asked for (the fake makes none, so files stay private).
        self.assertEqual(["--system tarvixo"], read_log(groupadd_log))
        unit_name = os.path.basename(program_real) + ".service"
        with open(os.path.join(units, unit_name)) as f:
            unit = f.read()
        quoted = program_real.replace("\\", "\\\\").replace('"', '\\"') \
            .replace("%", "%%").replace("$", "$$")
        for line in ['ExecStart="%s" -service' % quoted,
                     'Environment="TARVIXO_HOME=%s"' % home.replace("%", "%%"),
                     "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_RAW",
                     "TasksMax=infinity", "WantedBy=multi-user.target", "Type=notify"]:
            self.assertIn(line + "\n", unit)
        with open(os.path.join(home, "Tarvixo.ini")) as f:
            self.assertIn("NTService=1", f.read())
        self.assertEqual(["cat " + unit_name, "cat " + unit_name, "daemon-reload",
                          "enable " + unit_name, "start " + unit_name, "is-active " + unit_name],
                         read_log(log))

        # Installing again stops and disables the old unit first.
        os.remove(log)
        result = subprocess.run([program, "-installsvr"], env=env, capture_output=True,
                                timeout=60)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(["cat " + unit_name, "stop " + unit_name, "disable " + unit_name],
                         read_log(log)[3:6])

        # -uninstsvr removes it and ends there, successfully.
        os.remove(log)
        result = subprocess.run([program, "-uninstsvr"], env=env, capture_output=True,
                                timeout=60)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(units, unit_name)))
        self.assertEqual(["stop " + unit_name, "disable " + unit_name, "daemon-reload"],
                         read_log(log))

    def test_without_systemd_nothing_is_changed(self):
        home = tempfile.mkdtemp(prefix="tarvixo-no-systemd-")
        units = os.path.join(home, "units")
        os.mkdir(units)
        write_file(os.path.join(home, "Tarvixo.ini"), "[System]\nStartHttp=1\n", 0o640)
        os.chmod(home, 0o750)
        script, log = make_fake_systemctl(home)
        groupadd, groupadd_log = make_fake_groupadd(home)
        before = folder_state(home)
        env = dict(os.environ, TARVIXO_HOME=home, TARVIXO_SYSTEMCTL=script,
                   TARVIXO_SYSTEMD_UNIT_DIR=units, TARVIXO_GROUPADD=groupadd,
                   TARVIXO_SYSTEMD_RUN_DIR=os.path.join(home, "no-such-folder"))
        result = subprocess.run([os.environ["TARVIXO_BIN"], "-installsvr"], env=env,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn("systemd is not running", result.stderr)
        self.assertIn('%s -service"' % os.environ["TARVIXO_BIN"], result.stderr)
        self.assertIn("nothing was changed", result.stderr)
        self.assertEqual(before, folder_state(home))
        self.assertEqual([], read_log(log))
        self.assertEqual([], read_log(groupadd_log))

    def test_failed_install_puts_back_the_folder_the_group_and_the_unit(self):
        """systemd refuses the start: the group that the install added, the files it made, and
        the group and mode it gave the folder and its files are all as they were."""
        for failing in ["daemon-reload", "start"]:
            with self.subTest(failing=failing):
                self.check_failed_install_is_undone(failing)

    def check_failed_install_is_undone(self, failing):
        home = tempfile.mkdtemp(prefix="tarvixo-install-fails-")
        units = os.path.join(home, "units")
        os.mkdir(units)
        os.chmod(home, 0o700)
        write_file(os.path.join(home, "Tarvixo.ini"), "[Port]\nHTTP=3128\n", 0o600)
        write_file(os.path.join(home, "AccInfo.ini"), "[System]\nAuthModel=1\n", 0o640)
        accounts = tempfile.mkdtemp(prefix="tarvixo-groups-", dir=home)
        group_file = os.path.join(accounts, "group")
        write_file(group_file, "root:x:0:\nusers:x:100:\n", 0o644)
        write_file(os.path.join(accounts, "passwd"), "root:x:0:0::/root:/bin/sh\n", 0o644)
        # groupadd and groupdel edit the group file that nss_wrapper answers from.
        groupadd = os.path.join(accounts, "groupadd")
        write_file(groupadd, '#!/bin/sh\necho "$2:x:4242:" >> %s\n' % group_file, 0o700)
        groupdel = os.path.join(accounts, "groupdel")
        write_file(groupdel, '#!/bin/sh\nsed -i "/^$1:/d" %s\n' % group_file, 0o700)
        systemctl = os.path.join(accounts, "systemctl")
        write_file(systemctl, '#!/bin/sh\n[ "$1" = %s ] && exit 1\n'
                              '[ "$1" = cat ] && exit 1\nexit 0\n' % failing, 0o700)
        before = folder_state(home)
        with open(group_file) as f:
            groups_before = f.read()
        binary = os.environ["TARVIXO_BIN"]
        env = dict(os.environ, TARVIXO_HOME=home, TARVIXO_SYSTEMCTL=systemctl,
                   TARVIXO_SYSTEMD_UNIT_DIR=units, TARVIXO_SYSTEMD_RUN_DIR=units,
                   TARVIXO_GROUPADD=groupadd, TARVIXO_GROUPDEL=groupdel,
                   LD_PRELOAD=" ".join(sanitizer_runtime(binary) +
                                       ["/usr/lib/x86_64-linux-gnu/libnss_wrapper.so"]),
                   NSS_WRAPPER_GROUP=group_file,
                   NSS_WRAPPER_PASSWD=os.path.join(accounts, "passwd"))
        result = subprocess.run([binary, "-installsvr"], env=env, capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn("systemctl %s" % failing, result.stderr)
        self.assertIn("everything it had changed was put back", result.stderr)
        self.assertEqual(before, folder_state(home))
        with open(group_file) as f:
            self.assertEqual(groups_before, f.read())

    def test_unit_file_passes_systemd_analyze(self):
        home = tempfile.mkdtemp(prefix="tarvixo-verify-")
        units = os.path.join(home, "units")
        os.mkdir(units)
        script, _ = make_fake_systemctl(home)
        groupadd, _ = make_fake_groupadd(home)
        env = dict(os.environ, TARVIXO_HOME=home, TARVIXO_SYSTEMCTL=script,
                   TARVIXO_SYSTEMD_UNIT_DIR=units, TARVIXO_GROUPADD=groupadd,
                   TARVIXO_SYSTEMD_RUN_DIR=units)
        subprocess.run([os.environ["TARVIXO_BIN"], "-installsvr"], env=env, check=True,
                       capture_output=True, timeout=60)
        unit = os.path.join(units, os.listdir(units)[0])
        result = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True,
                                text=True, timeout=60)
        problems = [line for line in result.stderr.splitlines()
                    if os.path.basename(unit) in line]
        self.assertEqual([], problems, result.stderr)


class OneShotSwitchTest(unittest.TestCase):
    """Every switch ends, with the exit code its help text documents and the engine in the
    state the switch asked for, whether an engine runs or not, and none starts the system
    service behind the administrator's back."""

    # The switch's own waits add up to less than 15 s. On a loaded machine a sanitizer build
    # takes many seconds more just to start and to check for leaks at exit ("-h" alone took
    # 15 s there), so wall time can only tell a hang: a switch that waits on an engine without
    # bound, or on a service it started, never ends.
    HANG_LIMIT = 120

    def run_switch(self, switch, home, systemctl):
        env = dict(os.environ, TARVIXO_HOME=home, TARVIXO_SYSTEMCTL=systemctl,
                   TARVIXO_SYSTEMD_UNIT_DIR=os.path.join(home, "units"))
        return subprocess.run([os.environ["TARVIXO_BIN"], switch], env=env,
                              capture_output=True, text=True, timeout=self.HANG_LIMIT)

    def test_switches_without_an_engine(self):
        home = tempfile.mkdtemp(prefix="tarvixo-switches-")
        os.mkdir(os.path.join(home, "units"))
        script, log = make_fake_systemctl(home)
        cases = [  # (switch, exit code, text in the output)
            ("-h", 0, "-installsvr"), ("--help", 0, "Exit codes"), ("/?", 0, "-uninstall: uninstall program"),
            ("-bogus", 2, 'unknown switch "-bogus"'), ("-start", 1, "no engine is running"),
            ("-stop", 1, "no engine is running"), ("-restart", 1, "no engine is running"),
            ("-update", 1, "no engine is running"), ("-shutdown", 0, ""),
            ("-uninstall", 0, ""), ("-uninstsvr", 0, ""),
        ]
        for switch, code, text in cases:
            with self.subTest(switch):
                result = self.run_switch(switch, home, script)
                self.assertEqual(code, result.returncode, result.stdout + result.stderr)
                self.assertIn(text, result.stdout + result.stderr)
        self.assertFalse([l for l in read_log(log) if l.startswith("start")], read_log(log))

    def test_switches_against_a_running_engine(self):
        # -service here is not the systemd unit: -shutdown and -uninstall end it themselves.
        commands = [  # (switch, exit code, services running afterwards)
            ("-stop", 0, 0), ("-start", 0, 1), ("-stop", 0, 0), ("-restart", 0, 1),
            ("-update", 0, 1),
        ]
        with TarvixoEngine() as engine:
            control = engine.control()
            self.assertTrue(services_started(control))
            script, log = make_fake_systemctl(engine.home)
            for switch, code, state in commands:
                with self.subTest(switch):
                    result = self.run_switch(switch, engine.home, script)
                    self.assertEqual(code, result.returncode, result.stderr)
                    # The switch ends after the engine's reply: the state is already there.
                    self.assertEqual(state, control.command(CTRL_GET_STATE), switch)
            control.close()
            self.assertFalse([l for l in read_log(log) if l.startswith("start")])
        for switch in ["-shutdown", "-uninstall"]:
            with self.subTest(switch):
                engine = TarvixoEngine()
                engine.start()
                try:
                    result = self.run_switch(switch, engine.home, "/bin/false")
                    self.assertEqual(0, result.returncode, result.stderr)
                    # Its instance lock is gone; the leak check at exit may still run.
                    self.assertEqual(0, engine.process.wait(timeout=60), engine.stderr())
                finally:
                    if engine.process.poll() is None:
                        engine.stop()
                    engine.stderr_file.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
