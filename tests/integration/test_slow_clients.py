"""Clients that try to take the service away from everyone else: two thousand connections from
four LAN addresses that send a byte every three seconds (to the HTTP, SOCKS, FTP, Telnet, web
administration, SMTP, POP3 and news ports), and requests sent half-finished and closed. Each
address keeps only its share of connections waiting for a first request on each port (the rest
are closed at once); once the engine has taken the burst from its listen queues, curl through
the HTTP and SOCKS ports, from another address, is answered within a second throughout, and the
engine lets go of each slow connection once its time for the first request is over.

The share is counted once the listen queues are empty: a connection that the kernel completed
but the engine has not taken yet is neither waiting nor closed. The engine starts a worker for
each connection it keeps, so how long it takes the burst depends on the machine's load, and the
trickle starts then, so that no script is complete before the first-request time is over."""
import collections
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
SMTP_PORT = 12525
POP3_PORT = 11110
NEWS_PORT = 11119
ORIGIN = "10.200.0.7"
FIRST_REQUEST_SECONDS = 30  # the engine's own
# Connections of one address that may wait for their first request on one port.
WAITING_PER_ADDRESS = 32
ENGINE_INI = {"System": {"StartSocks": 1, "StartFtp": 1, "StartTelnet": 1, "StartAdmin": 1,
                         "StartMail": 1, "StartNews": 1},
              "Port": {"SOCKS": SOCKS_PORT, "FTP": FTP_PORT, "Telnet": TELNET_PORT,
                       "Admin": ADMIN_PORT, "News": NEWS_PORT},
              "Mail": {"PortSMTP": SMTP_PORT, "PortPOP3": POP3_PORT}}
SLOW_CLIENTS = 2000
SLOW_ADDRESSES = ["10.200.1.2", "10.200.1.3", "10.200.1.4", "10.200.1.5"]
PROBE_SECONDS = 1.0
# Ample for the burst on a heavily loaded machine; the engine takes it in seconds on a quiet one.
BURST_TAKEN_SECONDS = 120
HALF_CLIENT = "10.200.1.6"

# What each slow client trickles on each port (an HTTP request, a SOCKS5 greeting and request,
# an FTP login, a Telnet command, a page request, the mail and news logins); none is complete
# before the first-request time is over.
SLOW_SCRIPTS = {
    PROXY_PORT: b"GET http://%s:8200/ HTTP/1.1\r\nHost: x\r\n\r\n" % ORIGIN.encode(),
    SOCKS_PORT: b"\x05\x01\x00\x05\x01\x00\x01" + socket.inet_aton(ORIGIN) + b"\x20\x08",
    FTP_PORT: b"USER anonymous@%s\r\n" % ORIGIN.encode(),
    TELNET_PORT: b"open %s 8200\r\n" % ORIGIN.encode(),
    ADMIN_PORT: b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n",
    SMTP_PORT: b"EHLO slow\r\nAUTH LOGIN\r\nYWxpY2UjMTAuMjAwLjAuNw==\r\nc2VjcmV0\r\n",
    POP3_PORT: b"USER alice#%s\r\n" % ORIGIN.encode(),
    NEWS_PORT: b"MODE READER\r\nAUTHINFO USER alice#%s\r\nAUTHINFO PASS s\r\n"
               % ORIGIN.encode(),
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


def listen_queues(ports):
    """{port: connections the kernel completed that wait in that port's listen queue}."""
    out = subprocess.run(["ss", "-Hltn"], capture_output=True, text=True, timeout=30).stdout
    queued = {}
    for line in out.splitlines():
        fields = line.split()  # state, queued, backlog, local address, peer address
        port = int(fields[3].rpartition(":")[2])
        if port in ports:
            queued[port] = queued.get(port, 0) + int(fields[1])
    return queued


def engine_descriptors(e):
    return len(os.listdir("/proc/%d/fd" % e.process.pid))


def curl_socks(*args):
    return subprocess.run(["curl", "-sS", "--max-time", "15", "--socks5",
                           "127.0.0.1:%d" % SOCKS_PORT] + list(args),
                          capture_output=True, timeout=30, env=CLEAN_ENV)


def timed(run, url):
    """(exit status, body, seconds curl took for the exchange, stderr) of run(url)."""
    result = run("-w", "\n%{time_total}", url)
    body, _, seconds = result.stdout.rpartition(b"\n")
    return result.returncode, body, float(seconds or 0), result.stderr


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

    def assertServedOnBothPorts(self, within=None):
        url = "http://%s:8200/" % ORIGIN
        for name, run in (("HTTP", curl), ("SOCKS", curl_socks)):
            status, body, seconds, err = timed(run, url)
            self.assertEqual((0, b"ok"), (status, body), "%s: %s" % (name, err))
            if within is not None:
                self.assertLess(seconds, within, "%s answered after %.2f s" % (name, seconds))

    def test_trickling_clients_from_a_few_addresses_leave_the_ports_to_others(self):
        with engine(ini=ENGINE_INI) as e:
            e.wait_services(SLOW_PORTS)
            clients = []
            for i in range(SLOW_CLIENTS):
                port = SLOW_PORTS[i % len(SLOW_PORTS)]
                source = SLOW_ADDRESSES[(i // len(SLOW_PORTS)) % len(SLOW_ADDRESSES)]
                s = socket.create_connection(("127.0.0.1", port), timeout=10,
                                             source_address=(source, 0))
                s.setblocking(False)
                clients.append((s, SLOW_SCRIPTS[port], (port, source)))
            opened = time.monotonic()
            stop = threading.Event()

            def trickle():
                sent = 0
                while not stop.is_set() and sent < 64:
                    for s, script, _ in clients:
                        if sent < len(script):
                            try:
                                s.send(script[sent:sent + 1])
                            except OSError:
                                pass
                    sent += 1
                    stop.wait(3)

            sender = threading.Thread(target=trickle, daemon=True)
            try:
                # The engine takes the burst of connections from its listen queues: each
                # address keeps its share waiting, the rest are closed at once.
                self.assertTrue(wait_for(lambda: not any(listen_queues(SLOW_PORTS).values()),
                                         timeout=BURST_TAKEN_SECONDS),
                                "connections still in the listen queues %.0f s after they "
                                "connected: %r" % (time.monotonic() - opened,
                                                   listen_queues(SLOW_PORTS)))
                taken = time.monotonic()
                sender.start()
                # The last ones taken may still be on their way to being closed.
                self.assertTrue(wait_for(lambda: self.within_their_share(clients), timeout=10),
                                "connections left waiting beyond the share: %r"
                                % self.over_their_share(clients))
                self.assertTrue(any(not is_closed(s) for s, _, _ in clients),
                                "every slow client was closed at once")
                # Then answered within a second throughout, while the slow clients wait and
                # when the engine cuts them (the last taken, the first-request time after the
                # burst was taken).
                while time.monotonic() - taken < FIRST_REQUEST_SECONDS + 3:
                    self.assertServedOnBothPorts(within=PROBE_SECONDS)
                    time.sleep(0.5)
                still_open = lambda: [c for c, _, _ in clients if not is_closed(c)]
                self.assertTrue(wait_for(lambda: not still_open(),
                                         timeout=FIRST_REQUEST_SECONDS + 15),
                                "%d of %d slow clients still connected %.0f s after they "
                                "connected" % (len(still_open()), SLOW_CLIENTS,
                                               time.monotonic() - opened))
                self.assertServedOnBothPorts(within=PROBE_SECONDS)
            finally:
                stop.set()
                if sender.is_alive():
                    sender.join()
                for s, _, _ in clients:
                    s.close()

    @staticmethod
    def over_their_share(clients):
        """The (port, address) pairs with more connections open than their share."""
        waiting = collections.Counter(key for s, _, key in clients if not is_closed(s))
        return {key: n for key, n in waiting.items() if n > WAITING_PER_ADDRESS}

    def within_their_share(self, clients):
        return not self.over_their_share(clients)

    def test_requests_closed_half_finished_let_go_of_their_descriptors(self):
        half = b"GET http://%s:8201/ HTTP/1.1\r\nHost: x\r\n" % ORIGIN.encode()
        with engine(ini=ENGINE_INI) as e:
            e.wait_services([PROXY_PORT, SOCKS_PORT])
            baseline = engine_descriptors(e)
            for i in range(400):
                # From a LAN address: the checks below come from another client, which
                # connections of this one still waiting in a listen queue do not concern.
                with socket.create_connection(("127.0.0.1", (PROXY_PORT, SOCKS_PORT)[i % 2]),
                                              timeout=10, source_address=(HALF_CLIENT, 0)) as s:
                    s.sendall(half)
            self.assertTrue(wait_for(lambda: engine_descriptors(e) <= baseline + 5,
                                     timeout=10),
                            "%d descriptors held, %d before" % (engine_descriptors(e), baseline))
            self.assertServedOnBothPorts()


if __name__ == "__main__":
    unittest.main()
