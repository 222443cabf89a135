"""The POP3 port: Python's poplib and curl log in as "user#server" through the proxy to a POP3
server, list, retrieve a 10 MiB message byte-exact and delete; raw lines for the login's forms
and refusals; with the block-list check on, retrieved messages are checked against rbldnsd
zones in the namespace and marked."""
import os
import poplib
import socket
import subprocess
import unittest

from engine_case import EngineTestCase
from mail_peers import (BlockListDns, LineClient, PASSWORD, USER, Pop3Server,
                        ScriptedServer)
from tarvixo import CLEAN_ENV, access_log, program_version, recv_all, wait_for

PROXY = "10.200.0.9"
PORT = 11110
CLIENT = "10.200.1.2"
SERVER = "10.200.0.1"      # the POP3 server
SCRIPTED = "10.200.0.2"    # scripted servers
DNS = "10.200.0.3"         # rbldnsd
LOGIN = "%s#%s" % (USER, SERVER)
GREETING = b"+OK Tarvixo %s POP3 Service Ready\r\n" % program_version().encode()

INI = {"System": {"StartMail": 1, "DisableExternalUser": 0, "SocketIdleTimeout": 30},
       "Mail": {"PortPOP3": PORT, "PortSMTP": 12525}}


def big_message(size):
    """A message of about size bytes: header, then text lines, some beginning with dots."""
    lines = [b"From: a@example.org\r\n", b"Subject: big\r\n", b"\r\n"]
    total, n = 0, 0
    while total < size:
        body = os.urandom(30).hex().encode()
        line = (b"." if n % 7 == 0 else b"") + (b".." if n % 11 == 0 else b"") + body + b"\r\n"
        lines.append(line)
        total += len(line)
        n += 1
    lines.append(b".\r\n")     # a body line that is a dot alone
    lines.append(b"end\r\n")
    return b"".join(lines)


def message(received, subject=b"Subject:  Hello\r\n", body=b"text\r\n.dot line\r\n"):
    return b"".join(b"Received: %s\r\n" % r for r in received) + subject + \
        b"From: a@example.org\r\n\r\n" + body


class PopLib(poplib.POP3):
    """Python's POP3 client, from the LAN client's address."""

    def __init__(self):
        super().__init__(PROXY, PORT, timeout=60)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout,
                                        source_address=(CLIENT, 0))


def Pop3Client():
    return LineClient(PROXY, PORT, CLIENT)



class Pop3Case(EngineTestCase):
    INI = INI
    PORTS = [PORT]

    def login(self, client, user=LOGIN):
        self.assertEqual(GREETING, client.line())
        client.send(b"USER " + user.encode())
        self.assertTrue(client.line().startswith(b"+OK"))
        client.send(b"PASS " + PASSWORD.encode())
        self.assertEqual(b"+OK logged in\r\n", client.line())


class Pop3RelayTest(Pop3Case):
    def test_poplib_lists_retrieves_and_deletes(self):
        big = big_message(10 * 1024 * 1024)
        with Pop3Server(SERVER, {1: big, 2: message([b"from x [203.0.113.5]"])}) as server:
            client = PopLib()
            self.assertEqual(GREETING.rstrip(b"\r\n"), client.getwelcome())
            client.user(LOGIN)
            client.pass_(PASSWORD)
            _, listing, _ = client.list()
            self.assertEqual([b"1 %d" % len(big), b"2 %d" % len(server.messages[2])], listing)
            _, lines, _ = client.retr(1)
            self.assertEqual(big, b"".join(line + b"\r\n" for line in lines))
            client.dele(2)
            client.quit()
            self.assertTrue(wait_for(lambda: 2 not in server.messages))
            self.assertEqual(b"USER alice\r\n", server.lines[0])
            self.assertIn(b"PASS secret\r\n", server.lines)
        self.assertTrue(wait_for(lambda: any(
            "CONNECT Host:%s-User:%s" % (SERVER, USER) in line and "POP3" in line
            for line in access_log(self.engine))), access_log(self.engine))
        self.assertNoOnlineEntries()

    def test_curl_lists_and_retrieves(self):
        big = big_message(10 * 1024 * 1024)
        with Pop3Server(SERVER, {1: big}):
            base = ["curl", "-sS", "--max-time", "120", "--interface", CLIENT,
                    "-u", "%s:%s" % (LOGIN, PASSWORD)]
            listing = subprocess.run(base + ["pop3://%s:%d/" % (PROXY, PORT)],
                                     capture_output=True, env=CLEAN_ENV, timeout=180)
            self.assertEqual(b"1 %d\r\n" % len(big), listing.stdout, listing.stderr)
            retrieved = subprocess.run(base + ["pop3://%s:%d/1" % (PROXY, PORT)],
                                       capture_output=True, env=CLEAN_ENV, timeout=180)
            self.assertEqual(0, retrieved.returncode, retrieved.stderr)
            self.assertTrue(big == retrieved.stdout, "the message changed on its way")

    def test_login_forms(self):
        cases = [
            ("lower-case user", b"user alice#" + SERVER.encode(), b"USER alice\r\n"),
            ("split at the last '#'", b"USER a#b#" + SERVER.encode(), b"USER a#b\r\n"),
            ("the text from \"##\" is dropped",
             b"USER alice#" + SERVER.encode() + b"##rest", b"USER alice\r\n"),
        ]
        with Pop3Server(SERVER, {}) as server:
            for meaning, line, seen in cases:
                with self.subTest(meaning):
                    server.lines.clear()
                    client = Pop3Client()
                    self.assertEqual(GREETING, client.line())
                    client.send(b"CAPA")
                    self.assertEqual(b"-ERR bad command\r\n", client.line())
                    client.send(b"AUTH")
                    self.assertEqual(b"-ERR bad command\r\n", client.line())
                    client.send(line)
                    self.assertEqual(b"+OK send PASS\r\n", client.line())
                    self.assertEqual(seen, server.lines[0])
                    client.close()

    def test_logins_that_close_without_an_answer(self):
        def refusing(line):
            return b"-ERR never\r\n"

        with ScriptedServer(SCRIPTED, 110, b"-ERR go away\r\n", refusing) as scripted:
            cases = [
                ("no '#'", b"USER alice"),
                ("a server that greets with an error", b"USER alice#" + SCRIPTED.encode()),
                ("this host's loopback", b"USER alice#127.0.0.1"),
                ("an over-long line", b"USER alice#" + b"x" * 5000),
            ]
            for meaning, line in cases:
                with self.subTest(meaning):
                    client = Pop3Client()
                    self.assertEqual(GREETING, client.line())
                    client.send(line)
                    self.assertEqual(b"", recv_all(client.sock))
                    client.close()
            self.assertEqual([], scripted.lines, "nothing is sent after an error greeting")
        self.assertNoOnlineEntries()


class Pop3MalformedLinesTest(Pop3Case):
    def test_nul_and_bare_cr_inside_a_line_get_an_error_and_are_never_passed_on(self):
        server_host = SERVER.encode()
        with Pop3Server(SERVER, {1: message([])}) as server:
            cases = [  # (meaning, the malformed line, where it comes)
                ("a NUL in the login", b"USER alice\0x#" + server_host, "login"),
                ("a bare CR in the login", b"USER alice\rDELE 1#" + server_host, "login"),
                ("a NUL in the password", b"PASS sec\0ret", "password"),
                ("a bare CR in the password", b"PASS secret\rDELE 1", "password"),
            ]
            for meaning, bad, where in cases:
                with self.subTest(meaning):
                    server.lines.clear()
                    client = Pop3Client()
                    self.assertEqual(GREETING, client.line())
                    if where == "login":
                        self.assertEqual(b"-ERR bad command\r\n", client.ask(bad))
                    client.send(b"USER " + LOGIN.encode())
                    self.assertEqual(b"+OK send PASS\r\n", client.line())
                    if where == "password":
                        self.assertEqual(b"-ERR bad command\r\n", client.ask(bad))
                    self.assertEqual(b"+OK logged in\r\n",
                                     client.ask(b"PASS " + PASSWORD.encode()))
                    self.assertEqual(b"+OK bye\r\n", client.ask(b"QUIT"))
                    client.close()
                    self.assertEqual([b"USER alice\r\n", b"PASS secret\r\n", b"QUIT\r\n"],
                                     server.lines)
            self.assertIn(1, server.messages, "nothing was deleted")
        self.assertNoOnlineEntries()


LISTED = "203.0.113.5"
ZONES = {
    # listed with a reason
    "bl.test": ":127.0.0.2:Listed: $ sends spam\n203.0.113.5\n198.51.100.9 :127.0.1.2:wrong\n",
    # an address without a reason: the next zone is asked
    "quiet.test": ":127.0.0.2:\n192.0.2.77\n",
    "second.test": ":127.0.0.3:second says $\n192.0.2.77\n",
}


class Pop3GuessingTest(Pop3Case):
    INI = {"System": dict(INI["System"], MaxVerificationTimes=3, LockTime=30),
           "Mail": INI["Mail"]}

    def attempt(self, password, client=CLIENT):
        """The answers to USER and PASS (PASS only when USER was let through), then whether the
        proxy closed the session."""
        client = LineClient(PROXY, PORT, client)
        try:
            self.assertEqual(GREETING, client.line())
            answers = [client.ask(b"USER " + LOGIN.encode())]
            if answers[0].startswith(b"+OK"):
                answers.append(client.ask(b"PASS " + password.encode()))
            return answers, recv_all(client.sock) == b"" if answers[-1].startswith(b"-") else None
        finally:
            client.close()

    def test_wrong_passwords_lock_the_client_address_out(self):
        with Pop3Server(SERVER, {}) as server:
            for _ in range(3):
                answers, closed = self.attempt("wrong")
                self.assertEqual(b"-ERR wrong password\r\n", answers[-1])
                self.assertTrue(closed, "a session goes on only past a right password")
            # Even the right password is refused before anything reaches the server.
            server.lines.clear()
            answers, closed = self.attempt(PASSWORD)
            self.assertEqual([b"-ERR No residual verification times\r\n"], answers)
            self.assertTrue(closed)
            self.assertEqual([], server.lines)
            # Another client address is not touched.
            answers, _ = self.attempt(PASSWORD, client="10.200.1.3")
            self.assertEqual(b"+OK logged in\r\n", answers[-1])


class Pop3BlockListTest(Pop3Case):
    INI = dict(INI, Mail=dict(INI["Mail"], AntiSpamRBL=1,
                              RBLZones="bl.test; quiet.test; second.test"))

    @classmethod
    def setUpClass(cls):
        cls.dns = BlockListDns(DNS, ZONES)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.dns.close()

    def retrieve(self, messages, commands):
        """Logs in and sends each command; the answers (multi-line where they are)."""
        answers = []
        with Pop3Server(SERVER, messages):
            client = Pop3Client()
            self.login(client)
            for command in commands:
                client.send(command)
                first = client.line()
                answers.append(first + (client.until_dot() if first.startswith(b"+OK") and
                                        command[:4] in (b"RETR", b"TOP ", b"LIST") else b""))
            client.close()
        return answers

    def test_messages_are_marked_by_their_received_lines(self):
        x_line = b"X-Tarvixo-AntiSpamRBL: "
        cases = [
            ("a listed relay",
             [b"from relay (relay [%s]) by mx" % LISTED.encode()],
             b"Subject: [SPAM]Hello\r\n" + x_line +
             b"203.0.113.5 bl.test: Listed: 203.0.113.5 sends spam\r\n"),
            ("the next zone when one has no reason",
             [b"from relay [192.0.2.77]"],
             b"Subject: [SPAM]Hello\r\n" + x_line + b"192.0.2.77 second.test: second says "
             b"192.0.2.77\r\n"),
            ("an answer outside 127.0.0.x", [b"from relay [198.51.100.9]"],
             b"Subject:  Hello\r\n" + x_line + b"OK\r\n"),
            ("the last relay is the receiving side's own",
             [b"from a [198.51.100.1]", b"from b [%s]" % LISTED.encode()],
             b"Subject:  Hello\r\n" + x_line + b"OK\r\n"),
            ("a private relay", [b"from a [10.1.2.3]"], b"Subject:  Hello\r\n" + x_line + b"OK\r\n"),
        ]
        for meaning, received, marked in cases:
            with self.subTest(meaning):
                original = message(received)
                answer = self.retrieve({1: original}, [b"RETR 1"])[0]
                expected = (b"+OK %d octets\r\n" % len(original) +
                            original.replace(b"Subject:  Hello\r\n", marked).replace(
                                b"\r\n.dot", b"\r\n..dot") + b".\r\n")
                self.assertEqual(expected, answer)

    def test_answers_without_a_subject(self):
        no_subject = message([b"[%s]" % LISTED.encode()], subject=b"")
        no_header_end = b"Received: [203.0.113.5]\r\nFrom: a@b\r\n"
        answers = self.retrieve({1: no_subject, 2: no_header_end},
                                [b"RETR 9", b"RETR 1", b"RETR 2", b"TOP 1 0", b"NOOP"])
        self.assertEqual(b"-ERR no such message\r\n", answers[0],
                         "a refused RETR does not wait for a header")
        self.assertNotIn(b"X-Tarvixo", answers[1])
        self.assertNotIn(b"X-Tarvixo", answers[2])
        self.assertTrue(answers[2].endswith(b"From: a@b\r\n.\r\n"))
        self.assertNotIn(b"X-Tarvixo", answers[3], "TOP is not checked")
        self.assertEqual(b"+OK\r\n", answers[4])

    def test_a_big_message_passes_with_only_the_added_line(self):
        big = big_message(10 * 1024 * 1024)
        client = None
        with Pop3Server(SERVER, {1: big, 2: message([b"[%s]" % LISTED.encode()])}):
            client = PopLib()
            client.user(LOGIN)
            client.pass_(PASSWORD)
            _, lines, _ = client.retr(1)
            got = b"".join(line + b"\r\n" for line in lines)
            self.assertEqual(big.replace(b"Subject: big\r\n", b"Subject: big\r\n"
                                         b"X-Tarvixo-AntiSpamRBL: OK\r\n"), got)
            _, lines, _ = client.retr(2)
            self.assertIn(b"Subject: [SPAM]Hello", lines)
            client.quit()


if __name__ == "__main__":
    unittest.main()
