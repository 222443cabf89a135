"""Runs the real Tarvixo engine for integration tests.

    with TarvixoEngine(ini={"Port": {"HTTP": 18080}}) as engine:
        ...                      # engine.home, engine.control_port, engine.run("-stop")
    # leaving the block stops it with SIGTERM and checks exit status 0

TARVIXO_BIN names the program. The program folder is a fresh temporary folder (TARVIXO_HOME).
Every service is off unless the test's ini turns it on; ports default to high numbers.
"""
import glob
import hashlib
import hmac
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

# High ports for every service, so that tests never need privileges.
DEFAULT_INI = {
    "Port": {"HTTP": 18080, "SOCKS": 11080, "FTP": 12121, "Telnet": 12323, "News": 11119,
             "Admin": 18088},
    "Mail": {"PortSMTP": 12525, "PortPOP3": 11110},
    "System": {"StartHttp": 0, "StartFTPWeb": 0, "StartGopher": 0, "StartSecure": 0,
               "StartSocks": 0, "StartFtp": 0, "StartTelnet": 0, "StartNews": 0,
               "StartMail": 0, "StartDNS": -1, "StartMap": 0, "StartAdmin": 0,
               "AutoDetect": 0},
}

CONTROL_PORTS = range(8001, 8021)
CTRL_SAVE_TRAFFIC = 32886

# The environment for clients such as curl: no proxy variables of the host's own.
CLEAN_ENV = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}


def program():
    path = os.environ.get("TARVIXO_BIN")
    if not path:
        raise RuntimeError("TARVIXO_BIN is not set")
    return path


def program_version():
    """The version the program says it is ("8.0.1"): what its greetings and packages carry."""
    result = subprocess.run([program(), "--version"], capture_output=True, text=True,
                            timeout=60, check=True)
    return result.stdout.split()[-1]


def write_ini(path, sections):
    with open(path, "w", encoding="utf-8") as f:
        for section, keys in sections.items():
            f.write("[%s]\n" % section)
            for key, value in keys.items():
                f.write("%s=%s\n" % (key, value))
            f.write("\n")


def merge_ini(base, overrides):
    merged = {s: dict(k) for s, k in base.items()}
    for section, keys in (overrides or {}).items():
        merged.setdefault(section, {}).update(keys)
    return merged


def wait_listening(port, host="127.0.0.1", timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def wait_for(predicate, timeout=10.0):
    """Polls predicate until it holds or timeout seconds pass; returns its last answer."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def curl_from(client, *args, timeout=60):
    """curl from the LAN address client with the given arguments, its body written to a file:
    (exit status, body bytes, stderr text)."""
    out = tempfile.mktemp(prefix="curl-")
    try:
        result = subprocess.run(["curl", "-sS", "--max-time", "30", "--interface", client,
                                 "-o", out] + list(args),
                                capture_output=True, timeout=timeout, env=CLEAN_ENV)
        body = b""
        if os.path.exists(out):
            with open(out, "rb") as f:
                body = f.read()
        return result.returncode, body, result.stderr.decode(errors="replace")
    finally:
        if os.path.exists(out):
            os.unlink(out)


def access_log(engine):
    """The lines of the engine's access logs (each file's header line left out)."""
    lines = []
    for path in sorted(glob.glob(os.path.join(engine.home, "Log", "log*.txt"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            lines += [line.rstrip("\r\n") for line in f][1:]
    return lines


def established_to(host, port):
    """This namespace's established TCP connections towards host:port, as ss lists them."""
    out = subprocess.run(["ss", "-Htn", "state", "established", "dst", "%s:%d" % (host, port)],
                         capture_output=True, text=True, check=True).stdout
    return [line for line in out.splitlines() if line.strip()]


def received_today(engine, user):
    """The account's received bytes of today, from the traffic file the engine saves when told."""
    control = engine.control()
    try:
        control.command(CTRL_SAVE_TRAFFIC)
    finally:
        control.close()
    for path in sorted(glob.glob(os.path.join(engine.home, "Log", "data*.txt"))):
        with open(path, "rb") as f:
            for line in f.read().split(b"\r\n"):
                fields = line.split(b"\t")
                if len(fields) == 3 and fields[0] == user.encode():
                    return int(fields[1])
    return 0


def recv_exact(sock, n):
    """n bytes, or fewer when the peer closes first."""
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def recv_all(sock):
    """Everything the peer sends until it closes (a reset also ends it)."""
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk


def answer_behind_unread_body(port, head, body_length, source=None, host="127.0.0.1",
                              timeout=20):
    """Sends a request head and body_length bytes of body that the server is not expected to
    read, and reads the answer until the server ends the connection. The body goes from a
    thread of its own, so a full window never keeps the answer from being read. Returns
    (answer bytes, "closed" or "reset", the sending error or None)."""
    sock = socket.create_connection((host, port), timeout=timeout,
                                    source_address=(source, 0) if source else None)
    outcome = {"error": None}

    def send():
        try:
            sock.sendall(head + b"x" * body_length)
        except OSError as error:
            outcome["error"] = error

    sender = threading.Thread(target=send)
    sender.start()
    answer, ended = b"", "closed"
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            answer += chunk
    except ConnectionResetError:
        ended = "reset"
    sender.join(timeout)
    sock.close()
    return answer, ended, outcome["error"]


class ControlClient:
    """A client of the control channel that proves the install secret like the program does."""

    def __init__(self, home, port, role="Client2Server", secret=None, timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""
        self.greeting = self.read_line()
        server_nonce = self.read_line()
        if secret is None:
            with open(os.path.join(home, "Control.key"), encoding="ascii") as f:
                secret = f.read().strip()
        key = secret.encode()
        client_nonce = os.urandom(16).hex()
        proof = self._proof(key, "client", server_nonce, client_nonce)
        self.send(("%s %s\r\n" % (client_nonce, proof)).encode())
        answer = self.read_line()
        if not hmac.compare_digest(answer, self._proof(key, "server", server_nonce, client_nonce)):
            raise ConnectionError("the server did not prove the secret")
        self.send((role + "\r\n").encode())

    @staticmethod
    def _proof(key, side, server_nonce, client_nonce):
        message = "Tarvixo control %s\n%s\n%s" % (side, server_nonce, client_nonce)
        return hmac.new(key, message.encode(), hashlib.sha256).hexdigest()

    def send(self, data):
        self.sock.sendall(data)

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("control connection closed")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.rstrip(b"\r").decode("utf-8", "replace")

    def read_block(self):
        lines = []
        while True:
            line = self.read_line()
            if line == ".":
                return "\r\n".join(lines)
            lines.append(line[1:] if line.startswith(".") else line)

    def command(self, code, id_=0, wparam=0, lparam=0):
        self.send(("%u,%u,%u,%u\r\n" % (id_ & 0xFFFFFFFF, code, wparam, lparam)).encode())
        return int(self.read_line())

    def event(self):
        """(id, code, wparam, lparam, text or None); ids come back signed."""
        fields = [int(x) for x in self.read_line().split(",")]
        id_ = fields[0] - (1 << 32) if fields[0] >= 1 << 31 else fields[0]
        code = fields[1]
        text = None
        if code in (0, 12, 323) or id_ == -1:
            text = self.read_block()
        return id_, code, fields[2], fields[3], text

    def close(self):
        self.sock.close()


class TarvixoEngine:
    def __init__(self, ini=None, env=None, args=("-service",), wrapper=()):
        """wrapper: a command that runs the program (its arguments follow), e.g. capsh."""
        self.home = tempfile.mkdtemp(prefix="tarvixo-home-")
        write_ini(os.path.join(self.home, "Tarvixo.ini"), merge_ini(DEFAULT_INI, ini))
        self.env = dict(os.environ, TARVIXO_HOME=self.home)
        self.env.setdefault("TARVIXO_SYSTEMCTL", "/bin/false")
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        self.env.update(env or {})
        self.args = list(args)
        self.wrapper = list(wrapper)
        self.process = None
        self.stderr_path = os.path.join(self.home, "engine.stderr")
        self.control_port = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, kind, value, tb):
        try:
            if self.process and self.process.poll() is None:
                status = self.stop()
                if kind is None:
                    assert status == 0, "engine exit status %s\n%s" % (status, self.stderr())
        finally:
            if not self.stderr_file.closed:
                self.stderr_file.close()
            if kind is None:
                shutil.rmtree(self.home, ignore_errors=True)
            else:
                print("engine folder kept: %s\n%s" % (self.home, self.stderr()))

    def start(self, timeout=60.0):
        # The timeout only guards against a hang: a sanitizer build on a loaded machine can
        # take many seconds to open its control channel or to print why it will not.
        self.stderr_file = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(self.wrapper + [program()] + self.args, env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr_file)
        deadline = time.time() + timeout
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("engine ended early (%s):\n%s"
                                   % (self.process.returncode, self.stderr()))
            for port in CONTROL_PORTS:
                if self._owns_port(port):
                    self.control_port = port
                    return
            if time.time() >= deadline:
                raise RuntimeError("engine did not open its control channel:\n" + self.stderr())
            time.sleep(0.05)

    def _owns_port(self, port):
        try:
            client = ControlClient(self.home, port, role="Client2Server", timeout=2.0)
        except (OSError, ConnectionError, ValueError):
            return False
        client.close()
        return True

    def wait_services(self, ports, timeout=10.0):
        for port in ports:
            if not wait_listening(port, timeout=timeout):
                raise RuntimeError("port %d does not listen:\n%s" % (port, self.stderr()))

    def control(self, role="Client2Server"):
        return ControlClient(self.home, self.control_port, role=role)

    def run(self, *args, timeout=60, env=None):
        """Runs the program with switches against this engine's folder."""
        full_env = dict(self.env)
        full_env.update(env or {})
        return subprocess.run([program()] + list(args), env=full_env, capture_output=True,
                              timeout=timeout)

    def stop(self, timeout=30.0):
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.stderr_file.close()
        return status

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""
