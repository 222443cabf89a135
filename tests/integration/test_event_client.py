"""A GUI attached to the control channel that never reads its events must not hold up the
proxy: requests through the HTTP port take as long with it as without it."""
import socket
import time
import unittest

from http_proxy_fixture import ORIGIN, PROXY_PORT, engine
from origin_server import OriginServer
from tarvixo import recv_all

REQUESTS = 1000
# A long path makes a long log line, so that the lines for the GUI outgrow what the sockets
# between it and the engine can hold well before the requests end.
PATH = "/" + "p" * 7000


def timed_requests(count):
    """Seconds each of count plain GETs through the proxy took, one after another."""
    request = ("GET http://%s:8000%s HTTP/1.0\r\nHost: %s:8000\r\n\r\n"
               % (ORIGIN, PATH, ORIGIN)).encode()
    times = []
    for _ in range(count):
        begin = time.monotonic()
        with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=30) as s:
            s.sendall(request)
            answer = recv_all(s)
        times.append(time.monotonic() - begin)
        if not answer.startswith(b"HTTP/1.1 404 "):
            raise AssertionError("unexpected answer: %r" % answer[:200])
    return sorted(times)


def stalled_event_client(e):
    """An attached GUI whose receive buffer is tiny and which never reads it."""
    client = e.control(role="Server2Client")
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    return client


class StalledGuiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = OriginServer((ORIGIN, 8000))

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()

    def test_a_gui_that_never_reads_does_not_slow_requests(self):
        with engine() as e:
            e.wait_services([PROXY_PORT])
            timed_requests(50)  # warm up: threads, caches, the origin
            # The requests without the GUI come before and after those with it, so that a
            # change of the machine's load during the run weighs on both sides alike.
            alone = timed_requests(REQUESTS // 2)
            stalled = stalled_event_client(e)
            try:
                with_gui = timed_requests(REQUESTS)
            finally:
                stalled.close()
            alone = sorted(alone + timed_requests(REQUESTS // 2))
        # Each request writes a log line for the GUI. If a request waited for the GUI even
        # once, it would take the whole event timeout, hundreds of times a normal request.
        p99 = int(REQUESTS * 0.99)
        self.assertLess(with_gui[-1], 10 * alone[-1] + 20 * alone[p99],
                        "slowest request %.3f s with the stalled GUI, %.3f s without"
                        % (with_gui[-1], alone[-1]))
        self.assertLess(with_gui[p99], 5 * alone[p99],
                        "99th percentile %.4f s with the stalled GUI, %.4f s without"
                        % (with_gui[p99], alone[p99]))


if __name__ == "__main__":
    unittest.main()
