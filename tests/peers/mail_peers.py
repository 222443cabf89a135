"""Mail, news and block-list servers "on the Internet" for the mail and news proxy tests.

    with Pop3Server("10.200.0.1", {1: message}) as pop3: ...       # USER alice, PASS secret
    with SmtpServer("10.200.0.1") as smtp: ... smtp.messages          # aiosmtpd with AUTH LOGIN
    with ScriptedServer("10.200.0.2", 25, script) as fake: ...        # canned replies, records
    with NntpServer("10.200.0.1") as news: ...                        # one group, POST
    with BlockListDns("10.200.0.3", {"bl.test": zone_text}): ...      # rbldnsd + resolv.conf

Each records the lines it receives (fake.lines) and runs in daemon threads until close().
LineClient speaks to one of the proxy's text ports line by line.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

from relay_peers import TcpServe

USER, PASSWORD = "alice", "secret"


class _Lines:
    """Reads CR LF lines of one connection."""

    def __init__(self, conn):
        self.file = conn.makefile("rb")

    def line(self):
        return self.file.readline()

    def commands(self, record):
        """Each line until the caller closes, appended to record: (word in upper case, rest)."""
        while True:
            line = self.file.readline()
            if not line:
                return
            record.append(line)
            word, _, arg = line.rstrip(b"\r\n").partition(b" ")
            yield word.upper(), arg

    def until_dot(self):
        """The lines up to the "." line, dot-stuffing removed, each with its CR LF."""
        lines = []
        while True:
            line = self.file.readline()
            if not line or line == b".\r\n":
                return lines
            lines.append(line[1:] if line.startswith(b".") else line)


class LineClient:
    """A client of one of the proxy's text ports, from a LAN client's address."""

    def __init__(self, proxy, port, client):
        self.sock = socket.socket()
        self.sock.settimeout(20)
        self.sock.bind((client, 0))
        self.sock.connect((proxy, port))
        self.file = self.sock.makefile("rb")

    def line(self):
        return self.file.readline()

    def send(self, line):
        self.sock.sendall(line + b"\r\n")

    def ask(self, line):
        self.send(line)
        return self.line()

    def until_dot(self):
        """The lines of a multi-line answer through its "." line, as sent."""
        data = b""
        while not data.endswith(b"\r\n.\r\n"):
            line = self.line()
            if not line:
                raise AssertionError("closed in a multi-line answer: %r" % data[-200:])
            data += line
        return data

    def close(self):
        self.file.close()   # the socket closes only once its file is closed too
        self.sock.close()


def dot_stuffed(message):
    return b"".join(b"." + line if line.startswith(b".") else line
                    for line in message.splitlines(keepends=True))


class Pop3Server(TcpServe):
    """POP3 with one mailbox: messages is {number: bytes}. DELE marks, QUIT removes."""

    def __init__(self, host, messages, port=110):
        self.messages = dict(messages)
        self.lines = []
        self.peers = []
        super().__init__(host, port, self._serve)

    def _serve(self, conn, peer):
        self.peers.append(peer[0])
        lines = _Lines(conn)
        conn.sendall(b"+OK scripted POP3 ready\r\n")
        deleted = set()
        user = None
        for word, arg in lines.commands(self.lines):
            if word == b"USER":
                user = arg.decode()
                conn.sendall(b"+OK send PASS\r\n")
            elif word == b"PASS":
                ok = user == USER and arg.decode() == PASSWORD
                conn.sendall(b"+OK logged in\r\n" if ok else b"-ERR wrong password\r\n")
            elif word == b"STAT":
                conn.sendall(b"+OK %d %d\r\n" % (len(self.messages),
                                                 sum(map(len, self.messages.values()))))
            elif word == b"LIST":
                listing = b"".join(b"%d %d\r\n" % (n, len(m)) for n, m in
                                   sorted(self.messages.items()) if n not in deleted)
                conn.sendall(b"+OK\r\n" + listing + b".\r\n")
            elif word == b"UIDL":
                listing = b"".join(b"%d uid%d\r\n" % (n, n) for n in sorted(self.messages)
                                   if n not in deleted)
                conn.sendall(b"+OK\r\n" + listing + b".\r\n")
            elif word in (b"RETR", b"TOP"):
                number = int(arg.split()[0]) if arg.split() and arg.split()[0].isdigit() else 0
                message = self.messages.get(number)
                if message is None or number in deleted:
                    conn.sendall(b"-ERR no such message\r\n")
                    continue
                if word == b"TOP":
                    message = message.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n"
                conn.sendall(b"+OK %d octets\r\n" % len(message) + dot_stuffed(message) +
                             b".\r\n")
            elif word == b"DELE":
                deleted.add(int(arg))
                conn.sendall(b"+OK deleted\r\n")
            elif word == b"NOOP":
                conn.sendall(b"+OK\r\n")
            elif word == b"QUIT":
                for number in deleted:
                    self.messages.pop(number, None)
                conn.sendall(b"+OK bye\r\n")
                return
            else:
                conn.sendall(b"-ERR unknown\r\n")


class SmtpServer:
    """aiosmtpd on port 25 with AUTH LOGIN for USER/PASSWORD; messages holds each accepted
    message as (mail from, recipients, content bytes as received, dot-stuffing undone)."""

    def __init__(self, host, port=25):
        self.messages = []
        self.logins = []
        server = self

        class Handler:
            async def handle_DATA(self, smtp, session, envelope):
                server.messages.append((envelope.mail_from, list(envelope.rcpt_tos),
                                        envelope.original_content))
                return "250 OK stored"

        def authenticate(smtp, session, envelope, mechanism, auth_data):
            login = auth_data.login.decode()
            password = auth_data.password.decode()
            self.logins.append((mechanism, login, password))
            return AuthResult(success=(login, password) == (USER, PASSWORD), handled=False)

        self.controller = Controller(Handler(), hostname=host, port=port,
                                     authenticator=authenticate, auth_require_tls=False,
                                     data_size_limit=64 * 1024 * 1024)
        self.controller.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.controller.stop()


class ScriptedServer(TcpServe):
    """Sends greeting, then answers each line with script(line) (bytes, or None to close)."""

    def __init__(self, host, port, greeting, script):
        self.lines = []
        self.peers = []

        def serve(conn, peer):
            self.peers.append(peer[0])
            lines = _Lines(conn)
            conn.sendall(greeting)
            while True:
                line = lines.line()
                if not line:
                    return
                self.lines.append(line)
                answer = script(line)
                if answer is None:
                    return
                conn.sendall(answer)

        super().__init__(host, port, serve)


class NntpServer(TcpServe):
    """NNTP with one group "local.test" of articles {number: bytes}; AUTHINFO for USER and
    PASSWORD before any command but MODE (without need_login any login is welcome); POST adds an
    article."""

    def __init__(self, host, articles, port=119, need_login=True):
        self.articles = dict(articles)
        self.lines = []
        self.peers = []
        self.need_login = need_login
        super().__init__(host, port, self._serve)

    def _serve(self, conn, peer):
        self.peers.append(peer[0])
        lines = _Lines(conn)
        conn.sendall(b"200 scripted news server ready\r\n")
        user, logged_in, current = None, not self.need_login, None
        for word, arg in lines.commands(self.lines):
            if word == b"MODE":
                conn.sendall(b"200 reader mode\r\n")
            elif word == b"AUTHINFO":
                kind, _, value = arg.partition(b" ")
                if kind.upper() == b"USER":
                    user = value.decode()
                    conn.sendall(b"381 password please\r\n")
                else:
                    logged_in = not self.need_login or (user, value.decode()) == (USER, PASSWORD)
                    conn.sendall(b"281 welcome\r\n" if logged_in else b"481 rejected\r\n")
            elif word == b"QUIT":
                conn.sendall(b"205 bye\r\n")
                return
            elif not logged_in:
                conn.sendall(b"480 login first\r\n")
            elif word == b"GROUP":
                numbers = sorted(self.articles)
                conn.sendall(b"211 %d %d %d local.test\r\n"
                             % (len(numbers), numbers[0], numbers[-1]))
            elif word == b"ARTICLE":
                current = int(arg) if arg else current
                article = self.articles.get(current)
                if article is None:
                    conn.sendall(b"423 no such article\r\n")
                    continue
                conn.sendall(b"220 %d <%d@test>\r\n" % (current, current) +
                             dot_stuffed(article) + b".\r\n")
            elif word == b"POST":
                conn.sendall(b"340 send it\r\n")
                article = b"".join(lines.until_dot())
                self.articles[max(self.articles) + 1] = article
                conn.sendall(b"240 article posted\r\n")
            else:
                conn.sendall(b"500 unknown\r\n")


class BlockListDns:
    """rbldnsd on host:53 serving zones {name: ip4set text}, and /etc/resolv.conf pointing at
    it for as long as it runs (a bind mount inside the test's own mount namespace)."""

    def __init__(self, host, zones):
        self.folder = tempfile.mkdtemp(prefix="tarvixo-rbl-")
        os.chmod(self.folder, 0o755)
        command = ["rbldnsd", "-n", "-q", "-b", "%s/53" % host, "-r", self.folder]
        for index, (zone, text) in enumerate(zones.items()):
            name = "zone%d" % index
            path = os.path.join(self.folder, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o644)
            command.append("%s:ip4set:%s" % (zone, name))
        self.resolv = os.path.join(self.folder, "resolv.conf")
        with open(self.resolv, "w") as f:
            f.write("nameserver %s\noptions timeout:1 attempts:1\n" % host)
        os.chmod(self.resolv, 0o644)
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        self._wait_answering(host)
        subprocess.run(["mount", "--bind", self.resolv, "/etc/resolv.conf"], check=True)

    @staticmethod
    def _wait_answering(host, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            probe = subprocess.run(["dig", "+short", "+time=1", "+tries=1", "@" + host,
                                    "probe.invalid", "A"], capture_output=True)
            if probe.returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("rbldnsd does not answer")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        subprocess.run(["umount", "/etc/resolv.conf"])
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
