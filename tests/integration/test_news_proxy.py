"""The news port: a scripted NNTP exchange through the proxy to an NNTP server (the login, then
GROUP, ARTICLE and POST relayed), the login's forms and refusals, and the local address that
the connection to the server leaves from."""
import unittest

from accounts_file import AUTH_IP, PERMIT_ONLY
from engine_case import EngineTestCase
from mail_peers import LineClient, PASSWORD, USER, NntpServer
from tarvixo import access_log, recv_all, wait_for

PROXY = "10.200.0.9"
PORT = 11119
CLIENT = "10.200.1.2"
SERVER = "10.200.0.1"
GREETING = b"200 Tarvixo NNTP Service\r\n"
ARTICLE = (b"From: a@example.org\r\nNewsgroups: local.test\r\nSubject: first\r\n\r\n"
           b"hello\r\n.starts with a dot\r\n")

INI = {"System": {"StartNews": 1, "DisableExternalUser": 0, "SocketIdleTimeout": 30},
       "Port": {"News": PORT}}


def NewsClient():
    return LineClient(PROXY, PORT, CLIENT)



class NewsCase(EngineTestCase):
    INI = INI
    PORTS = [PORT]

    def logged_in(self, user, password=PASSWORD.encode(), first=b"MODE READER"):
        """A client through the login; the answer to its AUTHINFO PASS."""
        client = NewsClient()
        self.assertEqual(GREETING, client.line())
        self.assertEqual(GREETING, client.ask(first))
        self.assertEqual(b"381 wait for pass\r\n", client.ask(b"AUTHINFO USER " + user))
        return client, client.ask(b"AUTHINFO PASS " + password)


class NewsRelayTest(NewsCase):
    def test_group_article_and_post(self):
        with NntpServer(SERVER, {1: ARTICLE}) as server:
            client, answer = self.logged_in(b"alice#" + SERVER.encode())
            self.assertEqual(b"281 welcome\r\n", answer)
            self.assertEqual([b"MODE READER\r\n", b"AUTHINFO USER alice\r\n",
                              b"AUTHINFO PASS secret\r\n"], server.lines)
            self.assertEqual(b"211 1 1 1 local.test\r\n", client.ask(b"GROUP local.test"))
            self.assertEqual(b"220 1 <1@test>\r\n", client.ask(b"ARTICLE 1"))
            self.assertEqual(ARTICLE.replace(b"\r\n.starts", b"\r\n..starts") + b".\r\n",
                             client.until_dot())
            self.assertEqual(b"340 send it\r\n", client.ask(b"POST"))
            posted = b"From: b@example.org\r\nSubject: reply\r\n\r\n..dotted\r\nbody\r\n"
            client.sock.sendall(posted + b".\r\n")
            self.assertEqual(b"240 article posted\r\n", client.line())
            self.assertEqual(b"From: b@example.org\r\nSubject: reply\r\n\r\n.dotted\r\nbody\r\n",
                             server.articles[2])
            self.assertEqual(b"205 bye\r\n", client.ask(b"QUIT"))
            client.close()
        self.assertTrue(wait_for(lambda: any("OPEN %s" % SERVER in line and "NEWS" in line
                                             for line in access_log(self.engine))))
        self.assertNoOnlineEntries()

    def test_login_forms(self):
        cases = [
            ("no user: no login at the server", b"#" + SERVER.encode(), b"MODE READER",
             b"250 OK!\r\n", [b"MODE READER\r\n"]),
            ("split at the last '#'", b"a#b#" + SERVER.encode(), b"CAPABILITIES",
             b"281 welcome\r\n",
             [b"MODE READER\r\n", b"AUTHINFO USER a#b\r\n", b"AUTHINFO PASS secret\r\n"]),
            ("the login as the first line only gets the greeting",
             b"alice#" + SERVER.encode(), b"AUTHINFO USER bob#" + SERVER.encode(),
             b"281 welcome\r\n",
             [b"MODE READER\r\n", b"AUTHINFO USER alice\r\n", b"AUTHINFO PASS secret\r\n"]),
        ]
        for meaning, user, first, answer, seen in cases:
            with self.subTest(meaning):
                with NntpServer(SERVER, {1: ARTICLE}, need_login=False) as server:
                    client, got = self.logged_in(user, first=first)
                    self.assertEqual(answer, got)
                    self.assertEqual(b"211 1 1 1 local.test\r\n", client.ask(b"GROUP local.test"))
                    self.assertEqual(seen, server.lines[:len(seen)])
                    client.close()

    def test_lower_case_login_lines(self):
        with NntpServer(SERVER, {1: ARTICLE}) as server:
            client = NewsClient()
            client.line()
            client.ask(b"mode reader")
            self.assertEqual(b"381 wait for pass\r\n",
                             client.ask(b"authinfo user alice#" + SERVER.encode()))
            self.assertEqual(b"281 welcome\r\n", client.ask(b"authinfo pass secret"))
            self.assertEqual(b"AUTHINFO USER alice\r\n", server.lines[1])
            client.close()

    def test_refused_logins_close_without_an_answer(self):
        cases = [
            ("second line not AUTHINFO USER", [b"GROUP local.test"]),
            ("no '#'", [b"AUTHINFO USER alice"]),
            ("third line not AUTHINFO PASS", [b"AUTHINFO USER alice#" + SERVER.encode(),
                                              b"GROUP local.test"]),
            ("this host's loopback", [b"AUTHINFO USER alice#127.0.0.1",
                                      b"AUTHINFO PASS secret"]),
            ("an over-long line", [b"AUTHINFO USER alice#" + b"x" * 5000]),
        ]
        for meaning, lines in cases:
            with self.subTest(meaning):
                client = NewsClient()
                client.line()
                client.ask(b"MODE READER")
                for line in lines:
                    client.sock.sendall(line + b"\r\n")
                data = recv_all(client.sock)
                self.assertNotIn(b"250", data)
                self.assertNotIn(b"281", data)
                client.close()
        self.assertNoOnlineEntries()


class NewsMalformedLinesTest(NewsCase):
    def test_nul_and_bare_cr_inside_a_line_get_an_error_and_are_never_passed_on(self):
        syntax_error = b"501 syntax error\r\n"
        login = b"AUTHINFO USER alice#" + SERVER.encode()
        with NntpServer(SERVER, {1: ARTICLE}) as server:
            cases = [  # (meaning, line that comes first, the malformed line)
                ("a NUL in the reader's first line", None, b"MODE READER\0x"),
                ("a bare CR in the user line", b"MODE READER",
                 b"AUTHINFO USER alice\rQUIT#" + SERVER.encode()),
                ("a NUL in the password", login, b"AUTHINFO PASS sec\0ret"),
                ("a bare CR in the password", login, b"AUTHINFO PASS secret\rPOST"),
            ]
            for meaning, before, bad in cases:
                with self.subTest(meaning):
                    server.lines.clear()
                    client = NewsClient()
                    self.assertEqual(GREETING, client.line())
                    steps = [b"MODE READER", login, b"AUTHINFO PASS secret"]
                    answers = [GREETING, b"381 wait for pass\r\n", b"281 welcome\r\n"]
                    position = 0 if before is None else steps.index(before) + 1
                    for step, answer in zip(steps[:position], answers):
                        self.assertEqual(answer, client.ask(step))
                    self.assertEqual(syntax_error, client.ask(bad))
                    for step, answer in zip(steps[position:], answers[position:]):
                        self.assertEqual(answer, client.ask(step))
                    client.close()
                    self.assertEqual([b"MODE READER\r\n", b"AUTHINFO USER alice\r\n",
                                      b"AUTHINFO PASS secret\r\n"], server.lines)
        self.assertNoOnlineEntries()


class OutgoingAddressCase(NewsCase):
    EXPECTED = None

    def test_server_sees_the_chosen_address(self):
        if self.EXPECTED is None:
            self.skipTest("base class")
        with NntpServer(SERVER, {1: ARTICLE}, need_login=False) as server:
            client, answer = self.logged_in(b"#" + SERVER.encode())
            self.assertEqual(b"250 OK!\r\n", answer)
            self.assertEqual([self.EXPECTED], server.peers)
            client.close()


class ConfiguredOutgoingTest(OutgoingAddressCase):
    INI = dict(INI, OutgoinIP={"News": "10.200.0.8"})
    ACCOUNTS = dict(auth_model=PERMIT_ONLY, auth_type=AUTH_IP,
                    users=[{"UserName": "lan", "EnableIPAddress": 1, "IPAddressLow": CLIENT,
                            "IPAddressHigh": CLIENT, "OutgoingIP": "10.200.0.7"}])
    EXPECTED = "10.200.0.8"


class AccountOutgoingTest(OutgoingAddressCase):
    ACCOUNTS = ConfiguredOutgoingTest.ACCOUNTS
    EXPECTED = "10.200.0.7"


class InternetProxyServerTest(OutgoingAddressCase):
    INI = dict(INI, OutgoinIP={"News": "10.200.0.8"},
               Networks={"RunAsInternetProxyServer": 1})
    ACCOUNTS = ConfiguredOutgoingTest.ACCOUNTS
    EXPECTED = PROXY


if __name__ == "__main__":
    unittest.main()
