"""The SOCKS port with real clients: curl (SOCKS5, SOCKS5 with names, SOCKS4, SOCKS4a, HTTP
proxy GET and CONNECT), python3-socks for UDP, byte scripts for the protocol's edges, and
microsocks, dante and tinyproxy as upstream proxies."""
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import socks

from accounts_file import (AUTH_IP, AUTH_USER_PASSWORD, PERMIT_ALL, PERMIT_ONLY, scramble,
                           write_accounts)
from relay_peers import HttpOrigin, TcpEcho, UdpEcho, WhoAmI, random_bytes
import engine_case
from tarvixo import TarvixoEngine, access_log, curl_from, recv_all, wait_for

PROXY = "10.200.0.9"          # the proxy host's address as LAN clients reach it
PORT = 11080
CLIENT = "10.200.1.2"         # an admitted LAN client
OTHER_CLIENT = "10.200.1.3"
ORIGIN = "10.200.0.1"         # server1.test
ORIGIN2 = "10.200.0.2"        # server2.test
HTTP_PORT = 8000

FILES = {
    "small.txt": b"hello through the SOCKS port\n",
    "60000.bin": random_bytes(60000),
    "70000.bin": random_bytes(70000),
    "big.bin": random_bytes(6 * 1024 * 1024),
}

OPEN_INI = {"System": {"StartSocks": 1, "DisableExternalUser": 0, "SocketIdleTimeout": 1},
            "Port": {"SOCKS": PORT}}


def sha(data):
    return hashlib.sha256(data).hexdigest()


def curl(*args, client=CLIENT, timeout=60):
    return curl_from(client, *args, timeout=timeout)


def connect(client=CLIENT, port=PORT, timeout=10):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((client, 0))
    s.connect((PROXY, port))
    return s


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def socks5_greet(s, methods=b"\x00"):
    s.sendall(bytes([5, len(methods)]) + methods)
    return recv_exact(s, 2)


def socks5_request(cmd, host, port):
    """A SOCKS5 request: a dotted host becomes ATYP 1, anything else ATYP 3."""
    try:
        address = b"\x01" + socket.inet_aton(host)
    except OSError:
        name = host.encode()
        address = b"\x03" + bytes([len(name)]) + name
    return bytes([5, cmd, 0]) + address + struct.pack(">H", port)


def socks4_request(cmd, port, ip, userid=b"", host=None):
    data = bytes([4, cmd]) + struct.pack(">H", port) + socket.inet_aton(ip) + userid + b"\x00"
    if host is not None:
        data += host.encode() + b"\x00"
    return data


class Origins:
    """The servers on the Internet side, shared by every test class."""
    started = False

    @classmethod
    def start(cls):
        if cls.started:
            return
        cls.http = HttpOrigin(ORIGIN, HTTP_PORT, FILES)
        cls.http2 = HttpOrigin(ORIGIN2, HTTP_PORT, FILES)
        cls.echo = TcpEcho(ORIGIN)
        cls.whoami = WhoAmI(ORIGIN)
        cls.udp_echo = UdpEcho(ORIGIN2)
        cls.udp_echo2 = UdpEcho(ORIGIN)
        closed = socket.socket()
        closed.bind((ORIGIN, 0))
        cls.closed_port = closed.getsockname()[1]   # bound, never listening: refused
        cls._closed = closed
        cls.started = True


class EngineTestCase(engine_case.EngineTestCase):
    INI = OPEN_INI
    PORTS = [PORT]

    @classmethod
    def setUpClass(cls):
        Origins.start()
        super().setUpClass()

    def log_lines_with(self, text):
        return [line for line in access_log(self.engine) if text in line]


class OpenSocksTest(EngineTestCase):
    """Every client admitted without a password."""

    def test_curl_every_flavour_relays_large_transfers_intact(self):
        url = "http://server1.test:%d/big.bin" % HTTP_PORT
        via = "%s:%d outgoing via %s"
        cases = [  # (curl option, login arguments, access-log text)
            ("--socks5", [], '"CONNECT %s"' % (via % (ORIGIN, HTTP_PORT, PROXY))),
            ("--socks5-hostname", [], '"CONNECT %s"' % (via % ("server1.test", HTTP_PORT, PROXY))),
            ("--socks5", ["-U", "anyone:anything"], '"CONNECT %s:%d' % (ORIGIN, HTTP_PORT)),
            ("--socks4", [], '"CONNECT %s:%d"' % (ORIGIN, HTTP_PORT)),
            ("--socks4", ["-U", "someuser:"], '"CONNECT %s:%d"' % (ORIGIN, HTTP_PORT)),
            ("--socks4a", [], '"CONNECT server1.test:%d"' % HTTP_PORT),
        ]
        for option, login, log_text in cases:
            with self.subTest(option=option, login=login):
                status, body, err = curl(option, "%s:%d" % (PROXY, PORT), *(login + [url]))
                self.assertEqual(0, status, err)
                self.assertEqual(sha(FILES["big.bin"]), sha(body))
                self.assertTrue(wait_for(lambda: self.log_lines_with(log_text)), log_text)
        self.assertNoOnlineEntries()

    def test_client_named_loopback_and_any_are_refused(self):
        for host in ["127.0.0.1", "127.8.9.10", "0.0.0.0", "localhost"]:
            with self.subTest(protocol="SOCKS5", host=host):
                s = connect()
                self.assertEqual(b"\x05\x00", socks5_greet(s))
                request = socks5_request(1, host, PORT)
                s.sendall(request)
                reply = recv_exact(s, 10)
                self.assertEqual(request[:1] + b"\x01" + request[2:10], reply)
                s.close()
        for ip, name in [("127.0.0.1", None), ("0.0.0.1", "localhost"), ("0.0.0.0", "0.0.0.0")]:
            with self.subTest(protocol="SOCKS4", host=name or ip):
                s = connect()
                s.sendall(socks4_request(1, PORT, ip, host=name))
                self.assertEqual(bytes([0, 92]) + struct.pack(">H", PORT) + socket.inet_aton(ip),
                                 recv_exact(s, 8))
                s.close()
        with self.subTest(protocol="HTTP"):
            status, body, _ = curl("-x", "http://%s:%d" % (PROXY, PORT),
                                   "http://127.0.0.1:%d/" % PORT)
            self.assertNotEqual(0, status)
            self.assertEqual(b"", body)
        self.assertNoOnlineEntries()

    def test_socks5_byte_level_edges(self):
        refused = socks5_request(1, ORIGIN, Origins.closed_port)
        name3 = bytes([5, 1, 0, 3, 3]) + b"a.b" + struct.pack(">H", 80)
        cases = [  # (meaning, greeting methods, request bytes, expected answer to the request)
            ("no method offered", b"", None, b""),
            ("version 4 request after a SOCKS5 greeting", b"\x00",
             bytes([4, 1, 0, 1]) + socket.inet_aton(ORIGIN) + struct.pack(">H", 80), b""),
            ("unknown command 4", b"\x00", bytes([5, 4, 0, 1]) + socket.inet_aton(ORIGIN)
             + struct.pack(">H", 80), b""),
            ("name of 2 bytes is framed by its length and fails to resolve", b"\x00",
             bytes([5, 1, 0, 3, 2]) + b"ab\x00\x50", bytes([5, 1, 0, 3, 2]) + b"ab\x00\x50\x00"),
            ("name of 3 bytes reads nothing more and fails to resolve", b"\x00", name3,
             name3[:1] + b"\x01" + name3[2:10]),
            ("refused connection echoes the request", b"\x00", refused,
             refused[:1] + b"\x01" + refused[2:]),
            ("IPv6 gets the failure reply", b"\x00",
             bytes([5, 1, 0, 4]) + bytes(16) + b"\x00\x50", bytes([5, 1, 0, 4]) + bytes(6)),
        ]
        for meaning, methods, request, expected in cases:
            with self.subTest(meaning):
                s = connect()
                if methods == b"":
                    s.sendall(b"\x05\x00")
                    self.assertEqual(b"", recv_all(s))
                    s.close()
                    continue
                self.assertEqual(b"\x05\x00", socks5_greet(s, methods))
                s.sendall(request)
                self.assertEqual(expected, recv_all(s))
                s.close()
        with self.subTest("login asked for when only login is offered"):
            s = connect()
            self.assertEqual(b"\x05\x02", socks5_greet(s, b"\x02"))
            s.sendall(b"\x01\x03any\x00")   # any user passes where everyone is admitted
            self.assertEqual(b"\x01\x00", recv_exact(s, 2))
            s.sendall(socks5_request(1, ORIGIN, Origins.echo.port))
            self.assertEqual(0, recv_exact(s, 10)[1])
            s.sendall(b"ping")
            self.assertEqual(b"ping", recv_exact(s, 4))
            s.close()
        self.assertNoOnlineEntries()

    def test_socks5_messages_in_any_segmentation(self):
        """The proxy reads what has arrived: greeting, login, request and early data are found
        however the client cuts them into segments, and nothing sent early is lost, repeated
        or taken into an answer."""
        data = random_bytes(5000)
        echo = socks5_request(1, ORIGIN, Origins.echo.port)
        named = socks5_request(1, "server1.test", Origins.echo.port)
        short = bytes([5, 1, 0, 3, 2]) + b"ab" + struct.pack(">H", 80)
        login = b"\x01\x03any\x00"

        def whole(*parts):
            return [b"".join(parts)]

        def bytewise(*parts):
            return [bytes([byte]) for byte in b"".join(parts)]

        cases = [  # (meaning, segments sent, answers before the reply, relayed)
            ("greeting, request and data in one segment",
             whole(b"\x05\x01\x00", echo, data), b"\x05\x00", True),
            ("every byte of greeting and request alone, then data",
             bytewise(b"\x05\x01\x00", echo) + [data], b"\x05\x00", True),
            ("two methods cut inside the greeting and the request",
             [b"\x05\x02", b"\x00\x02" + echo[:3], echo[3:] + data], b"\x05\x00", True),
            ("a named target and data in one segment",
             whole(b"\x05\x01\x00", named, data), b"\x05\x00", True),
            ("login, request and data in one segment",
             whole(b"\x05\x01\x02", login, echo, data), b"\x05\x02\x01\x00", True),
            ("login byte by byte",
             bytewise(b"\x05\x01\x02", login, echo) + [data], b"\x05\x02\x01\x00", True),
            ("a failing 2-byte name: the data behind it stays out of the failure reply",
             whole(b"\x05\x01\x00", short, data),
             b"\x05\x00" + short[:1] + b"\x01" + short[2:] + b"\x00", False),
        ]
        for meaning, segments, answers, relayed in cases:
            with self.subTest(meaning):
                s = connect()
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                for segment in segments:
                    s.sendall(segment)
                    if len(segments) > 1:
                        time.sleep(0.02)   # lets each piece arrive as a segment of its own
                if not relayed:
                    self.assertEqual(answers, recv_all(s))
                    s.close()
                    continue
                self.assertEqual(answers, recv_exact(s, len(answers)))
                self.assertEqual(b"\x05\x00\x00\x01", recv_exact(s, 10)[:4])
                self.assertEqual(data, recv_exact(s, len(data)))
                s.shutdown(socket.SHUT_WR)   # the echo ends, and the client gets its end
                self.assertEqual(b"", recv_all(s))
                s.close()
        for command, request in [("BIND", socks5_request(2, ORIGIN, 9)),
                                 ("UDP ASSOCIATE", socks5_request(3, "0.0.0.0", 0))]:
            with self.subTest("bytes behind a %s request end it after the reply" % command):
                s = connect()
                s.sendall(b"\x05\x01\x00" + request + b"spoke")
                answer = recv_all(s)
                self.assertEqual(12, len(answer))
                self.assertEqual(b"\x05\x00\x05\x00\x00\x01", answer[:6])
                s.close()
        self.assertNoOnlineEntries()

    def test_socks4_userid_bounds_and_failure_reply(self):
        for length, served in [(255, True), (256, False)]:
            with self.subTest(userid=length):
                s = connect()
                s.sendall(socks4_request(1, Origins.echo.port, ORIGIN, userid=b"u" * length))
                reply = recv_all(s) if not served else recv_exact(s, 8)
                if served:
                    self.assertEqual(90, reply[1])
                    s.sendall(b"echo")
                    self.assertEqual(b"echo", recv_exact(s, 4))
                else:
                    self.assertEqual(b"", reply)
                s.close()
        with self.subTest("socks4a name of 247 bytes"):
            s = connect()
            s.sendall(socks4_request(1, 80, "0.0.0.1", host="n" * 247))
            self.assertEqual(b"", recv_all(s))
            s.close()
        with self.subTest("refused target"):
            s = connect()
            s.sendall(socks4_request(1, Origins.closed_port, ORIGIN))
            self.assertEqual(bytes([0, 92]) + struct.pack(">H", Origins.closed_port)
                             + socket.inet_aton(ORIGIN), recv_exact(s, 8))
            s.close()
        self.assertNoOnlineEntries()

    def test_http_requests_on_the_socks_port(self):
        proxy = "http://%s:%d" % (PROXY, PORT)
        for name in ["small.txt", "60000.bin", "70000.bin", "big.bin", "nolength/big.bin",
                     "nolength/70000.bin"]:
            with self.subTest(get=name):
                status, body, err = curl("-x", proxy, "http://server1.test:%d/%s"
                                         % (HTTP_PORT, name))
                self.assertEqual(0, status, err)
                self.assertEqual(sha(FILES[name.split("/")[-1]]), sha(body))
        with self.subTest("lower-case get is passed on (the origin refuses the method)"):
            s = connect()
            s.sendall(b"get http://server1.test:%d/small.txt HTTP/1.0\r\n\r\n" % HTTP_PORT)
            answer = recv_all(s)
            self.assertTrue(answer.startswith(b"HTTP/1.0 501"), answer[:100])
            self.assertIn(b"'get'", answer)
            s.close()
        with self.subTest("POST is closed without an answer"):
            s = connect()
            s.sendall(b"POST http://server1.test:%d/small.txt HTTP/1.0\r\n"
                      b"Content-Length: 0\r\n\r\n" % HTTP_PORT)
            self.assertEqual(b"", recv_all(s))
            s.close()
        with self.subTest("CONNECT gets exactly the 200 text, then the tunnel"):
            s = connect()
            s.sendall(b"CONNECT %s:%d HTTP/1.1\r\nHost: x\r\n\r\n"
                      % (ORIGIN.encode(), Origins.echo.port))
            expected = b"HTTP/1.1 200 Connection established\r\nProxy-agent: Tarvixo\r\n\r\n"
            self.assertEqual(expected, recv_exact(s, len(expected)))
            s.sendall(b"through")
            self.assertEqual(b"through", recv_exact(s, 7))
            s.close()
        with self.subTest("curl CONNECT tunnel"):
            status, body, err = curl("-p", "-x", proxy, "http://server1.test:%d/big.bin"
                                     % HTTP_PORT)
            self.assertEqual(0, status, err)
            self.assertEqual(sha(FILES["big.bin"]), sha(body))
        with self.subTest("a second request on the connection is not read"):
            before = len(Origins.http.requests)
            s = connect()
            s.sendall(b"GET http://server1.test:%d/small.txt HTTP/1.0\r\n\r\n" % HTTP_PORT)
            time.sleep(0.3)
            s.sendall(b"GET http://server1.test:%d/small.txt HTTP/1.0\r\n\r\n" % HTTP_PORT)
            answer = recv_all(s)
            self.assertEqual(1, answer.count(b"HTTP/1.0 200"))
            self.assertEqual(before + 1, len(Origins.http.requests))
            s.close()
        self.assertNoOnlineEntries()

    def test_socks5_bind_takes_only_the_expected_peer(self):
        peer = socket.socket()
        peer.bind((ORIGIN, 0))
        peer_port = peer.getsockname()[1]
        s = connect()
        self.assertEqual(b"\x05\x00", socks5_greet(s))
        s.sendall(socks5_request(2, ORIGIN, peer_port))
        first = recv_exact(s, 10)
        self.assertEqual(b"\x05\x00\x00\x01", first[:4])
        listen_port = struct.unpack(">H", first[8:10])[0]
        # The right address from the wrong port is closed, and the proxy waits on.
        intruder = socket.create_connection((PROXY, listen_port), timeout=5,
                                            source_address=(ORIGIN, 0))
        self.assertEqual(b"", recv_all(intruder))
        intruder.close()
        peer.settimeout(5)
        peer.connect((PROXY, listen_port))
        second = recv_exact(s, 10)
        self.assertEqual(b"\x05\x00\x00\x01" + socket.inet_aton(ORIGIN)
                         + struct.pack(">H", peer_port), second)
        s.sendall(b"to peer")
        self.assertEqual(b"to peer", recv_exact(peer, 7))
        peer.sendall(b"to client")
        self.assertEqual(b"to client", recv_exact(s, 9))
        peer.close()
        self.assertEqual(b"", recv_all(s))
        s.close()
        self.assertTrue(wait_for(lambda: self.log_lines_with('"BIND %s:%d"' % (ORIGIN, peer_port))))
        self.assertNoOnlineEntries()

    def test_socks4_bind_accepts_only_dstip(self):
        for source, granted in [(ORIGIN2, False), (ORIGIN, True)]:
            with self.subTest(peer=source):
                s = connect()
                s.sendall(socks4_request(2, 21, ORIGIN))
                first = recv_exact(s, 8)
                self.assertEqual(bytes([0, 90]), first[:2])
                self.assertEqual(b"\x00\x00\x00\x00", first[4:])
                listen_port = struct.unpack(">H", first[2:4])[0]
                peer = socket.create_connection((PROXY, listen_port), timeout=5,
                                                source_address=(source, 0))
                second = recv_exact(s, 8)
                self.assertEqual(90 if granted else 91, second[1])
                self.assertEqual(socket.inet_aton(source), second[4:])
                if granted:
                    peer.sendall(b"data")
                    self.assertEqual(b"data", recv_exact(s, 4))
                    s.sendall(b"back")
                    self.assertEqual(b"back", recv_exact(peer, 4))
                else:
                    self.assertEqual(b"", recv_all(s))
                peer.close()
                s.close()
        self.assertNoOnlineEntries()

    def test_udp_associate_with_python_socks(self):
        client = socks.socksocket(socket.AF_INET, socket.SOCK_DGRAM)
        client.set_proxy(socks.SOCKS5, PROXY, PORT)
        client.settimeout(5)
        # The library's TCP connection takes the source address the system picks; the
        # datagrams must come from the same address.
        client.bind(("0.0.0.0", 0))
        for payload in [b"ping", b"x" * 65000]:
            client.sendto(payload, Origins.udp_echo.address)
            data, sender = client.recvfrom(65535)
            self.assertEqual(payload, data)
            self.assertEqual(Origins.udp_echo.address, sender)
        client.close()
        self.assertNoOnlineEntries()

    def test_udp_associate_byte_level(self):
        s = connect()
        self.assertEqual(b"\x05\x00", socks5_greet(s))
        s.sendall(socks5_request(3, "0.0.0.0", 0))
        reply = recv_exact(s, 10)
        self.assertEqual(b"\x05\x00\x00\x01" + socket.inet_aton(PROXY), reply[:8])
        relay = (PROXY, struct.unpack(">H", reply[8:10])[0])
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((CLIENT, 0))
        udp.settimeout(2)

        def header(host, port):
            return b"\x00\x00\x00\x01" + socket.inet_aton(host) + struct.pack(">H", port)

        echo, echo2 = Origins.udp_echo.address, Origins.udp_echo2.address
        # The first datagram teaches the client's port; the echo comes back with its header.
        for n in range(2):
            udp.sendto(header(*echo) + b"one%d" % n, relay)
            self.assertEqual((header(*echo) + b"one%d" % n, relay), udp.recvfrom(65535))
        udp.sendto(header(*echo2) + b"two", relay)
        self.assertEqual((header(*echo2) + b"two", relay), udp.recvfrom(65535))
        # A name resolves per datagram.
        name = b"\x00\x00\x00\x03" + bytes([12]) + b"server2.test" + struct.pack(">H", echo[1])
        udp.sendto(name + b"named", relay)
        self.assertEqual((header(*echo) + b"named", relay), udp.recvfrom(65535))
        # Dropped: bad RSV, loopback destination; a stranger's datagram never reaches the
        # client (not a host it sent to), nor does one from another port of its own address.
        udp.sendto(b"\x00\x01" + header(*echo)[2:] + b"bad", relay)
        udp.sendto(header("127.0.0.1", echo[1]) + b"loop", relay)
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.bind(("10.200.0.3", 0))
        stranger.sendto(b"push", relay)
        stranger.sendto(b"", relay)   # nor does it end the association
        with self.assertRaises(socket.timeout):
            udp.recvfrom(65535)
        # A 10-byte datagram sends an empty one to the destination; the empty echo comes back
        # as a bare header.
        senders = len(Origins.udp_echo.senders)
        udp.sendto(header(*echo), relay)
        self.assertEqual((header(*echo), relay), udp.recvfrom(65535))
        self.assertEqual(senders + 1, len(Origins.udp_echo.senders))
        # One log line per change of destination (written by the log's own writer).
        expected = ['"UDP %s:%d outgoing via %s"' % (echo[0], echo[1], PROXY),
                    '"UDP %s:%d outgoing via %s"' % (echo2[0], echo2[1], PROXY),
                    '"UDP server2.test:%d outgoing via %s"' % (echo[1], PROXY),
                    '"UDP %s:%d outgoing via %s"' % (echo[0], echo[1], PROXY)]

        def last_udp_lines():
            lines = [l for l in access_log(self.engine)
                     if '"UDP ' in l and CLIENT in l.split()[0]]
            return [l[l.index('"UDP'):l.index('"', l.index('"UDP') + 1) + 1]
                    for l in lines][-4:]
        wait_for(lambda: last_udp_lines() == expected)
        self.assertEqual(expected, last_udp_lines())
        # The client's own empty datagram ends the association, as does one byte on the TCP
        # connection of another association.
        udp.sendto(b"", relay)
        self.assertEqual(b"", recv_all(s))
        s.close()
        s = connect()
        self.assertEqual(b"\x05\x00", socks5_greet(s))
        s.sendall(socks5_request(3, "0.0.0.0", 0))
        relay = (PROXY, struct.unpack(">H", recv_exact(s, 10)[8:10])[0])
        udp.sendto(header(*echo) + b"again", relay)
        self.assertEqual((header(*echo) + b"again", relay), udp.recvfrom(65535))
        s.sendall(b"x")
        self.assertEqual(b"", recv_all(s))
        udp.sendto(header(*echo) + b"late", relay)
        with self.assertRaises(socket.timeout):
            udp.recvfrom(65535)
        stranger.close()
        udp.close()
        s.close()
        self.assertNoOnlineEntries()


PASSWORD_ACCOUNTS = dict(auth_model=PERMIT_ONLY, auth_type=AUTH_USER_PASSWORD, users=[
    {"UserName": "alice", "Password": "s3cret", "EnableUserPassword": 1}])


class PasswordSocksTest(EngineTestCase):
    """Clients must log in as alice."""
    ACCOUNTS = PASSWORD_ACCOUNTS

    def test_curl_admitted_and_refused(self):
        url = "http://server1.test:%d/big.bin" % HTTP_PORT
        socks = "%s:%d" % (PROXY, PORT)
        cases = [  # (meaning, curl arguments, served)
            ("right password", ["--socks5-hostname", socks, "-U", "alice:s3cret"], True),
            ("right password, SOCKS5 with addresses", ["--socks5", socks, "-U", "alice:s3cret"],
             True),
            ("wrong password", ["--socks5", socks, "-U", "alice:wrong"], False),
            ("no login", ["--socks5", socks], False),
            ("SOCKS4 has no password", ["--socks4", socks], False),
            ("SOCKS4a has no password", ["--socks4a", socks], False),
            ("HTTP has no login here", ["-x", "http://" + socks], False),
        ]
        for meaning, args, served in cases:
            with self.subTest(meaning):
                status, body, err = curl(*(args + [url]))
                if served:
                    self.assertEqual(0, status, err)
                    self.assertEqual(sha(FILES["big.bin"]), sha(body))
                else:
                    self.assertNotEqual(0, status)
                    self.assertNotEqual(sha(FILES["big.bin"]), sha(body))
        self.assertNoOnlineEntries()

    def test_login_bytes(self):
        with self.subTest("only no-login offered while a password is needed"):
            s = connect()
            self.assertEqual(b"\x05\x02", socks5_greet(s, b"\x00"))
            s.close()
        with self.subTest("wrong password: the client's version byte and 1, then the end"):
            s = connect()
            self.assertEqual(b"\x05\x02", socks5_greet(s, b"\x00\x02"))
            s.sendall(b"\x07\x05alice\x05wrong")
            self.assertEqual(b"\x07\x01", recv_all(s)[-2:])
            s.close()
        with self.subTest("SOCKS4 gets no answer"):
            s = connect()
            s.sendall(socks4_request(1, Origins.echo.port, ORIGIN))
            self.assertEqual(b"", recv_all(s))
            s.close()
        self.assertNoOnlineEntries()


class IpAccountsTest(EngineTestCase):
    """Only CLIENT has an account; it has an outgoing address and a site filter."""
    ACCOUNTS = dict(auth_model=PERMIT_ONLY, auth_type=AUTH_IP, users=[
        {"UserName": "lan", "IPAddressLow": CLIENT, "IPAddressHigh": CLIENT,
         "EnableIPAddress": 1, "OutgoingIP": "10.200.0.7", "WebFilter": 0}],
        filters=[{"Name": "NoServer2", "SiteFilter": "server2.test;%s" % ORIGIN2,
                  "SiteFilterModel": 1}])

    def test_admission_by_address(self):
        url = "http://server1.test:%d/small.txt" % HTTP_PORT
        status, body, err = curl("--socks5-hostname", "%s:%d" % (PROXY, PORT), url)
        self.assertEqual(0, status, err)
        self.assertEqual(FILES["small.txt"], body)
        status, body, _ = curl("--socks5-hostname", "%s:%d" % (PROXY, PORT), url,
                               client=OTHER_CLIENT)
        self.assertNotEqual(0, status)
        s = connect(client=OTHER_CLIENT)
        s.sendall(b"\x05\x01\x00")
        self.assertIn(b"Auth Result", recv_all(s))   # the refusal text, no SOCKS answer
        s.close()
        self.assertNoOnlineEntries()

    def test_outgoing_address_of_the_account(self):
        for option in ["--socks5", "--socks4"]:
            with self.subTest(option=option):
                s = connect()
                if option == "--socks5":
                    socks5_greet(s)
                    s.sendall(socks5_request(1, ORIGIN, Origins.whoami.port))
                    self.assertEqual(0, recv_exact(s, 10)[1])
                else:
                    s.sendall(socks4_request(1, Origins.whoami.port, ORIGIN))
                    self.assertEqual(90, recv_exact(s, 8)[1])
                self.assertTrue(recv_all(s).startswith(b"10.200.0.7:"))
                s.close()
        self.assertNoOnlineEntries()

    def test_site_filter_on_every_path(self):
        blocked = "server2.test"
        socks = "%s:%d" % (PROXY, PORT)
        for args in [["--socks5-hostname", socks], ["--socks4a", socks],
                     ["-x", "http://" + socks], ["-p", "-x", "http://" + socks]]:
            with self.subTest(args=args):
                status, body, _ = curl(*(args + ["http://%s:%d/small.txt"
                                                 % (blocked, HTTP_PORT)]))
                self.assertNotEqual(FILES["small.txt"], body)
        status, body, err = curl("--socks5-hostname", socks,
                                 "http://server1.test:%d/small.txt" % HTTP_PORT)
        self.assertEqual(0, status, err)
        self.assertEqual([], [r for r in Origins.http2.requests if r[0] == "10.200.0.7"])
        self.assertNoOnlineEntries()


class RunAsInternetProxyTest(EngineTestCase):
    INI = {"System": dict(OPEN_INI["System"]), "Port": {"SOCKS": PORT},
           "Networks": {"RunAsInternetProxyServer": 1, "SetSocksUdpIP": 1,
                        "SocksUdpIP": "10.200.0.8"}}

    def test_outgoing_from_the_address_the_client_reached(self):
        s = connect()
        socks5_greet(s)
        s.sendall(socks5_request(1, ORIGIN, Origins.whoami.port))
        self.assertEqual(0, recv_exact(s, 10)[1])
        self.assertTrue(recv_all(s).startswith(PROXY.encode() + b":"))
        s.close()

    def test_udp_reply_names_the_configured_address(self):
        s = connect()
        socks5_greet(s)
        s.sendall(socks5_request(3, "0.0.0.0", 0))
        reply = recv_exact(s, 10)
        self.assertEqual(socket.inet_aton("10.200.0.8"), reply[4:8])
        # The relay socket itself stays on the chosen address.
        port = struct.unpack(">H", reply[8:10])[0]
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((CLIENT, 0))
        udp.settimeout(3)
        echo = Origins.udp_echo.address
        udp.sendto(b"\x00\x00\x00\x01" + socket.inet_aton(echo[0]) + struct.pack(">H", echo[1])
                   + b"hi", (PROXY, port))
        self.assertTrue(udp.recvfrom(100)[0].endswith(b"hi"))
        udp.close()
        s.close()
        self.assertNoOnlineEntries()


class Socks4OffTest(EngineTestCase):
    INI = {"System": dict(OPEN_INI["System"], StartSocks4=0), "Port": {"SOCKS": PORT}}

    def test_socks4_closed_silently_socks5_served(self):
        url = "http://server1.test:%d/small.txt" % HTTP_PORT
        status, _, _ = curl("--socks4", "%s:%d" % (PROXY, PORT), url)
        self.assertNotEqual(0, status)
        status, body, err = curl("--socks5", "%s:%d" % (PROXY, PORT), url)
        self.assertEqual(0, status, err)
        self.assertEqual(FILES["small.txt"], body)


def start_process(args, ready_port, host):
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            socket.create_connection((host, ready_port), timeout=0.5).close()
            return process
        except OSError:
            if process.poll() is not None:
                raise RuntimeError("%s ended: %s" % (args[0], process.stderr.read()))
            time.sleep(0.05)
    process.kill()
    raise RuntimeError("%s does not listen" % args[0])


DANTE_CONF = """logoutput: stderr
internal: {host} port = {port}
external: {host}
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {{ from: 0.0.0.0/0 to: 0.0.0.0/0 }}
socks pass {{ from: 0.0.0.0/0 to: 0.0.0.0/0 }}
"""

TINYPROXY_CONF = """Port {port}
Listen {host}
Bind {host}
Timeout 60
MaxClients 50
Allow 10.200.0.0/16
ConnectPort {connect_port}
"""


class UpstreamTest(unittest.TestCase):
    """The SOCKS kind's upstream proxy carries every outgoing connection; the target then sees
    the upstream's address."""

    @classmethod
    def setUpClass(cls):
        Origins.start()
        cls.folder = tempfile.mkdtemp(prefix="socks-upstreams-")
        cls.processes = []
        cls.upstreams = {}
        cls.processes.append(start_process(
            ["microsocks", "-i", "10.200.0.5", "-p", "1081", "-b", "10.200.0.5"],
            1081, "10.200.0.5"))
        cls.upstreams["microsocks"] = ("10.200.0.5", 1081, "SOCKS5", {})
        cls.processes.append(start_process(
            ["microsocks", "-i", "10.200.0.5", "-p", "1082", "-b", "10.200.0.5", "-u", "up",
             "-P", "uppass"], 1082, "10.200.0.5"))
        cls.upstreams["microsocks with login"] = (
            "10.200.0.5", 1082, "SOCKS5",
            {"SOCKSNeedAuth": 1, "SOCKSUserName": "up", "SOCKSPassword": scramble("uppass")})
        if shutil.which("danted") or os.path.exists("/usr/sbin/danted"):
            conf = os.path.join(cls.folder, "danted.conf")
            with open(conf, "w") as f:
                f.write(DANTE_CONF.format(host="10.200.0.6", port=1083))
            cls.processes.append(start_process(["/usr/sbin/danted", "-f", conf,
                                                "-p", os.path.join(cls.folder, "danted.pid")],
                                               1083, "10.200.0.6"))
            cls.upstreams["dante"] = ("10.200.0.6", 1083, "SOCKS5", {})
        conf = os.path.join(cls.folder, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write(TINYPROXY_CONF.format(host="10.200.0.4", port=8888,
                                          connect_port=Origins.whoami.port))
        cls.processes.append(start_process(["tinyproxy", "-d", "-c", conf], 8888, "10.200.0.4"))
        cls.upstreams["tinyproxy (HTTP)"] = ("10.200.0.4", 8888, "HTTP", {})

    @classmethod
    def tearDownClass(cls):
        for process in cls.processes:
            process.terminate()
            process.wait(timeout=10)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_every_upstream_carries_socks_connections(self):
        for name, (host, port, protocol, extra) in self.upstreams.items():
            with self.subTest(upstream=name):
                ini = {"System": dict(OPEN_INI["System"]), "Port": {"SOCKS": PORT},
                       "CascadingProxy": dict({"CascadingSOCKS": 1, "SOCKSProxyAddr": host,
                                               "SOCKSPort": port, "SOCKSProtocol": protocol},
                                              **extra)}
                engine = TarvixoEngine(ini=ini)
                write_accounts(engine.home, auth_model=PERMIT_ALL, auth_type=AUTH_IP)
                with engine:
                    engine.wait_services([PORT])
                    s = connect()
                    socks5_greet(s)
                    s.sendall(socks5_request(1, ORIGIN, Origins.whoami.port))
                    self.assertEqual(0, recv_exact(s, 10)[1])
                    self.assertTrue(recv_all(s).startswith(host.encode() + b":"))
                    s.close()
                    # A refused target behind the upstream is a failure reply.
                    s = connect()
                    socks5_greet(s)
                    request = socks5_request(1, ORIGIN, Origins.closed_port)
                    s.sendall(request)
                    self.assertEqual(1, recv_exact(s, 10)[1])
                    s.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
