"""Clients and origins that try to mislead the proxy: a name that answers another address for
every lookup, requests whose body two readers could frame differently, an origin that sends more
than its answer, and malformed targets on the HTTP and SOCKS ports."""
import socket
import struct
import time
import unittest

from dns_upstream import resolv_conf
from hostile_peers import NAME_SERVER, RebindingNameServer, RecordingOrigin
from http_proxy_fixture import PROXY_PORT, curl, engine
from relay_peers import read_http_header
from tarvixo import recv_all

SOCKS_PORT = 11080
PUBLIC = "10.200.0.8"
RECORDING = "10.200.0.7"
ENGINE_INI = {"System": {"StartSocks": 1, "StartSocks4": 1}, "Port": {"SOCKS": SOCKS_PORT}}


def answer(body):
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)


def exchange(port, request, timeout=10):
    """Sends request on a fresh connection and returns all that comes back until the close."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        try:
            return recv_all(s)
        except socket.timeout:
            return b"<no close>"


def read_answer(sock):
    """One answer with a Content-Length body, read off the socket."""
    data = read_http_header(sock)
    if b"\r\n\r\n" not in data:
        return data
    head, _, body = data.partition(b"\r\n\r\n")
    length = int([line.split(b":")[1] for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:")][0])
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


class HostilePeersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = RecordingOrigin((RECORDING, 8200), answer=answer(b"ok"))
        cls.engine = engine(ini=ENGINE_INI)
        cls.engine.__enter__()
        cls.engine.wait_services([PROXY_PORT, SOCKS_PORT])

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)
        cls.origin.close()

    def test_a_name_that_changes_its_address_never_reaches_loopback(self):
        names = {"rebind.test": [PUBLIC, "127.0.0.1"]}
        dns = RebindingNameServer(names)
        public = RecordingOrigin((PUBLIC, 8300), answer=answer(b"public"))
        private = RecordingOrigin(("127.0.0.1", 8300), answer=answer(b"private"))
        try:
            with resolv_conf(NAME_SERVER):
                bodies = self.fetch_through_proxy("rebind.test:8300")
            self.assertEqual(0, private.accepts, bodies)
            self.assertFalse(any(b"private" in body for body in bodies), bodies)
            self.assertIn(b"public", bodies[0])
        finally:
            dns.close()
            public.close()
            private.close()

    @staticmethod
    def fetch_through_proxy(target):
        """Four GETs and two CONNECTs, each on its own connection; what each got back."""
        bodies = [curl("http://%s/" % target).stdout for _ in range(4)]
        for _ in range(2):
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                s.sendall(b"CONNECT %s HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"
                          % target.encode())
                try:
                    bodies.append(recv_all(s))
                except socket.timeout:
                    pass
        return bodies

    def test_requests_framed_two_ways_are_refused(self):
        target = b"http://%s:8200/p" % RECORDING.encode()
        refused = [  # (meaning, header fields and body after the request line)
            ("blank before the colon of the coding",
             b"Transfer-Encoding : chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n"),
            ("length with a plus sign", b"Content-Length: +5\r\n\r\nhello"),
            ("negative length", b"Content-Length: -5\r\n\r\nhello"),
            ("length with trailing letters", b"Content-Length: 5abc\r\n\r\nhello"),
            ("length as a list", b"Content-Length: 5, 30\r\n\r\nhello"),
            ("folded length", b"Content-Length: 5\r\n 30\r\n\r\nhello"),
            ("differing lengths, one with a blank before its colon",
             b"Content-Length : 40\r\nContent-Length: 3\r\n\r\nabc"),
            ("two codings",
             b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
            ("coding other than chunked", b"Transfer-Encoding: gzip\r\n\r\n"),
        ]
        for meaning, rest in refused:
            with self.subTest(meaning):
                before = self.origin.accepts
                reply = exchange(PROXY_PORT, b"POST " + target + b" HTTP/1.1\r\nHost: h\r\n"
                                 + rest)
                self.assertTrue(reply.startswith(b"HTTP/1.1 400 "), reply[:200])
                self.assertEqual(before, self.origin.accepts, "the request was forwarded")

        passed = [  # (meaning, request rest, what the origin must get after the request line)
            ("repeated equal lengths go on once",
             b"Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
             [b"Content-Length: 3\r\n"], b"\r\n\r\nabc"),
            ("a length beside chunked is dropped",
             b"Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
             [b"Transfer-Encoding: chunked\r\n"], b"\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
        ]
        for meaning, rest, fields, tail in passed:
            with self.subTest(meaning):
                index = self.origin.accepts
                with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as c:
                    c.sendall(b"POST " + target + b" HTTP/1.1\r\nHost: h\r\n" + rest)
                    reply = read_answer(c)
                self.assertIn(b"200 OK", reply[:100])
                time.sleep(0.3)
                received = self.origin.received[index]
                self.assertTrue(received.startswith(b"POST /p HTTP/1.1\r\n"), received)
                self.assertTrue(received.endswith(tail), received)
                framing = [line + b"\r\n" for line in received.split(b"\r\n")
                           if line.lower().startswith((b"content-length", b"transfer-encoding"))]
                self.assertEqual(fields, framing)

    def test_malformed_targets_reach_nothing(self):
        before = self.origin.accepts
        with self.subTest("URL port with trailing letters"):
            reply = exchange(PROXY_PORT, b"GET http://%s:8200abc/ HTTP/1.1\r\n\r\n"
                             % RECORDING.encode())
            self.assertNotIn(b"200 OK", reply)
        with self.subTest("CONNECT port with trailing letters"):
            reply = exchange(PROXY_PORT, b"CONNECT %s:8200x HTTP/1.1\r\n\r\n"
                             % RECORDING.encode())
            self.assertNotIn(b"200 Connection established", reply)
        with self.subTest("SOCKS4 DSTIP 0.0.0.0 is no SOCKS4a request"):
            request = bytes([4, 1]) + struct.pack(">H", 8200) + bytes(4) + b"\0" + \
                RECORDING.encode() + b"\0"
            reply = exchange(SOCKS_PORT, request)
            self.assertNotEqual(90, reply[1] if len(reply) > 1 else None, reply)
        time.sleep(0.3)
        self.assertEqual(before, self.origin.accepts)

    def test_bytes_past_an_answer_never_reach_the_next_request(self):
        # The origin sends a second, unasked answer right behind the first one's body.
        hostile = RecordingOrigin((RECORDING, 8201),
                                  answer=answer(b"BODY") + answer(b"EVIL!"))
        try:
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                s.sendall(b"GET http://%s:8201/ HTTP/1.1\r\nHost: a\r\n\r\n"
                          % RECORDING.encode())
                first = read_answer(s)
                self.assertTrue(first.endswith(b"\r\n\r\nBODY"), first)
                time.sleep(0.5)  # the extra answer has arrived at the proxy
                s.sendall(b"GET http://%s:8200/ HTTP/1.1\r\nHost: b\r\n\r\n"
                          % RECORDING.encode())
                second = read_answer(s)
            self.assertNotIn(b"EVIL", first + second)
            self.assertTrue(second.startswith(b"HTTP/1.1 200 OK") and second.endswith(b"ok"),
                            second)
        finally:
            hostile.close()

    def test_a_long_header_on_the_socks_port_is_read_whole(self):
        with socket.create_connection(("127.0.0.1", SOCKS_PORT), timeout=10) as s:
            index = self.origin.accepts
            s.sendall(b"GET http://%s:8200/ HTTP/1.1\r\nHost: h\r\nX-Long: %s\r\n\r\n"
                      % (RECORDING.encode(), b"l" * 5000))
            reply = recv_all(s)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK"), reply[:200])
        self.assertTrue(self.origin.received[index].endswith(b"l" * 5000 + b"\r\n\r\n"))


if __name__ == "__main__":
    unittest.main()
