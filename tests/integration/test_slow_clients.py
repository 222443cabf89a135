"""Clients that try to take the service away from everyone else: two thousand connections that
send a byte every three seconds (to the HTTP, SOCKS, FTP, Telnet and web administration ports),
and requests sent half-finished and closed. curl through the HTTP and SOCKS ports must still be
served, and the engine must let go of each such connection once its time for the first request
is over."""
import os
import resource
import socket
import subprocess
import threading
import time
import unittest

from hostile_peers import RecordingOrigin
from http_proxy_fixture import PROXY_PORT, curl, engine
from tarvixo import CLEAN_ENV, wait_for

SOCKS_PORT = 11080
FTP_PORT = 12121
TELNET_PORT = 12323
ADMIN_PORT = 18088
ORIGIN = "10.200.0.7"
FIRST_REQUEST_SECONDS = 8
ENGINE_INI = {"System": {"StartSocks": 1, "StartFtp": 1, "StartTelnet": 1, "StartAdmin": 1},
              "Port": {"SOCKS": SOCKS_PORT, "FTP": FTP_PORT, "Telnet": TELNET_PORT,
                       "Admin": ADMIN_PORT}}
ENGINE_ENV = {"TARVIXO_FIRST_REQUEST_SECONDS": str(FIRST_REQUEST_SECONDS)}
SLOW_CLIENTS = 2000

# What each slow client trickles on each port (an HTTP request, a SOCKS5 greeting and request,
# an FTP login, a Telnet command, a page request); none is complete before the first-request time is over.
SLOW_SCRIPTS = {
    PROXY_PORT: b"GET http://%s:8200/ HTTP/1.1\r\nHost: x\r\n\r\n" % ORIGIN.encode(),
    SOCKS_PORT: b"\x05\x01\x00\x05\x01\x00\x01" + socket.inet_aton(ORIGIN) + b"\x20\x08",
    FTP_PORT: b"USER anonymous@%s\r\n" % ORIGIN.encode(),
    TELNET_PORT: b"open %s 8200\r\n" % ORIGIN.encode(),
    ADMIN_PORT: b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n",
}
SLOW_PORTS = list(SLOW_SCRIPTS)


def raise_descriptor_limit():
    """The soft limit up to the hard one, for this process and the engine it starts."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def is_closed(sock):
    """True once the peer has closed (or reset) the connection; bytes it sent are dropped."""
    try:
        while True:
            data = sock.recv(4096)
            if not data:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def engine_descriptors(e):
    return len(os.listdir("/proc/%d/fd" % e.process.pid))


def curl_socks(url):
    return subprocess.run(["curl", "-sS", "--max-time", "15", "--socks5",
                           "127.0.0.1:%d" % SOCKS_PORT, url],
                          capture_output=True, timeout=30, env=CLEAN_ENV)


class SlowClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise_descriptor_limit()
        cls.origin = RecordingOrigin((ORIGIN, 8200), answer=b"HTTP/1.1 200 OK\r\n"
                                     b"Content-Length: 2\r\nConnection: close\r\n\r\nok")
        cls.silent = RecordingOrigin((ORIGIN, 8201))  # reads and never answers

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()
        cls.silent.close()

    def assertServedOnBothPorts(self):
        url = "http://%s:8200/" % ORIGIN
        http = curl(url)
        self.assertEqual((0, b"ok"), (http.returncode, http.stdout), http.stderr)
        socks = curl_socks(url)
        self.assertEqual((0, b"ok"), (socks.returncode, socks.stdout), socks.stderr)

    def test_trickling_clients_are_cut_when_their_first_request_time_ends(self):
        with engine(ini=ENGINE_INI, env=ENGINE_ENV) as e:
            e.wait_services(SLOW_PORTS)
            clients = []
            for i in range(SLOW_CLIENTS):
                port = SLOW_PORTS[i % len(SLOW_PORTS)]
                s = socket.create_connection(("127.0.0.1", port), timeout=10)
                s.setblocking(False)
                clients.append((s, SLOW_SCRIPTS[port]))
            opened = time.monotonic()
            stop = threading.Event()

            def trickle():
                sent = 0
                while not stop.is_set() and sent < 64:
                    for s, script in clients:
                        if sent < len(script):
                            try:
                                s.send(script[sent:sent + 1])
                            except OSError:
                                pass
                    sent += 1
                    stop.wait(3)

            sender = threading.Thread(target=trickle, daemon=True)
            sender.start()
            try:
                time.sleep(2)
                self.assertServedOnBothPorts()
                still_open = lambda: [s for s, _ in clients if not is_closed(s)]
                self.assertTrue(wait_for(lambda: not still_open(),
                                         timeout=FIRST_REQUEST_SECONDS + 15),
                                "%d of %d slow clients still connected %.0f s after they "
                                "connected" % (len(still_open()), SLOW_CLIENTS,
                                               time.monotonic() - opened))
                self.assertServedOnBothPorts()
            finally:
                stop.set()
                sender.join()
                for s, _ in clients:
                    s.close()

    def test_requests_closed_half_finished_let_go_of_their_descriptors(self):
        half = b"GET http://%s:8201/ HTTP/1.1\r\nHost: x\r\n" % ORIGIN.encode()
        with engine(ini=ENGINE_INI) as e:
            e.wait_services([PROXY_PORT, SOCKS_PORT])
            baseline = engine_descriptors(e)
            for i in range(400):
                with socket.create_connection(("127.0.0.1", (PROXY_PORT, SOCKS_PORT)[i % 2]),
                                              timeout=10) as s:
                    s.sendall(half)
            self.assertTrue(wait_for(lambda: engine_descriptors(e) <= baseline + 5,
                                     timeout=10),
                            "%d descriptors held, %d before" % (engine_descriptors(e), baseline))
            self.assertServedOnBothPorts()


if __name__ == "__main__":
    unittest.main()
