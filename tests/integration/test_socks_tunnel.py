"""The private tunnel on the SOCKS port (first byte 6) with a scripted client that speaks its
records: a TCP tunnel to an echo server, a UDP tunnel to UDP echo servers with the relay address
in the reply and the sender in front of every answer, the password of an account that needs
one, and a site that the account's filter forbids, refused on both paths."""
import socket
import struct
import time
import unittest

from accounts_file import AUTH_IP, AUTH_USER_PASSWORD, PERMIT_ALL, PERMIT_ONLY, write_accounts
from relay_peers import TcpEcho, UdpEcho
from tarvixo import TarvixoEngine, access_log, recv_all, recv_exact, wait_for

PROXY = "10.200.0.9"
PORT = 11080
CLIENT = "10.200.1.2"
STRANGER = "10.200.1.9"      # another LAN host that finds the relay port
ORIGIN = "10.200.0.1"
FORBIDDEN = "10.200.0.2"     # the filter of the password account forbids it
INI = {"System": {"StartSocks": 1, "DisableExternalUser": 0, "SocketIdleTimeout": 5},
       "Port": {"SOCKS": PORT}}
MAGIC = b"tarvixoudp"


def address(host, port, family=2):
    return struct.pack("<H", family) + struct.pack(">H", port) + socket.inet_aton(host) + bytes(8)


def record(command, host="0.0.0.0", port=0, user=b"", password=b"", family=2):
    """The 582-byte request record."""
    data = bytes([6, 0]) + user.ljust(256, b"\0")[:256] + password.ljust(256, b"\0")[:256]
    data += address(host, port, family) + bytes(16) + bytes(16) + bytes(16)
    return data + struct.pack("<i", command)


def udp_header(host, port):
    return MAGIC + bytes(2) + address(host, port)


def connect():
    s = socket.socket()
    s.settimeout(10)
    s.bind((CLIENT, 0))
    s.connect((PROXY, PORT))
    return s


def udp_socket(host):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(5)
    u.bind((host, 0))
    return u


class TunnelCase(unittest.TestCase):
    ACCOUNTS = {}
    ENV = None

    @classmethod
    def setUpClass(cls):
        cls.tcp_echo = TcpEcho(ORIGIN)
        cls.forbidden_echo = TcpEcho(FORBIDDEN)
        cls.udp_echo = UdpEcho(ORIGIN)
        cls.forbidden_udp = UdpEcho(FORBIDDEN)
        cls.engine = TarvixoEngine(ini=INI, env=cls.ENV)
        write_accounts(cls.engine.home, **cls.ACCOUNTS)
        cls.engine.__enter__()
        cls.engine.wait_services([PORT])

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)
        for peer in (cls.tcp_echo, cls.forbidden_echo, cls.udp_echo, cls.forbidden_udp):
            peer.close()

    def open_udp(self, **login):
        """A UDP tunnel: the TCP connection and the relay address from the reply."""
        s = connect()
        request = record(2, **login)
        s.sendall(request)
        reply = recv_exact(s, 582)
        self.assertEqual(582, len(reply), reply)
        self.assertEqual(request[:546], reply[:546])
        family, port = struct.unpack("<H", reply[546:548])[0], struct.unpack(">H", reply[548:550])[0]
        self.assertEqual(2, family)
        self.assertEqual(PROXY, socket.inet_ntoa(reply[550:554]))
        return s, (PROXY, port)

    def tcp_tunnel(self, host, port, **login):
        """What an echo server sends back through a TCP tunnel, or b"" when it is refused."""
        s = connect()
        # The first bytes go with the record in one piece: nothing after it may be lost.
        s.sendall(record(1, host, port, **login) + b"first bytes")
        try:
            data = recv_exact(s, len(b"first bytes"))
        except (ConnectionResetError, socket.timeout):
            data = b""
        s.close()
        return data


class OpenTunnelTest(TunnelCase):
    ACCOUNTS = dict(auth_model=PERMIT_ALL, auth_type=AUTH_IP)

    def test_tcp_tunnel_and_refusals(self):
        cases = [  # (meaning, record, what comes back)
            ("relayed at once", record(1, ORIGIN, self.tcp_echo.port), b"first bytes"),
            ("loopback destination", record(1, "127.0.0.1", PORT), b""),
            ("the SOCKS port itself by another address", record(1, PROXY, PORT), b""),
            ("any address", record(1, "0.0.0.0", self.tcp_echo.port), b""),
            ("not IPv4", record(1, ORIGIN, self.tcp_echo.port, family=23), b""),
            ("unknown command", record(3, ORIGIN, self.tcp_echo.port), b""),
            ("user name without a terminator",
             record(1, ORIGIN, self.tcp_echo.port, user=b"u" * 256), b"first bytes"),
        ]
        for meaning, request, expected in cases:
            with self.subTest(meaning):
                s = connect()
                s.sendall(request + b"first bytes")
                self.assertEqual(expected, recv_exact(s, len(expected)) if expected
                                 else recv_all(s))
                s.close()
        self.assertTrue(wait_for(lambda: any(
            '"SOCKS6" "TCP"' in line and "CONNECT %s:%d outgoing" % (ORIGIN, self.tcp_echo.port)
            in line for line in access_log(self.engine))), access_log(self.engine))

    def test_short_record_ends_without_reply(self):
        s = connect()
        s.sendall(record(1, ORIGIN, self.tcp_echo.port)[:300])
        s.shutdown(socket.SHUT_WR)
        self.assertEqual(b"", recv_all(s))
        s.close()

    def test_udp_tunnel_both_ways(self):
        s, relay = self.open_udp()
        u = udp_socket(CLIENT)
        for payload in [b"ping one", b"", bytes(range(256)) * 20]:
            with self.subTest(size=len(payload)):
                u.sendto(udp_header(ORIGIN, self.udp_echo.address[1]) + payload, relay)
                data, sender = u.recvfrom(65535)
                self.assertEqual(relay, sender)
                self.assertEqual(address(ORIGIN, self.udp_echo.address[1]), data[:16])
                self.assertEqual(payload, data[16:])
        # A datagram without the magic from the client's own address is a remote host's:
        # it comes back to the client with the sender in front.
        u.sendto(b"no magic here", relay)
        data, _ = u.recvfrom(65535)
        self.assertEqual(address(CLIENT, u.getsockname()[1]) + b"no magic here", data)
        # The client may change its port: the answers follow its latest datagram.
        u2 = udp_socket(CLIENT)
        u2.sendto(udp_header(ORIGIN, self.udp_echo.address[1]) + b"new port", relay)
        self.assertEqual(b"new port", u2.recvfrom(65535)[0][16:])
        lines = [l for l in access_log(self.engine) if '"SOCKS6" "UDP"' in l and "=>" in l]
        self.assertTrue(wait_for(lambda: len([l for l in access_log(self.engine)
                                              if '"SOCKS6" "UDP"' in l and "=>" in l]) >= 8),
                        lines)
        # One byte on the TCP connection ends the tunnel.
        s.sendall(b"x")
        self.assertEqual(b"", recv_all(s))
        time.sleep(0.5)
        u2.sendto(udp_header(ORIGIN, self.udp_echo.address[1]) + b"after the end", relay)
        with self.assertRaises(socket.timeout):
            u2.settimeout(1)
            u2.recvfrom(65535)
        for sock in (s, u, u2):
            sock.close()

    def test_stranger_cannot_hijack_the_tunnel(self):
        s, relay = self.open_udp()
        u = udp_socket(CLIENT)
        u.sendto(udp_header(ORIGIN, self.udp_echo.address[1]) + b"mine", relay)
        self.assertEqual(b"mine", u.recvfrom(65535)[0][16:])
        # Another host sends the magic: nothing is relayed for it, nothing goes to it, and the
        # client's answers still reach the client.
        stranger = udp_socket(STRANGER)
        stranger.sendto(udp_header(ORIGIN, self.udp_echo.address[1]) + b"hijack", relay)
        stranger.settimeout(1)
        with self.assertRaises(socket.timeout):
            stranger.recvfrom(65535)
        u.sendto(udp_header(ORIGIN, self.udp_echo.address[1]) + b"still mine", relay)
        self.assertEqual(b"still mine", u.recvfrom(65535)[0][16:])
        # Loopback destinations are not relayed.
        u.sendto(udp_header("127.0.0.1", PORT) + b"to the proxy host", relay)
        u.settimeout(1)
        with self.assertRaises(socket.timeout):
            u.recvfrom(65535)
        for sock in (s, u, stranger):
            sock.close()


class LongTunnelTest(TunnelCase):
    ACCOUNTS = dict(auth_model=PERMIT_ALL, auth_type=AUTH_IP)
    ENV = {"TARVIXO_FIRST_REQUEST_SECONDS": "2"}

    def test_a_tunnel_outlives_the_first_request_deadline(self):
        s = connect()
        s.sendall(record(1, ORIGIN, self.tcp_echo.port) + b"first")
        self.assertEqual(b"first", recv_exact(s, 5))
        time.sleep(4)
        s.sendall(b"later")
        self.assertEqual(b"later", recv_exact(s, 5))
        s.close()


class PasswordTunnelTest(TunnelCase):
    """alice needs a password; her filter forbids FORBIDDEN."""
    ACCOUNTS = dict(auth_model=PERMIT_ONLY, auth_type=AUTH_USER_PASSWORD, users=[
        {"UserName": "alice", "Password": "s3cret", "EnableUserPassword": 1, "WebFilter": 0}],
        filters=[{"Name": "NoServer2", "SiteFilter": "server2.test;%s" % FORBIDDEN,
                  "SiteFilterModel": 1}])

    def test_password_and_site_filter_on_tcp(self):
        good = dict(user=b"alice", password=b"s3cret")
        cases = [  # (meaning, host, port, login, relayed)
            ("right password", ORIGIN, self.tcp_echo.port, good, True),
            ("wrong password", ORIGIN, self.tcp_echo.port,
             dict(user=b"alice", password=b"wrong"), False),
            ("no login", ORIGIN, self.tcp_echo.port, {}, False),
            ("forbidden site", FORBIDDEN, self.forbidden_echo.port, good, False),
        ]
        for meaning, host, port, login, relayed in cases:
            with self.subTest(meaning):
                data = self.tcp_tunnel(host, port, **login)
                if relayed:
                    self.assertEqual(b"first bytes", data)
                else:
                    self.assertNotEqual(b"first bytes", data)

    def test_forbidden_site_over_udp(self):
        s, relay = self.open_udp(user=b"alice", password=b"s3cret")
        u = udp_socket(CLIENT)
        u.sendto(udp_header(FORBIDDEN, self.forbidden_udp.address[1]) + b"blocked", relay)
        u.sendto(udp_header(ORIGIN, self.udp_echo.address[1]) + b"allowed", relay)
        data, _ = u.recvfrom(65535)
        self.assertEqual(address(ORIGIN, self.udp_echo.address[1]) + b"allowed", data)
        self.assertEqual([], [x for x in self.forbidden_udp.senders if x[0] == PROXY])
        s.close()
        u.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
