"""The Telnet port: the prompt's commands from a byte-level client, "open" to an echo server and
back to the prompt, the refused and failing opens, and a real telnet client (inetutils-telnet
on a pseudo-terminal) through the prompt to inetutils-telnetd; ping from the prompt to
addresses inside the namespace, with replies, with echoes ignored and to an unknown host."""
import os
import socket
import stat
import tempfile
import time
import unittest

from accounts_file import AUTH_IP, PERMIT_ALL, PERMIT_ONLY, write_accounts
from engine_case import EngineTestCase
from relay_peers import TcpServe
from tarvixo import TarvixoEngine, access_log, recv_all
from telnet_peers import TelnetClient, TelnetdHost

PROXY = "10.200.0.9"
PORT = 12323
CLIENT = "10.200.1.2"
OTHER_CLIENT = "10.200.1.3"
HOST = "10.200.0.1"           # server1.test

PROMPT = b"Tarvixo Telnet>"
READY = b"Tarvixo Telnet>Tarvixo Telnet Service Ready.\r\nTarvixo Telnet>"
HELP = (b"Commands may be abbreviated. Supported commands are:\r\n\r\n"
        b"o\t- open hostname [port]\t\tconnect to hostname <default port 23>\r\n"
        b"p\t- ping hostname\t\t\tping hostname\r\n"
        b"q\t- quit\t\t\t\texit telnet\r\n"
        b"Tarvixo Telnet>")
BYE = b"Tarvixo Telnet>Bye!\r\n"

INI = {"System": {"StartTelnet": 1, "DisableExternalUser": 0, "SocketIdleTimeout": 30},
       "Port": {"Telnet": PORT}}


class Prompt:
    """A byte-level client of the prompt."""

    def __init__(self, client=CLIENT):
        self.sock = socket.socket()
        self.sock.settimeout(20)
        self.sock.bind((client, 0))
        self.sock.connect((PROXY, PORT))
        self.buffer = b""

    def until(self, text):
        while text not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("closed before %r: %r" % (text, self.buffer))
            self.buffer += chunk
        at = self.buffer.index(text) + len(text)
        seen, self.buffer = self.buffer[:at], self.buffer[at:]
        return seen

    def command(self, line, ending=b"\r\n"):
        self.sock.sendall(line + ending)

    def close(self):
        self.sock.close()


class TelnetTestCase(EngineTestCase):
    INI = INI
    PORTS = [PORT]

    def ready_prompt(self, client=CLIENT):
        prompt = Prompt(client)
        self.assertEqual(READY, prompt.until(READY))
        return prompt


class PromptTest(TelnetTestCase):
    def test_commands_that_show_help(self):
        prompt = self.ready_prompt()
        cases = [b"help", b"h", b"stat", b"add", b"mod", b"list", b"xyz", b"", b"?",
                 b"LiSt everything"]
        for line in cases:
            with self.subTest(line=line):
                prompt.command(line)
                self.assertEqual(b"\r\n" + HELP, prompt.until(HELP))
        with self.subTest("an over-long line is dropped whole and the next one works"):
            prompt.command(b"o" + b"x" * 5000)
            self.assertEqual(b"\r\n" + HELP, prompt.until(HELP))
            prompt.command(b"help")
            self.assertEqual(b"\r\n" + HELP, prompt.until(HELP))
        prompt.close()

    def test_quit_words(self):
        for line in [b"quit", b"q", b"query", b"QUIT now"]:
            with self.subTest(line=line):
                prompt = self.ready_prompt()
                prompt.command(line)
                self.assertEqual(b"\r\n" + BYE, prompt.until(BYE))
                self.assertEqual(b"", recv_all(prompt.sock))
                prompt.close()
        self.assertNoOnlineEntries()

    def test_open_relays_and_comes_back_to_the_prompt(self):
        def echo_once(conn, _):
            conn.sendall(conn.recv(65536))   # then the host closes its side

        with TcpServe(HOST, 0, echo_once) as host:
            prompt = self.ready_prompt()
            for round_ in range(2):
                with self.subTest(round=round_):
                    # One byte at a time, with a typing mistake mended by backspaces.
                    for byte in b"open %s %dx\b" % (HOST.encode(), host.port):
                        prompt.sock.sendall(bytes([byte]))
                        time.sleep(0.01)
                    prompt.command(b"")
                    expected = b"\r\nconnect to %s ...OK!\r\n" % HOST.encode()
                    self.assertEqual(expected, prompt.until(b"OK!\r\n"))
                    prompt.sock.sendall(b"through the relay\r\n")
                    self.assertEqual(b"through the relay\r\n\r\nTarvixo Telnet>",
                                     prompt.until(b"\r\nTarvixo Telnet>"))
            prompt.command(b"help")
            self.assertEqual(b"\r\n" + HELP, prompt.until(HELP))
            prompt.close()
        log = "\n".join(access_log(self.engine))
        self.assertIn("CONNECT %s:%d" % (HOST, host.port), log)
        self.assertNoOnlineEntries()

    def test_opens_that_fail_keep_the_prompt(self):
        closed = socket.socket()
        closed.bind((HOST, 0))          # bound, never listening: refused
        cases = [
            ("loopback is refused", b"open 127.0.0.1 %d" % self.engine.control_port),
            ("the any address is refused", b"o 0.0.0.0 %d" % self.engine.control_port),
            ("a refused port", b"o %s %d" % (HOST.encode(), closed.getsockname()[1])),
            ("a port that is no number", b"o %s telnet" % HOST.encode()),
            ("an unknown host", b"o nosuchhost.invalid"),
        ]
        prompt = self.ready_prompt()
        for meaning, line in cases:
            with self.subTest(meaning):
                prompt.command(line)
                seen = prompt.until(b"failed!\r\n\r\nTarvixo Telnet>")
                self.assertIn(b"connect to ", seen)
                self.assertNotIn(b"OK!", seen)
        prompt.close()
        closed.close()


class RealTelnetTest(TelnetTestCase):
    def test_telnet_client_through_the_prompt_to_telnetd(self):
        folder = tempfile.mkdtemp(prefix="telnetd-")
        script = os.path.join(folder, "session.sh")
        # telnetd ends a session as soon as its login program exits, without reading what the
        # program left on its terminal: the host's answer is only sure to arrive while the
        # program still waits, here for the line that ends the session.
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho 'welcome to the test host'\nread line\n"
                    "echo \"host got: $line\"\nread bye\n")
        os.chmod(script, stat.S_IRWXU)
        with TelnetdHost(HOST, 0, script) as host:
            client = TelnetClient(PROXY, PORT, bind=CLIENT)
            try:
                client.expect("Service Ready.")
                client.type("open %s %d" % (HOST, host.port))
                client.expect("welcome to the test host")
                client.type("hello telnetd")
                client.expect("host got: hello telnetd")
                client.type("bye")
                client.expect("\r\nTarvixo Telnet>", timeout=20)   # telnetd ended the session
                client.type("q")
                client.expect("Bye!")
            finally:
                client.close()
        self.assertNoOnlineEntries()


class PingTest(TelnetTestCase):
    def ping(self, target):
        prompt = self.ready_prompt()
        prompt.command(b"p " + target)
        seen = prompt.until(b"\r\nTarvixo Telnet>")
        prompt.close()
        return seen.decode(errors="replace")

    def test_replies(self):
        for target in [HOST, "127.0.0.1", "server2.test"]:
            with self.subTest(target=target):
                seen = self.ping(target.encode())
                self.assertIn("Pinging %s [" % target, seen)
                self.assertIn("with 32 bytes of data:", seen)
                replies = [line for line in seen.split("\r\n") if line.startswith("Reply[")]
                self.assertEqual(["Reply[%d]" % n for n in range(1, 6)],
                                 [line.split(" ")[0] for line in replies], seen)
                for line in replies:
                    self.assertIn("bytes=32 ", line)
                    self.assertRegex(line, r"TTL=\d+$")

    def test_unknown_host(self):
        seen = self.ping(b"nosuchhost")
        self.assertEqual("\r\nHost not found: nosuchhost\r\n\r\nTarvixo Telnet>", seen)

    def test_no_answer_times_out_and_own_requests_are_no_replies(self):
        # A raw socket sees this host's own echo requests on loopback; none may count.
        path = "/proc/sys/net/ipv4/icmp_echo_ignore_all"
        with open(path) as f:
            before = f.read().strip()
        with open(path, "w") as f:
            f.write("1")
        try:
            seen = self.ping(b"127.0.0.1")
        finally:
            with open(path, "w") as f:
                f.write(before)
        self.assertEqual(5, seen.count("Request Timed Out\r\n"), seen)
        self.assertNotIn("Reply[", seen)


class AccountsTest(TelnetTestCase):
    ACCOUNTS = dict(auth_model=PERMIT_ONLY, auth_type=AUTH_IP, users=[
        {"UserName": "lan", "IPAddressLow": CLIENT, "IPAddressHigh": CLIENT,
         "EnableIPAddress": 1}])

    def test_only_clients_with_an_account(self):
        prompt = self.ready_prompt()
        prompt.command(b"q")
        prompt.until(BYE)
        prompt.close()
        stranger = Prompt(OTHER_CLIENT)
        self.assertNotIn(PROMPT, recv_all(stranger.sock))   # the refusal text, no prompt
        stranger.close()
        self.assertNoOnlineEntries()


class PingWithoutRawSocketsTest(unittest.TestCase):
    """The engine without CAP_NET_RAW: the unprivileged ICMP socket where the system admits the
    process' group, else the refusal of the raw socket."""
    RANGE = "/proc/sys/net/ipv4/ping_group_range"

    def ping_without_raw(self, group_range):
        with open(self.RANGE) as f:
            before = f.read().split()
        with open(self.RANGE, "w") as f:
            f.write(group_range)
        engine = TarvixoEngine(ini=INI, wrapper=["capsh", "--drop=cap_net_raw", "--",
                                                 "-c", 'exec "$0" "$@"'])
        write_accounts(engine.home, auth_model=PERMIT_ALL, auth_type=AUTH_IP)
        try:
            with engine:
                engine.wait_services([PORT])
                prompt = Prompt()
                prompt.until(READY)
                prompt.command(b"p " + HOST.encode())
                seen = prompt.until(b"\r\nTarvixo Telnet>").decode(errors="replace")
                prompt.close()
        finally:
            with open(self.RANGE, "w") as f:
                f.write(" ".join(before))
        return seen

    def test_datagram_socket_where_allowed(self):
        seen = self.ping_without_raw("0 0")
        replies = [line for line in seen.split("\r\n") if line.startswith("Reply[")]
        self.assertEqual(5, len(replies), seen)
        self.assertTrue(all("from: %s: bytes=32 " % HOST in line for line in replies), seen)

    def test_refusal_reported(self):
        seen = self.ping_without_raw("1 0")
        self.assertEqual("\r\nsocket() - WSAError: 1\r\n\r\nTarvixo Telnet>", seen)


if __name__ == "__main__":
    unittest.main(verbosity=2)
