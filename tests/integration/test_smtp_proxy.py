"""The SMTP port: swaks and Python's smtplib log in with AUTH LOGIN as "user#server" through
the proxy to aiosmtpd and send 10 MiB messages with lines that begin with dots, which arrive
byte-exact; raw lines for the dialogue before the login; scripted servers for the server-side
login (prompt order, no login, refused greeting)."""
import base64
import os
import smtplib
import socket
import subprocess
import tempfile
import time
import unittest

from engine_case import EngineTestCase
from mail_peers import LineClient, PASSWORD, USER, ScriptedServer, SmtpServer, dot_stuffed
from tarvixo import CLEAN_ENV, access_log, program_version, recv_all, wait_for

PROXY = "10.200.0.9"
PORT = 12525
CLIENT = "10.200.1.2"
SERVER = "10.200.0.1"      # aiosmtpd
SCRIPTED = "10.200.0.2"    # scripted servers
LOGIN = "%s#%s" % (USER, SERVER)
GREETING = b"220 Tarvixo %s SMTP Service Ready\r\n" % program_version().encode()
POP3_PORT = 11110
POP3_GREETING = b"+OK Tarvixo %s POP3 Service Ready\r\n" % program_version().encode()
NOT_ACCEPTABLE = b"501 command argument is not acceptable\r\n"
OUT_OF_ORDER = b"503 command out of order\r\n"

INI = {"System": {"StartMail": 1, "DisableExternalUser": 0, "SocketIdleTimeout": 30},
       "Mail": {"PortSMTP": PORT, "PortPOP3": POP3_PORT}}


def b64(text):
    return base64.b64encode(text.encode() if isinstance(text, str) else text)


def dotted_message(size):
    """Header and CR LF text lines, many beginning with one or more dots."""
    lines = [b"From: a@example.org\r\n", b"To: b@example.org\r\n", b"Subject: dots\r\n", b"\r\n"]
    total, n = 0, 0
    while total < size:
        line = b"." * (n % 4) + os.urandom(30).hex().encode() + b"\r\n"
        lines.append(line)
        total += len(line)
        n += 1
    lines += [b".\r\n", b"..\r\n", b"last\r\n"]
    return b"".join(lines)


def SmtpClient():
    return LineClient(PROXY, PORT, CLIENT)



class LocalSmtp(smtplib.SMTP):
    """Python's SMTP client, from the LAN client's address."""

    def __init__(self):
        super().__init__(PROXY, PORT, timeout=120, source_address=(CLIENT, 0))


class SmtpCase(EngineTestCase):
    INI = INI
    PORTS = [PORT]

    def greeted(self):
        client = SmtpClient()
        self.assertEqual(GREETING, client.line())
        return client


class SmtpRelayTest(SmtpCase):
    def test_swaks_sends_a_big_message_byte_exact(self):
        content = dotted_message(10 * 1024 * 1024)
        with SmtpServer(SERVER) as server, tempfile.NamedTemporaryFile(suffix=".eml") as data:
            data.write(dot_stuffed(content) + b".\r\n")
            data.flush()
            result = subprocess.run(
                ["swaks", "--server", "%s:%d" % (PROXY, PORT), "--local-interface", CLIENT,
                 "--auth", "LOGIN", "--auth-user", LOGIN, "--auth-password", PASSWORD,
                 "--from", "a@example.org", "--to", "b@example.org", "--no-data-fixup",
                 "--data", data.name, "--timeout", "120", "--suppress-data"],
                capture_output=True, env=CLEAN_ENV, timeout=300)
            self.assertEqual(0, result.returncode, result.stdout[-3000:])
            self.assertTrue(wait_for(lambda: server.messages, timeout=30))
            self.assertEqual([("LOGIN", USER, PASSWORD)], server.logins)
            mail_from, recipients, received = server.messages[0]
            self.assertEqual(("a@example.org", ["b@example.org"]), (mail_from, recipients))
            self.assertTrue(content == received, "the message changed on its way")
        self.assertTrue(wait_for(lambda: any(
            "CONNECT Host:%s-User:%s" % (SERVER, USER) in line and "SMTP" in line
            for line in access_log(self.engine))), access_log(self.engine))
        self.assertNoOnlineEntries()

    def test_smtplib_sends_a_big_message_byte_exact(self):
        content = dotted_message(10 * 1024 * 1024)
        with SmtpServer(SERVER) as server:
            client = LocalSmtp()
            client.ehlo("client.lan")
            self.assertEqual(["LOGIN"], client.esmtp_features["auth"].split())
            # Without initial_response_ok=False smtplib would send the user on the AUTH line
            # and then answer the user-name prompt with the password.
            client.login(LOGIN, PASSWORD, initial_response_ok=False)
            client.sendmail("a@example.org", ["b@example.org"], content)
            client.quit()
            self.assertTrue(content == server.messages[0][2], "the message changed on its way")

    def test_smtplib_default_login_with_the_user_on_the_auth_line(self):
        content = b"From: a@example.org\r\nTo: b@example.org\r\nSubject: hi\r\n\r\nhello\r\n"
        with SmtpServer(SERVER) as server:
            client = LocalSmtp()
            client.login(LOGIN, PASSWORD)  # AUTH LOGIN <user>, then only the password
            client.sendmail("a@example.org", ["b@example.org"], content)
            client.quit()
            self.assertEqual([("LOGIN", USER, PASSWORD)], server.logins)
            self.assertTrue(wait_for(lambda: server.messages, timeout=30))
            self.assertEqual(content, server.messages[0][2])

    def test_wrong_password_is_the_servers_refusal(self):
        with SmtpServer(SERVER):
            client = LocalSmtp()
            client.ehlo("client.lan")
            with self.assertRaises(smtplib.SMTPAuthenticationError) as refused:
                client.login(LOGIN, "wrong", initial_response_ok=False)
            self.assertEqual(535, refused.exception.smtp_code)
            self.assertNotIn(b"ESMTP authentication failed", refused.exception.smtp_error)
            client.close()


class SmtpDialogueTest(SmtpCase):
    def test_commands_before_the_login(self):
        client = self.greeted()
        steps = [
            (b"RSET", OUT_OF_ORDER),
            (b"NOOP", OUT_OF_ORDER),
            (b"AUTH LOGIN", OUT_OF_ORDER),
            (b"HELO client", NOT_ACCEPTABLE),
            (b"MAIL FROM:<a@example.org>", NOT_ACCEPTABLE),
            (b"RCPT TO:<b@example.org>", NOT_ACCEPTABLE),
            (b"DATA", NOT_ACCEPTABLE),
            (b"STARTTLS", NOT_ACCEPTABLE),
            (b"ehlo client", None),
            (b"EHLO client", OUT_OF_ORDER),
            (b"RSET", b"250 OK\r\n"),
            (b"noop", b"250 OK\r\n"),
            (b"MAIL FROM:<a@example.org>", NOT_ACCEPTABLE),
        ]
        for line, answer in steps:
            with self.subTest(line=line):
                got = client.ask(line)
                if answer is None:
                    self.assertTrue(got.startswith(b"250-"), got)
                    self.assertEqual(b"250 AUTH LOGIN\r\n", client.line())
                else:
                    self.assertEqual(answer, got)
        self.assertEqual(b"221 SMTP SERVICE CLOSED\r\n", client.ask(b"QUIT"))
        self.assertEqual(b"", recv_all(client.sock), "the proxy waits for the client to close")
        client.close()
        self.assertNoOnlineEntries()

    def test_logins_refused_by_the_proxy(self):
        cases = [
            ("no '#'", b64("alice"), b"535 authentication failed\r\n"),
            ("not Base64", b"!!!", b"535 authentication failed\r\n"),
            ("this host's loopback", b64("alice#127.0.0.1"),
             b"535 ESMTP authentication failed\r\n"),
            ("a server that does not answer", b64("alice#10.200.0.7"),
             b"535 ESMTP authentication failed\r\n"),
        ]
        for meaning, user, answer in cases:
            with self.subTest(meaning):
                client = self.greeted()
                client.ask(b"EHLO client")
                client.line()
                self.assertEqual(b"334 VXNlcm5hbWU6\r\n", client.ask(b"AUTH LOGIN"))
                self.assertEqual(b"334 UGFzc3dvcmQ6\r\n", client.ask(user))
                self.assertEqual(answer, client.ask(b64(PASSWORD)))
                self.assertEqual(b"", recv_all(client.sock))
                client.close()


class SilentClientsTest(SmtpCase):
    FIRST_REQUEST_SECONDS = 4
    ENV = {"TARVIXO_FIRST_REQUEST_SECONDS": str(FIRST_REQUEST_SECONDS)}
    PORTS = [PORT, POP3_PORT]

    def test_silent_mail_clients_are_cut_at_the_first_request_deadline(self):
        # The idle time is 30 minutes: only the deadline can end these connections.
        clients = [(SmtpClient(), GREETING) for _ in range(20)]
        clients += [(LineClient(PROXY, POP3_PORT, CLIENT), POP3_GREETING) for _ in range(3)]
        opened = time.monotonic()
        for client, greeting in clients:
            self.assertEqual(greeting, client.line())
        time.sleep(1)
        for client, _ in clients:
            client.sock.settimeout(0)
            with self.assertRaises(BlockingIOError, msg="cut before its time"):
                client.sock.recv(1)
        closed_after = []
        for client, _ in clients:
            client.sock.settimeout(self.FIRST_REQUEST_SECONDS + 20)
            self.assertEqual(b"", recv_all(client.sock))
            closed_after.append(time.monotonic() - opened)
            client.close()
        self.assertGreater(min(closed_after), self.FIRST_REQUEST_SECONDS - 0.5)
        self.assertNoOnlineEntries()


class SmtpMalformedLinesTest(SmtpCase):
    def test_nul_and_bare_cr_are_refused_and_never_passed_on(self):
        syntax_error = b"500 syntax error\r\n"
        with SmtpServer(SERVER) as server:
            client = self.greeted()
            for bad in (b"EHLO cl\0ient", b"EHLO client\rRSET", b"NOOP\0"):
                with self.subTest(line=bad):
                    self.assertEqual(syntax_error, client.ask(bad))
            self.assertTrue(client.ask(b"EHLO client").startswith(b"250-"))
            client.line()
            self.assertEqual(syntax_error, client.ask(b"AUTH LOGIN " + b64(LOGIN) + b"\0"))
            self.assertEqual(b"250 OK\r\n", client.ask(b"NOOP"))
            client.close()
            cases = [  # the login's lines: each one refused like a login that does not decode
                ("a user name that decodes to a NUL", [b"AUTH LOGIN", b64("alice\0#" + SERVER)]),
                ("a user name that decodes to a bare CR",
                 [b"AUTH LOGIN", b64("alice\rRSET#" + SERVER)]),
                ("a bare CR inside the Base64 line",
                 [b"AUTH LOGIN", b64(LOGIN)[:4] + b"\r" + b64(LOGIN)[4:]]),
                ("a user name on the AUTH line that decodes to a NUL",
                 [b"AUTH LOGIN " + b64("alice\0#" + SERVER)]),
            ]
            for meaning, lines in cases:
                with self.subTest(meaning):
                    client = self.greeted()
                    client.ask(b"EHLO client")
                    client.line()
                    for line in lines:
                        client.send(line)
                        if line.startswith(b"AUTH LOGIN") and line != b"AUTH LOGIN":
                            self.assertEqual(b"334 UGFzc3dvcmQ6\r\n", client.line())
                        else:
                            client.line()  # the next prompt
                    self.assertEqual(b"535 authentication failed\r\n", client.ask(b64(PASSWORD)))
                    self.assertEqual(b"", recv_all(client.sock))
                    client.close()
            self.assertEqual([], server.logins, "nothing reached the server")


class ScriptedLoginTest(SmtpCase):
    def login_through(self, greeting, script, user):
        """Logs in as user; the proxy's answer to the password, and what the server saw."""
        with ScriptedServer(SCRIPTED, 25, greeting, script) as server:
            client = self.greeted()
            client.ask(b"EHLO client")
            client.line()
            client.ask(b"AUTH LOGIN")
            client.ask(b64(user))
            answer = client.ask(b64(PASSWORD))
            client.close()
            wait_for(lambda: server.lines and server.lines[-1] == b"QUIT\r\n", timeout=2)
            return answer, list(server.lines)

    @staticmethod
    def server(first_prompt):
        def script(line):
            if line.startswith((b"EHLO", b"HELO")):
                return b"250-mx.test\r\n250 AUTH LOGIN PLAIN\r\n"
            if line == b"AUTH LOGIN\r\n":
                return b"334 " + b64(first_prompt) + b"\r\n"
            if line.rstrip() == b64(first_prompt == "Username:" and USER or PASSWORD):
                return b"334 " + b64(first_prompt == "Username:" and "Password:" or
                                     "Username:") + b"\r\n"
            return b"235 2.7.0 accepted\r\n"
        return script

    def test_credentials_in_the_servers_prompt_order(self):
        name = socket.gethostname().split(".")[0].encode()
        cases = [
            ("user name first", "Username:", LOGIN, [USER, PASSWORD]),
            ("password first", "Password:", LOGIN, [PASSWORD, USER]),
            ("\"##\" drops what comes before it", "Username:",
             "x##%s#%s" % (USER, SCRIPTED), [USER, PASSWORD]),
        ]
        for meaning, prompt, user, order in cases:
            with self.subTest(meaning):
                answer, seen = self.login_through(b"220 mx.test ESMTP\r\n",
                                                  self.server(prompt),
                                                  user.replace(SERVER, SCRIPTED))
                self.assertEqual(b"235 2.7.0 accepted\r\n", answer)
                self.assertEqual([b"EHLO " + name + b"\r\n", b"AUTH LOGIN\r\n",
                                  b64(order[0]) + b"\r\n", b64(order[1]) + b"\r\n"], seen)

    def test_no_user_greets_with_helo_only(self):
        name = socket.gethostname().split(".")[0].encode()
        answer, seen = self.login_through(b"220 mx.test\r\n", self.server("Username:"),
                                          "#" + SCRIPTED)
        self.assertEqual(b"235 OK\r\n", answer)
        self.assertEqual([b"HELO " + name + b"\r\n"], seen)

    def test_refused_greeting(self):
        answer, seen = self.login_through(b"554 no service\r\n", self.server("Username:"),
                                          "%s#%s" % (USER, SCRIPTED))
        self.assertEqual(b"535 ESMTP authentication failed\r\n", answer)
        self.assertEqual([], seen)


if __name__ == "__main__":
    unittest.main()
