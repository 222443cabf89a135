"""MMS streaming on the SOCKS port (first byte 1) with a scripted player and a scripted media
server that speak its command framing: the server named in the first message, whole messages
both ways, the transport request rewritten for UDP, for TCP and for TCP after "/j", datagrams of
the stream on the player's TCP connection, and messages that end the connection."""
import socket
import struct
import threading
import unittest

from accounts_file import AUTH_IP, PERMIT_ALL, write_accounts
from tarvixo import TarvixoEngine, access_log, recv_all, recv_exact, wait_for

PROXY = "10.200.0.9"
PORT = 11080
CLIENT = "10.200.1.2"
SERVER = "10.200.0.1"        # server1.test
STRANGER = "10.200.0.5"
INI = {"System": {"StartSocks": 1, "DisableExternalUser": 0, "SocketIdleTimeout": 5},
       "Port": {"SOCKS": PORT}}


def message(text="", offset=60, marker=b""):
    """A command message with text in UTF-16LE at offset (and marker at byte 24)."""
    body = bytearray(offset)
    body[0] = 1
    body[4:8] = b"\xce\xfa\x0b\xb0"
    body[12:16] = b"MMS "
    body[24:24 + len(marker)] = marker
    body += text.encode("utf-16-le") + b"\0\0"
    while len(body) % 8:
        body += b"\0"
    body[8:12] = struct.pack("<i", len(body) - 16)
    return bytes(body)


def read_message(s):
    header = recv_exact(s, 16)
    if len(header) < 16:
        return b""
    return header + recv_exact(s, struct.unpack("<i", header[8:12])[0])


def text_at(msg, offset=60):
    return msg[offset:].decode("utf-16-le").split("\0")[0]


class MediaServer:
    """Accepts one player connection at a time; the test drives the accepted socket."""

    def __init__(self, port=0):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((SERVER, port))
        self.listener.listen(8)
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]

    def accept(self):
        conn, _ = self.listener.accept()
        conn.settimeout(10)
        return conn

    def close(self):
        self.listener.close()


def player():
    s = socket.socket()
    s.settimeout(10)
    s.bind((CLIENT, 0))
    s.connect((PROXY, PORT))
    return s


class MmsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = MediaServer()
        cls.default_server = MediaServer(1755)
        cls.engine = TarvixoEngine(ini=INI)
        write_accounts(cls.engine.home, auth_model=PERMIT_ALL, auth_type=AUTH_IP)
        cls.engine.__enter__()
        cls.engine.wait_services([PORT])

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)
        cls.server.close()
        cls.default_server.close()

    def open_session(self, server_marker=b""):
        """A player past the command phase's first exchange: (player, server connection)."""
        p = player()
        first = message("NSPlayer/9.0; {guid}; Host: server1.test:%d" % self.server.port, 52)
        p.sendall(first)
        conn = self.server.accept()
        self.assertEqual(first, read_message(conn))
        answer = message("server says hello", 60, server_marker)
        conn.sendall(answer)
        self.assertEqual(answer, read_message(p))
        # A command that is not a transport request passes unchanged.
        command = message("some command", 60)
        p.sendall(command)
        self.assertEqual(command, read_message(conn))
        return p, conn

    def test_host_and_port_from_the_first_message(self):
        cases = [("Host: server1.test:%d" % self.server.port, self.server),
                 ("Host: server1.test", self.default_server)]
        for text, server in cases:
            with self.subTest(text=text):
                p = player()
                first = message("NSPlayer; " + text, 52)
                p.sendall(first)
                conn = server.accept()
                self.assertEqual(first, read_message(conn))
                conn.close()
                p.close()
        self.assertTrue(wait_for(lambda: any(
            "CONNECT server1.test:%d" % self.server.port in line and '"MMS"' in line
            for line in access_log(self.engine))))

    def test_messages_that_end_the_connection(self):
        huge = bytearray(message("Host: server1.test:%d" % self.server.port, 52))
        huge[8:12] = struct.pack("<i", 1 << 20)
        negative = bytearray(huge)
        negative[8:12] = struct.pack("<i", -16)
        cases = [("no Host text", message("NSPlayer; host server1.test", 52)),
                 ("1 MB message", bytes(huge) + bytes(4096)),
                 ("negative length", bytes(negative))]
        for meaning, first in cases:
            with self.subTest(meaning):
                p = player()
                p.sendall(first)
                self.assertEqual(b"", recv_all(p))
                p.close()
        self.assertFalse(any("host server1.test" in line for line in access_log(self.engine)))

    def test_udp_transport_streams_datagrams_to_the_player(self):
        for word, marker in [("UDP", b""), ("TCP", b"/j")]:
            with self.subTest(word=word, marker=marker):
                p, conn = self.open_session(marker)
                p.sendall(message("\\\\%s\\%s\\7000" % (CLIENT, word), 60))
                request = read_message(conn)
                toward_server = conn.getpeername()[0]
                address, sent_word, port = text_at(request)[2:].split("\\")
                self.assertEqual((toward_server, "UDP"), (address, sent_word))
                self.assertEqual(struct.unpack("<i", request[8:12])[0] + 16, len(request))
                self.assertEqual(0, len(request) % 8)
                udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                udp.bind((SERVER, 0))
                udp.sendto(b"media datagram", (address, int(port)))
                self.assertEqual(b"media datagram", recv_exact(p, len(b"media datagram")))
                # A stranger's datagram never reaches the player.
                stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                stranger.bind((STRANGER, 0))
                stranger.sendto(b"injected", (address, int(port)))
                udp.sendto(b"second", (address, int(port)))
                self.assertEqual(b"second", recv_exact(p, len(b"second")))
                # Raw bytes both ways in the stream phase.
                conn.sendall(b"stream bytes")
                self.assertEqual(b"stream bytes", recv_exact(p, 12))
                p.sendall(b"player bytes")
                self.assertEqual(b"player bytes", recv_exact(conn, 12))
                for sock in (p, conn, udp, stranger):
                    sock.close()

    def test_tcp_transport_names_the_proxy_connection(self):
        p, conn = self.open_session()
        p.sendall(message("\\\\%s\\tcp\\7000" % CLIENT, 60))
        text = text_at(read_message(conn))
        self.assertEqual("\\\\%s\\tcp\\%d" % conn.getpeername(), text)
        p.close()
        conn.close()

    def test_other_transport_word_is_swallowed(self):
        p, conn = self.open_session()
        p.sendall(message("\\\\%s\\HTTP\\7000" % CLIENT, 60))
        p.sendall(b"raw after")
        # The server's next bytes are the raw ones: the request never reached it.
        self.assertEqual(b"raw after", recv_exact(conn, 9))
        p.close()
        conn.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
