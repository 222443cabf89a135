"""The FTP port with real clients: lftp and curl log in as "user@host" through the proxy to
pyftpdlib, in passive and active mode, with byte-exact transfers both ways; raw control lines
for the login's forms, the data commands' checks and the refusals; a scripted server for
greetings and a 227 that names another host."""
import ftplib
import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

from accounts_file import AUTH_IP, PERMIT_ALL, PERMIT_ONLY, write_accounts
from ftp_peers import PASSWORD, USER, PyFtpServer, ScriptedFtpServer
from tarvixo import CLEAN_ENV, TarvixoEngine, recv_all, wait_for

PROXY = "10.200.0.9"          # the proxy host's address as LAN clients reach it
PORT = 12121
CLIENT = "10.200.1.2"
OTHER_CLIENT = "10.200.1.3"
SERVER = "10.200.0.1"         # server1.test: pyftpdlib on port 21
SCRIPTED = "10.200.0.2"       # server2.test: scripted servers
BYSTANDER = "10.200.0.5"      # a host that a hostile server names
CTRL_GET_CONNECTION_COUNT = 32880
BIG = 50 * 1024 * 1024

INI = {"System": {"StartFtp": 1, "DisableExternalUser": 0, "SocketIdleTimeout": 30},
       "Port": {"FTP": PORT}}


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(os.urandom(n))
            left -= n


def lftp(script, user="%s@%s" % (USER, SERVER), password=PASSWORD, client=CLIENT, cwd=None):
    settings = ("set ftp:ssl-allow no; set net:socket-bind-ipv4 %s; set net:max-retries 1; "
                "set net:timeout 20; set cmd:fail-exit yes; " % client)
    command = ["lftp", "-u", "%s,%s" % (user, password), "-p", str(PORT), PROXY,
               "-e", settings + script + "; quit"]
    return subprocess.run(command, capture_output=True, timeout=300, cwd=cwd, env=CLEAN_ENV)


def curl(*args, client=CLIENT):
    command = ["curl", "-sS", "--max-time", "120", "--interface", client] + list(args)
    return subprocess.run(command, capture_output=True, timeout=300, env=CLEAN_ENV)


class Control:
    """A raw control connection to the proxy from a LAN client."""

    def __init__(self, client=CLIENT):
        self.sock = socket.socket()
        self.sock.settimeout(15)
        self.sock.bind((client, 0))
        self.sock.connect((PROXY, PORT))
        self.reader = self.sock.makefile("rb")

    def line(self):
        return self.reader.readline().decode(errors="replace").rstrip("\r\n")

    def reply(self):
        """Every line of one reply; the last one is the final line."""
        lines = [self.line()]
        while not (len(lines[-1]) > 3 and lines[-1][:3].isdigit() and lines[-1][3] == " "):
            if lines[-1] == "":
                break
            lines.append(self.line())
        return lines

    def send(self, text):
        self.sock.sendall(text.encode() + b"\r\n")

    def close(self):
        self.reader.close()
        self.sock.close()


class FtpProxyTestCase(unittest.TestCase):
    ACCOUNTS = dict(auth_model=PERMIT_ALL, auth_type=AUTH_IP)

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ftp-root-")
        cls.work = tempfile.mkdtemp(prefix="ftp-client-")
        cls.server = PyFtpServer(SERVER, 21, cls.root)
        cls.engine = TarvixoEngine(ini=INI)
        write_accounts(cls.engine.home, **cls.ACCOUNTS)
        cls.engine.__enter__()
        cls.engine.wait_services([PORT])

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)
        cls.server.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    def connection_count(self):
        control = self.engine.control()
        try:
            return control.command(CTRL_GET_CONNECTION_COUNT)
        finally:
            control.close()

    def assertNoOnlineEntries(self):
        self.assertTrue(wait_for(lambda: self.connection_count() == 0, timeout=15),
                        "online entries left: %d" % self.connection_count())

    def logged_in(self, client=CLIENT):
        control = Control(client)
        greeting = control.reply()
        self.assertEqual("220 Example: user anonymous@ftp.debian.org", greeting[-1])
        control.send("USER %s@%s" % (USER, SERVER))
        self.assertEqual("331", control.reply()[-1][:3])
        control.send("PASS " + PASSWORD)
        self.assertEqual("230", control.reply()[-1][:3])
        return control


class ClientsTest(FtpProxyTestCase):
    def test_lftp_both_modes_upload_download_list_and_resume(self):
        source = os.path.join(self.work, "source.bin")
        write_random(source, BIG)
        for passive in ["on", "off"]:
            with self.subTest(passive=passive):
                name = "lftp-%s.bin" % passive
                back = os.path.join(self.work, "back-%s.bin" % passive)
                result = lftp("set ftp:passive-mode %s; put %s -o %s; ls; get %s -o %s"
                              % (passive, source, name, name, back))
                self.assertEqual(0, result.returncode, result.stderr.decode(errors="replace"))
                self.assertIn(name, result.stdout.decode(errors="replace"))
                self.assertEqual(sha(source), sha(os.path.join(self.root, name)))
                self.assertEqual(sha(source), sha(back))
        with self.subTest("resume of a cut download"):
            part = os.path.join(self.work, "part.bin")
            with open(source, "rb") as f, open(part, "wb") as out:
                out.write(f.read(BIG // 3))
            result = lftp("get -c lftp-on.bin -o %s" % part)
            self.assertEqual(0, result.returncode, result.stderr.decode(errors="replace"))
            self.assertEqual(sha(source), sha(part))
        self.assertNoOnlineEntries()

    def test_curl_passive_active_and_extended_forms(self):
        source = os.path.join(self.work, "curl-source.bin")
        write_random(source, 3 * 1024 * 1024 + 17)
        url = "ftp://%s:%d/" % (PROXY, PORT)
        login = ["--user", "%s@%s:%s" % (USER, SERVER, PASSWORD)]
        cases = [
            ("EPSV", []),
            ("PASV", ["--disable-epsv"]),
            ("EPRT", ["-P", CLIENT]),
            ("PORT", ["-P", CLIENT, "--disable-eprt"]),
        ]
        for meaning, mode in cases:
            with self.subTest(mode=meaning):
                name = "curl-%s.bin" % meaning
                up = curl(*(login + mode + ["-T", source, url + name]))
                self.assertEqual(0, up.returncode, up.stderr)
                self.assertEqual(sha(source), sha(os.path.join(self.root, name)))
                back = os.path.join(self.work, "curl-back-%s.bin" % meaning)
                down = curl(*(login + mode + ["-o", back, url + name]))
                self.assertEqual(0, down.returncode, down.stderr)
                self.assertEqual(sha(source), sha(back))
                listing = curl(*(login + mode + [url]))
                self.assertEqual(0, listing.returncode, listing.stderr)
                self.assertIn(name.encode(), listing.stdout)
        self.assertNoOnlineEntries()

    def test_wrong_password_gets_the_servers_refusal(self):
        control = Control()
        control.reply()
        control.send("USER %s@%s" % (USER, SERVER))
        self.assertEqual("331", control.reply()[-1][:3])
        control.send("PASS wrong")
        self.assertEqual("530", control.reply()[-1][:3])
        control.close()
        result = curl("--user", "%s@%s:wrong" % (USER, SERVER), "ftp://%s:%d/" % (PROXY, PORT))
        self.assertEqual(67, result.returncode)   # curl: the login was denied
        self.assertNoOnlineEntries()


if __name__ == "__main__":
    unittest.main(verbosity=2)
