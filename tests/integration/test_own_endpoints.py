"""The engine's own listening endpoints, named by a client through another address of this host,
are refused by every relay as a loop, with the refusal that relay gives for a forbidden
destination: HTTP (GET and CONNECT), SOCKS5, SOCKS4, FTP "user@host:port" and Telnet "open".
The same address on a port the engine does not listen on is served, and a port map that the
administrator points at the engine's own port is not refused."""
import socket
import struct
import unittest

from engine_case import EngineTestCase
from relay_peers import HttpOrigin
from tarvixo import curl_from, recv_all, recv_exact

PROXY = "10.200.0.9"      # the proxy as its clients reach it
OWN = "10.200.1.4"        # another address of this host (the engine listens on every address)
CLIENT = "10.200.1.2"
HTTP_PORT, SOCKS_PORT, FTP_PORT, TELNET_PORT, ADMIN_PORT, MAP_PORT = (
    18080, 11080, 12121, 12323, 18088, 9005)
ORIGIN_PORT = 8200        # a web server on the same address, on a port that is not the engine's

INI = {"System": {"StartHttp": 1, "StartSecure": 1, "StartSocks": 1, "StartFtp": 1,
                  "StartTelnet": 1, "StartAdmin": 1, "StartMap": 1, "DisableExternalUser": 0},
       "Port": {"HTTP": HTTP_PORT, "SOCKS": SOCKS_PORT, "FTP": FTP_PORT, "Telnet": TELNET_PORT,
                "Admin": ADMIN_PORT},
       "Map": {"Count": 1, "PortType1": 0, "PortIn1": MAP_PORT, "Host1": OWN,
               "PortOut1": ADMIN_PORT, "HostSource1": "", "ChangeHost1": 0}}


def connect(port):
    s = socket.socket()
    s.settimeout(10)
    s.bind((CLIENT, 0))
    s.connect((PROXY, port))
    return s


def exchange(port, data):
    """Sends data and reads what comes until the proxy closes."""
    s = connect(port)
    try:
        s.sendall(data)
        return recv_all(s)
    finally:
        s.close()


class OwnEndpointTest(EngineTestCase):
    INI = INI
    PORTS = [HTTP_PORT, SOCKS_PORT, FTP_PORT, TELNET_PORT, ADMIN_PORT]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.origin = HttpOrigin(OWN, ORIGIN_PORT, {"page": b"not the engine"})

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()
        super().tearDownClass()

    def test_http_requests_to_the_engine_itself_get_no_answer(self):
        cases = [  # as a loopback destination: the connection is closed without an answer
            ("the administration page", b"GET http://%s:%d/ HTTP/1.1\r\n\r\n" % (
                OWN.encode(), ADMIN_PORT)),
            ("the HTTP port itself", b"GET http://%s:%d/ HTTP/1.1\r\n\r\n" % (
                OWN.encode(), HTTP_PORT)),
            ("a tunnel to the SOCKS port", b"CONNECT %s:%d HTTP/1.1\r\n\r\n" % (
                OWN.encode(), SOCKS_PORT)),
            ("the proxy's own address and port", b"GET http://%s:%d/ HTTP/1.1\r\n\r\n" % (
                PROXY.encode(), HTTP_PORT)),
        ]
        for meaning, request in cases:
            with self.subTest(meaning):
                self.assertEqual(b"", exchange(HTTP_PORT, request))

    def test_socks_connections_to_the_engine_itself_are_refused(self):
        s = connect(SOCKS_PORT)
        s.sendall(b"\x05\x01\x00")
        self.assertEqual(b"\x05\x00", recv_exact(s, 2))
        request = b"\x05\x01\x00\x01" + socket.inet_aton(OWN) + struct.pack(">H", ADMIN_PORT)
        s.sendall(request)
        self.assertEqual(b"\x05\x01\x00\x01", recv_exact(s, 4), "general failure, as loopback")
        s.close()
        reply = exchange(SOCKS_PORT, b"\x04\x01" + struct.pack(">H", HTTP_PORT) +
                         socket.inet_aton(OWN) + b"\x00")
        self.assertEqual(b"\x00\x5c", reply[:2], "SOCKS4 failed, as loopback")

    def test_ftp_and_telnet_logins_to_the_engine_itself_are_refused(self):
        s = connect(FTP_PORT)
        s.recv(4096)  # the greeting
        s.sendall(b"USER anonymous@%s:%d\r\n" % (OWN.encode(), TELNET_PORT))
        self.assertEqual(b"", recv_all(s), "closed without a server connection, as loopback")
        s.close()
        s = connect(TELNET_PORT)
        seen = b""
        while not seen.endswith(b"Tarvixo Telnet>"):
            seen += s.recv(4096)
        s.sendall(b"open %s %d\r\n" % (OWN.encode(), ADMIN_PORT))
        seen = b""
        while not seen.endswith(b"Tarvixo Telnet>"):
            chunk = s.recv(4096)
            self.assertTrue(chunk, seen)
            seen += chunk
        self.assertIn(b"failed!", seen)
        self.assertNotIn(b"OK!", seen)
        s.close()

    def test_other_ports_of_the_address_and_administrator_maps_are_served(self):
        status, body, err = curl_from(CLIENT, "-x", "http://%s:%d" % (PROXY, HTTP_PORT),
                                      "http://%s:%d/page" % (OWN, ORIGIN_PORT))
        self.assertEqual((0, b"not the engine"), (status, body), err)
        # The map's target is the administrator's choice: it reaches the engine's own page.
        answer = exchange(MAP_PORT, b"GET / HTTP/1.0\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1."), answer[:200])


if __name__ == "__main__":
    unittest.main()
