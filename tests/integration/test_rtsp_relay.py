"""rtsp:// URLs on the HTTP port. GStreamer's RTSP server streams a test pattern and GStreamer's
rtspsrc plays it through the proxy (its proxy setting sends the requests to the proxy with the
full rtsp:// URL), over UDP and interleaved in TCP, with the Transport headers read on the wire
on both sides. A scripted client and a scripted server then show what a player cannot: the exact
rewrites, a described body passed whole, datagrams both ways through both socket pairs, strangers'
datagrams dropped in both directions and not keeping an idle session alive, and loopback or
unresolvable targets closed without a word, also when an upstream SOCKS5 proxy (microsocks)
carries the control connection."""
import os
import re
import socket
import subprocess
import threading
import time
import unittest

from http_proxy_fixture import PROXY_PORT, access_log, engine
from tarvixo import recv_all, recv_exact, wait_for

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
PROXY = "10.200.0.9"
CLIENT = "10.200.1.2"
SERVER = "10.200.0.1"       # server1.test
STRANGER = "10.200.0.5"
GST_PORT = 8554
INI = {"System": {"SocketIdleTimeout": 0.1}}   # minutes: six seconds


def read_message(sock):
    """One RTSP message: (header text up to its empty line, body by Content-Length)."""
    header = b""
    while not header.endswith(b"\r\n\r\n"):
        byte = sock.recv(1)
        if not byte:
            break
        header += byte
    text = header.decode("latin-1")
    match = re.search(r"(?im)^content-length:\s*(\d+)", text)
    body = recv_exact(sock, int(match.group(1))) if match else b""
    return text, body


def transport_of(header):
    match = re.search(r"(?im)^transport:\s*(.*?)\r$", header)
    return match.group(1) if match else None


def port_pair(text, key):
    match = re.search(key + r"=(\d+)-(\d+)", text)
    return (int(match.group(1)), int(match.group(2))) if match else None


def udp_pair(address):
    """Two UDP sockets on an even port and the one above it."""
    while True:
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind((address, 0))
        port = rtp.getsockname()[1]
        rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            if port % 2 == 0:
                rtcp.bind((address, port + 1))
                for s in (rtp, rtcp):
                    s.settimeout(5)
                return rtp, rtcp, port
        except OSError:
            pass
        rtp.close()
        rtcp.close()


def receive_marked(sock, marker, seconds):
    """The first datagram starting with marker within seconds, or None."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        sock.settimeout(max(0.05, deadline - time.time()))
        try:
            data, sender = sock.recvfrom(65536)
        except socket.timeout:
            return None
        if data.startswith(marker):
            return data, sender
    return None


class WireTap:
    """Passes one connection's bytes on unchanged from CLIENT to the proxy and keeps a copy of
    each direction, so the test reads the client's side of the wire."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind((CLIENT, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.to_proxy = b""
        self.to_client = b""
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        inside, _ = self.listener.accept()
        outside = socket.create_connection((PROXY, PROXY_PORT), source_address=(CLIENT, 0))
        done = threading.Event()

        def pump(src, dst, name):
            while True:
                try:
                    data = src.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    break
                setattr(self, name, getattr(self, name) + data)
                try:
                    dst.sendall(data)
                except OSError:
                    break
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            done.set()

        threading.Thread(target=pump, args=(outside, inside, "to_client"), daemon=True).start()
        pump(inside, outside, "to_proxy")
        done.wait(5)
        for s in (inside, outside, self.listener):
            s.close()


class RealPeersTest(unittest.TestCase):
    """GStreamer's server and player with the proxy between them."""

    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(PEERS, "rtsp_server.py"), SERVER, str(GST_PORT)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        cls.server_lines = []
        assert cls.server.stdout.readline().strip() == "READY"
        threading.Thread(target=cls._collect, daemon=True).start()
        cls.engine = engine(ini=INI)
        cls.engine.__enter__()
        cls.engine.wait_services([PROXY_PORT])

    @classmethod
    def _collect(cls):
        for line in cls.server.stdout:
            cls.server_lines.append(line.rstrip("\n"))

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)
        cls.server.terminate()
        cls.server.wait(10)
        cls.server.stdout.close()

    def play(self, proxy, protocol):
        return subprocess.run(
            ["/usr/bin/python3", os.path.join(PEERS, "rtsp_player.py"),
             "rtsp://server1.test:%d/pattern" % GST_PORT, proxy, protocol, "25"],
            capture_output=True, text=True, timeout=60)

    def test_a_player_streams_through_the_proxy_over_udp_and_tcp(self):
        for protocol in ("udp", "tcp"):
            with self.subTest(protocol=protocol):
                del self.server_lines[:]
                tap = WireTap()
                result = self.play("%s:%d" % (CLIENT, tap.port), protocol)
                self.assertEqual(0, result.returncode, result.stdout + result.stderr)
                # Frames go on arriving while the player's loop comes round to stop.
                frames = re.search(r"FRAMES (\d+)", result.stdout)
                self.assertTrue(frames and int(frames.group(1)) >= 25, result.stdout)
                self.assertTrue(wait_for(lambda: len(self.server_lines) >= 2))
                setup = [l for l in self.server_lines if l.startswith("SETUP-REQUEST")][0]
                at_server = setup.split(" ", 2)[2]
                from_server = [l for l in self.server_lines
                               if l.startswith("SETUP-REPLY")][0].split(" ", 1)[1]
                sent = tap.to_proxy.decode("latin-1")
                requested = transport_of(sent)
                received = transport_of(tap.to_client.decode("latin-1"))
                # The requests carry the full URL to the proxy, which passes it on.
                self.assertIn("DESCRIBE rtsp://server1.test:%d/pattern RTSP/1.0" % GST_PORT,
                              sent)
                if protocol == "tcp":
                    self.assertIn("interleaved=0-1", requested)
                    self.assertEqual(requested, at_server)
                    continue
                client_ports = port_pair(requested, "client_port")
                relay_ports = port_pair(at_server, "client_port")
                server_ports = port_pair(from_server, "server_port")
                announced = port_pair(received, "server_port")
                # The server streams to the proxy's pair, the player hears the proxy's other
                # pair, and each side sees its own ports where it expects them.
                self.assertNotEqual(client_ports, relay_ports)
                self.assertEqual(relay_ports[0] + 1, relay_ports[1])
                self.assertEqual(0, relay_ports[0] % 2)
                self.assertEqual(client_ports, port_pair(received, "client_port"))
                self.assertNotEqual(server_ports, announced)
                self.assertEqual(announced[0] + 1, announced[1])
                self.assertEqual(at_server, requested.replace(
                    "client_port=%d-%d" % client_ports, "client_port=%d-%d" % relay_ports))
        self.assertTrue(wait_for(lambda: access_log(self.engine.home).count('"RTSP"') >= 2))


class FakeServer:
    """A scripted RTSP server on SERVER: the test reads each request and writes each answer.
    Its UDP pair stands for the server's RTP and RTCP ports."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((SERVER, 0))
        self.listener.listen(4)
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.rtp, self.rtcp, self.rtp_port = udp_pair(SERVER)

    def accept(self):
        conn, _ = self.listener.accept()
        conn.settimeout(10)
        return conn

    def close(self):
        for s in (self.listener, self.rtp, self.rtcp):
            s.close()


class ScriptedPeersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = engine(ini=INI)
        cls.engine.__enter__()
        cls.engine.wait_services([PROXY_PORT])

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)

    def setUp(self):
        self.server = FakeServer()
        self.url = "rtsp://server1.test:%d/media" % self.server.port

    def tearDown(self):
        self.server.close()

    @staticmethod
    def can_connect(address):
        try:
            socket.create_connection(address, timeout=0.5).close()
            return True
        except OSError:
            return False

    def client(self):
        s = socket.create_connection((PROXY, PROXY_PORT), timeout=10,
                                     source_address=(CLIENT, 0))
        return s

    def exchange(self, client, conn, request, answer, body=b""):
        """Sends request through the proxy; the server reads it and answers. Returns the
        request as the server saw it and the answer as the client saw it."""
        client.sendall(request.encode())
        seen, seen_body = read_message(conn)
        conn.sendall(answer.encode() + body)
        got, got_body = read_message(client)
        return seen, seen_body, got, got_body

    def set_up_session(self, transport, reply_tail):
        """OPTIONS, DESCRIBE and SETUP through the proxy: (client, conn, SETUP as the server
        saw it, the answer as the client saw it)."""
        client = self.client()
        conn = None
        request = "OPTIONS %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % self.url
        client.sendall(request.encode())
        conn = self.server.accept()
        self.assertEqual((request, b""), read_message(conn))
        answer = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP, PLAY\r\n\r\n"
        conn.sendall(answer.encode())
        self.assertEqual((answer, b""), read_message(client))
        # A described body arrives whole, and nothing of it is taken as a header.
        sdp = (b"v=0\r\n" + b"a=x\r\n" * 119)[:600]
        describe = ("DESCRIBE %s RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 5\r\n\r\n" % self.url)
        client.sendall(describe.encode() + b"hello")
        self.assertEqual((describe, b"hello"), read_message(conn))
        conn.sendall(b"RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 600\r\n\r\n" + sdp)
        self.assertEqual(("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 600\r\n\r\n", sdp),
                         read_message(client))
        setup = ("SETUP %s/trackID=0 RTSP/1.0\r\nCSeq: 3\r\nTransport: %s\r\n\r\n"
                 % (self.url, transport))
        client.sendall(setup.encode())
        seen, _ = read_message(conn)
        conn.sendall(("RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 4711\r\nTransport: %s;%s\r\n\r\n"
                      % (transport_of(seen), reply_tail)).encode())
        got, _ = read_message(client)
        return client, conn, seen, got

    def set_up_udp_session(self, first_part, port):
        """A session whose SETUP asks for UDP to the client's ports port and port + 1:
        (client, conn, SETUP Transport at the server, answer Transport at the client, the
        relay pair announced to the server, the pair announced to the client)."""
        client, conn, seen, got = self.set_up_session(
            "%s;unicast;client_port=%d-%d" % (first_part, port, port + 1),
            "server_port=%d-%d" % (self.server.rtp_port, self.server.rtp_port + 1))
        at_server, answered = transport_of(seen), transport_of(got)
        return (client, conn, at_server, answered, port_pair(at_server, "client_port"),
                port_pair(answered, "server_port"))

    def test_interleaved_transport_passes_unchanged_and_streams_in_the_connection(self):
        transport = "RTP/AVP/TCP;unicast;interleaved=0-1"
        client, conn, seen, got = self.set_up_session(transport, "ssrc=1234")
        self.assertEqual(transport, transport_of(seen))
        self.assertEqual(transport + ";ssrc=1234", transport_of(got))
        # PLAY, then interleaved frames both ways, byte for byte.
        client.sendall(b"PLAY %s RTSP/1.0\r\nCSeq: 4\r\nSession: 4711\r\n\r\n" % self.url.encode())
        self.assertTrue(read_message(conn)[0].startswith("PLAY "))
        frames = b"".join(b"$\x00" + len(p).to_bytes(2, "big") + p
                          for p in (os.urandom(1400), os.urandom(9000), os.urandom(3)))
        conn.sendall(frames)
        self.assertEqual(frames, recv_exact(client, len(frames)))
        client.sendall(b"$\x01\x00\x04rtcp")
        self.assertEqual(b"$\x01\x00\x04rtcp", recv_exact(conn, 8))
        client.close()
        conn.close()

    def test_udp_transport_runs_through_the_relay_pairs_for_the_two_peers_only(self):
        rtp, rtcp, port = udp_pair(CLIENT)
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.bind((STRANGER, 0))
        server_impostor = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        server_impostor.bind((SERVER, 0))
        try:
            client, conn, at_server, answered, relay, client_side = self.set_up_udp_session(
                "RTP/AVP/UDP", port)
            self.assertEqual("RTP/AVP/UDP;unicast;client_port=%d-%d" % relay, at_server)
            self.assertEqual((relay[0] + 1, 0), (relay[1], relay[0] % 2))
            self.assertEqual("RTP/AVP/UDP;unicast;client_port=%d-%d;server_port=%d-%d"
                             % ((port, port + 1) + client_side), answered)
            self.assertNotIn(self.server.rtp_port, client_side)
            toward_server = conn.getpeername()[0]

            # Each of the four ways, RTP and RTCP, arrives from the proxy's pair.
            ways = [(self.server.rtp, (toward_server, relay[0]), rtp, client_side[0]),
                    (self.server.rtcp, (toward_server, relay[1]), rtcp, client_side[1]),
                    (rtp, (PROXY, client_side[0]), self.server.rtp, relay[0]),
                    (rtcp, (PROXY, client_side[1]), self.server.rtcp, relay[1])]
            for sender, target, receiver, source_port in ways:
                with self.subTest(to=target):
                    payload = b"\x80" + os.urandom(1199)
                    sender.sendto(payload, target)
                    data, source = receiver.recvfrom(65536)
                    self.assertEqual((payload, source_port), (data, source[1]))

            # A stranger reaches neither side through either pair; the server's address from
            # another port and the client's address are the only senders taken.
            for target in [(toward_server, relay[0]), (PROXY, client_side[0]),
                           (toward_server, relay[1]), (PROXY, client_side[1])]:
                stranger.sendto(b"stranger", target)
            stranger.sendto(b"", (PROXY, client_side[0]))
            server_impostor.sendto(b"server", (toward_server, relay[0]))
            self.assertIsNotNone(receive_marked(rtp, b"server", 5))
            rtp.sendto(b"client", (PROXY, client_side[0]))
            self.assertIsNotNone(receive_marked(self.server.rtp, b"client", 5))
            for receiver in (rtp, rtcp, self.server.rtp, self.server.rtcp):
                self.assertIsNone(receive_marked(receiver, b"stranger", 0.5))

            # Later requests pass as they are, a second SETUP among them.
            second = ("SETUP %s/trackID=1 RTSP/1.0\r\nCSeq: 5\r\nSession: 4711\r\n"
                      "Transport: RTP/AVP/UDP;unicast;client_port=7000-7001\r\n\r\n" % self.url)
            client.sendall(second.encode())
            self.assertEqual(second, read_message(conn)[0])
            client.close()
            conn.close()
        finally:
            for s in (rtp, rtcp, stranger, server_impostor):
                s.close()
        self.assertTrue(wait_for(lambda: "OPTIONS %s" % self.url in access_log(self.engine.home)))

    def test_strangers_datagrams_do_not_keep_an_idle_session_open(self):
        rtp, rtcp, port = udp_pair(CLIENT)
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.bind((STRANGER, 0))
        try:
            client, conn, _, _, relay, client_side = self.set_up_udp_session("RTP/AVP", port)
            toward_server = conn.getpeername()[0]
            client.settimeout(0.5)
            closed = False
            deadline = time.time() + 60
            while not closed and time.time() < deadline:
                stranger.sendto(b"stranger", (toward_server, relay[0]))
                stranger.sendto(b"stranger", (PROXY, client_side[0]))
                try:
                    closed = client.recv(4096) == b""
                except socket.timeout:
                    pass
            self.assertTrue(closed, "the session stayed open on strangers' datagrams")
            client.close()
            conn.close()
        finally:
            for s in (rtp, rtcp, stranger):
                s.close()

    def test_loopback_and_unresolvable_targets_are_closed_without_an_answer(self):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("0.0.0.0", 0))
        listener.listen(4)
        listener.settimeout(0.2)
        port = listener.getsockname()[1]
        try:
            for host in ["127.0.0.1", "localhost", "127.0.0.2", "0.0.0.0", "nowhere.test"]:
                with self.subTest(host=host):
                    url = "rtsp://%s:%d/media" % (host, port)
                    client = self.client()
                    client.sendall(b"OPTIONS %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % url.encode())
                    self.assertEqual(b"", recv_all(client))
                    client.close()
                    with self.assertRaises(socket.timeout):
                        listener.accept()
                    self.assertNotIn(url, access_log(self.engine.home))
        finally:
            listener.close()


class UpstreamProxyTest(unittest.TestCase):
    """With an upstream SOCKS5 proxy for web requests (microsocks) the control connection runs
    through it, while the stream's datagrams are still taken from the server's own address."""

    UPSTREAM = "10.200.0.6"

    @classmethod
    def setUpClass(cls):
        cls.upstream = subprocess.Popen(
            ["microsocks", "-i", cls.UPSTREAM, "-p", "1081", "-b", cls.UPSTREAM],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_for(lambda: ScriptedPeersTest.can_connect((cls.UPSTREAM, 1081)))
        cls.engine = engine(ini=dict(INI, CascadingProxy={
            "CascadingWWW": 1, "WWWProxyAddr": cls.UPSTREAM, "WWWPort": 1081,
            "WWWProtocol": "SOCKS5"}))
        cls.engine.__enter__()
        cls.engine.wait_services([PROXY_PORT])

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)
        cls.upstream.terminate()
        cls.upstream.wait(10)

    def test_session_through_the_upstream_and_loopback_refused_before_it(self):
        server = FakeServer()
        rtp, rtcp, port = udp_pair(CLIENT)
        loopback = socket.socket()
        loopback.bind(("127.0.0.1", 0))
        loopback.listen(1)
        loopback.settimeout(0.5)
        try:
            url = "rtsp://server1.test:%d/media" % server.port
            client = socket.create_connection((PROXY, PROXY_PORT), timeout=10,
                                              source_address=(CLIENT, 0))
            client.sendall(("SETUP %s RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast;"
                            "client_port=%d-%d\r\n\r\n" % (url, port, port + 1)).encode())
            conn = server.accept()
            self.assertEqual(self.UPSTREAM, conn.getpeername()[0])
            seen, _ = read_message(conn)
            relay = port_pair(transport_of(seen), "client_port")
            conn.sendall(("RTSP/1.0 200 OK\r\nCSeq: 1\r\nTransport: %s;server_port=%d-%d"
                          "\r\n\r\n" % (transport_of(seen), server.rtp_port,
                                            server.rtp_port + 1)).encode())
            self.assertEqual("client_port=%d-%d" % (port, port + 1),
                             re.search(r"client_port=\d+-\d+",
                                       transport_of(read_message(client)[0])).group(0))
            server.rtp.sendto(b"\x80from the server", (PROXY, relay[0]))
            self.assertEqual(b"\x80from the server", rtp.recvfrom(65536)[0])
            client.close()
            conn.close()

            # The upstream would reach this host's loopback for us: the proxy never asks it.
            client = socket.create_connection((PROXY, PROXY_PORT), timeout=10,
                                              source_address=(CLIENT, 0))
            client.sendall(b"OPTIONS rtsp://127.0.0.1:%d/media RTSP/1.0\r\nCSeq: 1\r\n\r\n"
                           % loopback.getsockname()[1])
            self.assertEqual(b"", recv_all(client))
            client.close()
            with self.assertRaises(socket.timeout):
                loopback.accept()
        finally:
            for s in (rtp, rtcp, loopback):
                s.close()
            server.close()


if __name__ == "__main__":
    unittest.main()
