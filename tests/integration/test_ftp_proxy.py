"""The FTP port with real clients: lftp and curl log in as "user@host" through the proxy to
pyftpdlib, in passive and active mode, with byte-exact transfers both ways; raw control lines
for the login's forms, the data commands' checks and the refusals; a scripted server for
greetings and a 227 that names another host."""
import hashlib
import os
import select
import shutil
import socket
import subprocess
import tempfile
import unittest

from accounts_file import AUTH_IP, PERMIT_ONLY
from engine_case import EngineTestCase
from ftp_peers import PASSWORD, USER, PyFtpServer, ScriptedFtpServer
from tarvixo import CLEAN_ENV, access_log, recv_all, wait_for

PROXY = "10.200.0.9"          # the proxy host's address as LAN clients reach it
PORT = 12121
CLIENT = "10.200.1.2"
OTHER_CLIENT = "10.200.1.3"
SERVER = "10.200.0.1"         # server1.test: pyftpdlib on port 21
SCRIPTED = "10.200.0.2"       # server2.test: scripted servers
BYSTANDER = "10.200.0.5"      # a host that a hostile server names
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


def passive_port(answer):
    """The port of a 227 answer."""
    fields = [int(x) for x in answer[answer.index("(") + 1:answer.index(")")].split(",")]
    return fields[4] * 256 + fields[5]


def data_connection(port, client=CLIENT):
    data = socket.socket()
    data.settimeout(10)
    data.bind((client, 0))
    data.connect((PROXY, port))
    return data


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


class Server:
    """One pyftpdlib for the whole run."""
    root = tempfile.mkdtemp(prefix="ftp-root-")
    work = tempfile.mkdtemp(prefix="ftp-client-")
    ftp = None


def setUpModule():
    Server.ftp = PyFtpServer(SERVER, 21, Server.root)


def tearDownModule():
    Server.ftp.close()
    shutil.rmtree(Server.root, ignore_errors=True)
    shutil.rmtree(Server.work, ignore_errors=True)


class FtpProxyTestCase(EngineTestCase):
    INI = INI
    PORTS = [PORT]
    root = Server.root
    work = Server.work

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


class ControlLinesTest(FtpProxyTestCase):
    def test_refused_logins_end_without_a_server_connection(self):
        cases = [
            ("loopback", "USER %s@127.0.0.1" % USER),
            ("loopback with a port", "USER %s@127.0.0.2:21" % USER),
            ("the any address", "USER %s@0.0.0.0" % USER),
            ("a name for loopback", "USER %s@localhost" % USER),
            ("no site", "USER %s" % USER),
            ("not a login", "PASS %s" % PASSWORD),
            ("a server that refuses", "USER %s@%s:1" % (USER, SERVER)),
        ]
        for meaning, line in cases:
            with self.subTest(meaning):
                control = Control()
                control.reply()
                if line.startswith("PASS"):
                    control.send(line)
                    self.assertEqual("530", control.reply()[-1][:3])
                    control.send("QUIT")
                    self.assertEqual("221", control.reply()[-1][:3])
                else:
                    control.send(line)
                self.assertEqual(b"", recv_all(control.sock))
                control.close()
        self.assertNoOnlineEntries()

    def test_data_commands_checked(self):
        with open(os.path.join(self.root, "listed.txt"), "w") as f:
            f.write("a file to list\n")
        control = self.logged_in()
        cases = [
            ("a third host", "PORT 10,200,0,5,200,10"),
            ("a field above 255", "PORT 10,200,1,256,200,10"),
            ("port zero", "PORT 10,200,1,2,0,0"),
            ("too few fields", "PORT 10,200,1,2,200"),
            ("an extended third host", "EPRT |1|10.200.0.5|51210|"),
            ("an extended IPv6 address", "EPRT |2|::1|51210|"),
        ]
        for meaning, line in cases:
            with self.subTest(meaning):
                control.send(line)
                self.assertEqual(["501 Illegal PORT command."], control.reply())
        with self.subTest("lower-case pasv and a listing through it"):
            control.send("pasv")
            answer = control.reply()[-1]
            self.assertTrue(answer.startswith("227 Entering Passive Mode (10,200,0,9,"), answer)
            self.assertListing(control, data_connection(passive_port(answer)), "nlst")
        with self.subTest("a passive port serves only its client"):
            control.send("PASV")
            port = passive_port(control.reply()[-1])
            stranger = data_connection(port, client=OTHER_CLIENT)
            self.assertEqual(b"", recv_all(stranger))   # closed by the proxy
            stranger.close()
            self.assertListing(control, data_connection(port), "NLST")
        control.send("QUIT")
        self.assertEqual("221", control.reply()[-1][:3])
        control.close()
        self.assertNoOnlineEntries()

    def assertListing(self, control, data, command):
        control.send(command)
        self.assertIn(control.reply()[-1][:3], ["125", "150"])
        self.assertIn(b"listed.txt", recv_all(data))
        data.close()
        self.assertEqual("226", control.reply()[-1][:3])

    def test_client_that_leaves_after_pasv_ends_at_once(self):
        # The idle timeout is 30 s; the wait for the data connection sees the client go.
        control = self.logged_in()
        control.send("PASV")
        self.assertEqual("227", control.reply()[-1][:3])
        control.close()
        self.assertTrue(wait_for(lambda: self.connection_count() == 0, timeout=5))

    def test_access_log_names_the_login(self):
        control = self.logged_in()
        control.send("QUIT")
        control.reply()
        control.close()
        self.assertNoOnlineEntries()
        # The engine's writer appends queued lines to the file a moment later.
        connect = "CONNECT %s@%s" % (USER, SERVER)
        self.assertTrue(wait_for(lambda: connect in "\n".join(access_log(self.engine))),
                        access_log(self.engine))
        self.assertNotIn(PASSWORD, "\n".join(access_log(self.engine)))


class ScriptedServerTest(FtpProxyTestCase):
    def session(self, server, user="someone"):
        control = Control()
        control.reply()
        control.send("USER %s@%s:%d" % (user, SCRIPTED, server.port))
        return control

    def test_login_forms_and_greetings(self):
        cases = [
            ("a multi-line greeting", ["220-first", "220-second", "not a reply line", "220 go"],
             "name", "name"),
            ("the last '@' splits", ["220 go"], "a@b", "a@b"),
        ]
        for meaning, greeting, user, sent in cases:
            with self.subTest(meaning):
                with ScriptedFtpServer(SCRIPTED, 0, greeting=greeting) as server:
                    control = self.session(server, user)
                    self.assertEqual(["331 password please"], control.reply())
                    self.assertEqual(["USER " + sent], server.lines)
                    control.close()
        with self.subTest("a server that greets with 421 ends the connection"):
            with ScriptedFtpServer(SCRIPTED, 0, greeting=["421 too busy"]) as server:
                control = self.session(server)
                self.assertEqual(b"", recv_all(control.sock))
                self.assertEqual([], server.lines)
                control.close()
        self.assertNoOnlineEntries()

    def test_passive_answer_waits_for_the_servers(self):
        # The client hears of a passive port only after the server has been asked for one;
        # a server that has none ends the connection without a 227 to the client.
        cases = [
            ("a server that grants it", None, "227"),
            ("a server that refuses it", "425 no passive ports", None),
        ]
        for meaning, refusal, answered in cases:
            with self.subTest(meaning):
                with ScriptedFtpServer(SCRIPTED, 0, pasv_refusal=refusal) as server:
                    control = self.session(server)
                    control.reply()
                    control.send("PASS x")
                    control.reply()
                    for command in ("PASV", "EPSV"):
                        control.send(command)
                        if answered is None:
                            self.assertEqual(b"", recv_all(control.sock))
                            self.assertEqual(["USER someone", "PASS x", "PASV"], server.lines)
                            break
                        answer = control.reply()[-1]
                        self.assertEqual(answered if command == "PASV" else "229", answer[:3])
                        self.assertEqual("PASV", server.lines[-1])
                        port = (passive_port(answer) if command == "PASV"
                                else int(answer.split("|||")[1].split("|")[0]))
                        data = data_connection(port)
                        self.assertEqual(b"scripted data\n", recv_all(data))
                        data.close()
                    control.close()
        self.assertNoOnlineEntries()

    def test_a_download_is_whole_for_a_client_that_goes_on_at_its_end(self):
        # The server closes the data connection, then replies 226. A client that takes the 226
        # as the end of the download and sends its next command at once still gets every
        # byte, also those that the proxy had not passed on yet.
        data = os.urandom(16 * 1024 * 1024)
        with ScriptedFtpServer(SCRIPTED, 0, data_bytes=data) as server:
            control = self.session(server)
            control.reply()
            control.send("PASS x")
            control.reply()
            control.send("PASV")
            port = passive_port(control.reply()[-1])
            transfer = socket.socket()
            transfer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)  # a slow reader
            transfer.bind((CLIENT, 0))
            transfer.connect((PROXY, port))
            control.send("RETR big.bin")
            replies, received, went_on = b"", bytearray(), False
            while True:
                if b"226 " in replies and not went_on:
                    control.send("PASV")
                    went_on = True
                readable, _, _ = select.select([control.sock, transfer], [], [], 30)
                self.assertTrue(readable, "the download stalled")
                if control.sock in readable:
                    replies += control.sock.recv(4096)
                if transfer in readable:
                    chunk = transfer.recv(65536)
                    if not chunk:
                        break
                    received += chunk
            transfer.close()
            self.assertEqual(len(data), len(received))
            self.assertTrue(data == received, "the bytes differ")
            while b"227 " not in replies:
                if b"226 " in replies and not went_on:
                    control.send("PASV")
                    went_on = True
                chunk = control.sock.recv(4096)
                self.assertTrue(chunk, replies)
                replies += chunk
            self.assertEqual([b"150", b"226", b"227"],
                             [line[:3] for line in replies.splitlines()])
            control.close()
        self.assertNoOnlineEntries()

    def test_passive_reply_naming_another_host_is_not_followed(self):
        bystander = socket.create_server((BYSTANDER, 0))
        bystander.settimeout(0.5)
        with ScriptedFtpServer(SCRIPTED, 0, pasv_host=BYSTANDER,
                               data_bytes=b"from the server itself\n") as server:
            control = self.session(server)
            control.reply()
            control.send("PASS x")
            control.reply()
            control.send("PASV")
            answer = control.reply()
            self.assertEqual(1, len(answer))    # the server's own 227 lines stay with the proxy
            data = data_connection(passive_port(answer[0]))
            self.assertEqual(b"from the server itself\n", recv_all(data))
            data.close()
            self.assertEqual(["USER someone", "PASS x", "PASV"], server.lines)
            self.assertEqual(1, len(server.data_peers))
            control.close()
        with self.assertRaises(socket.timeout):
            bystander.accept()
        bystander.close()
        self.assertNoOnlineEntries()


class AccountsTest(FtpProxyTestCase):
    ACCOUNTS = dict(auth_model=PERMIT_ONLY, auth_type=AUTH_IP, users=[
        {"UserName": "lan", "IPAddressLow": CLIENT, "IPAddressHigh": CLIENT,
         "EnableIPAddress": 1}])

    def test_data_bytes_alone_are_metered(self):
        # Exactly 2 MiB of data: the count rounds up, so one metered control byte makes 2049 KiB.
        size = 2 * 1024 * 1024
        source = os.path.join(self.work, "metered-up.bin")
        write_random(os.path.join(self.root, "metered.bin"), size)
        write_random(source, size)
        login = ["--user", "%s@%s:%s" % (USER, SERVER, PASSWORD)]
        base = "ftp://%s:%d/" % (PROXY, PORT)
        cases = [
            ("passive download", ["-o", "/dev/null", base + "metered.bin"]),
            ("active download", ["-P", CLIENT, "-o", "/dev/null", base + "metered.bin"]),
            ("passive upload", ["-T", source, base + "metered-passive.bin"]),
            ("active upload", ["-P", CLIENT, "-T", source, base + "metered-active.bin"]),
        ]
        for meaning, args in cases:
            with self.subTest(meaning):
                before = self.traffic_kb("lan")
                result = curl(*(login + args))
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertTrue(wait_for(lambda: self.connection_count() == 0))
                self.assertEqual(size // 1024, self.traffic_kb("lan") - before)

    def test_only_clients_with_an_account(self):
        control = self.logged_in()
        control.send("QUIT")
        self.assertEqual("221", control.reply()[-1][:3])
        control.close()
        stranger = Control(OTHER_CLIENT)
        answer = recv_all(stranger.sock)
        self.assertNotIn(b"220", answer)    # the refusal text, no FTP greeting
        stranger.close()
        self.assertNoOnlineEntries()


class LimitedAccountTest(FtpProxyTestCase):
    """The account's bandwidth limit paces the data connections, which the proxy moves
    without reading them itself."""
    LIMIT = 512 * 1024  # bytes per second, received (BandWidth) and sent (BandWidth2)
    ACCOUNTS = dict(auth_model=PERMIT_ONLY, auth_type=AUTH_IP, users=[
        {"UserName": "limited", "IPAddressLow": CLIENT, "IPAddressHigh": CLIENT,
         "EnableIPAddress": 1, "ServiceMask": 4294967295, "BandWidth": LIMIT,
         "BandWidth2": LIMIT}])

    def test_transfers_are_held_to_the_limit(self):
        source = os.path.join(self.work, "limited-up.bin")
        uploaded = os.path.join(self.root, "limited-up.bin")
        write_random(os.path.join(self.root, "limited.bin"), 64 * self.LIMIT)
        write_random(source, 64 * self.LIMIT)
        base = "ftp://%s:%d/" % (PROXY, PORT)
        # What passed the proxy: for a download what the client received; for an upload what
        # reached the server (the client counts what its socket took, buffers included).
        cases = [
            ("download", ["-w", "%{size_download}", base + "limited.bin"],
             lambda result: int(result.stdout)),
            ("upload", ["-T", source, base + "limited-up.bin"],
             lambda result: os.path.getsize(uploaded)),
        ]
        for meaning, args, moved_bytes in cases:
            with self.subTest(meaning):
                result = curl("--user", "%s@%s:%s" % (USER, SERVER, PASSWORD), "--max-time", "3",
                              "-o", "/dev/null", *args)
                self.assertEqual(28, result.returncode, result.stderr)  # curl gave up in time
                # The client's leaving ends the session and its data connection.
                self.assertNoOnlineEntries()
                moved = moved_bytes(result)
                self.assertGreater(moved, self.LIMIT, "the transfer got going")
                # Far below the 32 MiB: the limit, and what the sockets hold in between.
                self.assertLess(moved, 12 * self.LIMIT, "the limit held it back")

if __name__ == "__main__":
    unittest.main(verbosity=2)
