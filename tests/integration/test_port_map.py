"""Port mapping with real clients: curl and a Python web server behind a TCP map, dig and Python
clients against a DNS server (dnslib) behind a UDP map, HTTP maps that choose their web server
by the Host header, the proxy auto-config answer (curl and headless Chromium), the web-script
relay, start failures, a restart while mapped connections sit in TIME_WAIT, and account checks
and metering on the maps."""
import hashlib
import http.server
import os
import shutil
import socket
import socketserver
import subprocess
import tempfile
import threading
import time
import unittest

from dnslib import QTYPE, RR, A
from dnslib.server import BaseResolver, DNSLogger, DNSServer

from accounts_file import AUTH_IP, PERMIT_ALL, PERMIT_ONLY, write_accounts
from origin_server import OriginServer
from relay_peers import HttpOrigin, TcpEcho, UdpEcho, random_bytes
from tarvixo import (CLEAN_ENV, TarvixoEngine, access_log, curl_from, program_version,
                     recv_all, wait_for, wait_listening)

PROXY = "10.200.0.9"           # the proxy host as LAN clients reach it
PROXY2 = "10.200.0.8"          # a second address of the proxy host
CLIENT = "10.200.1.2"
REFUSED_CLIENT = "10.200.1.3"
ORIGIN = "10.200.0.1"          # server1.test: a plain web server
ECHO_HOST = "10.200.0.2"       # server2.test: UDP and TCP echo
KEEPALIVE1 = "10.200.0.3"      # server3.test: web servers behind HTTP maps
KEEPALIVE2 = "10.200.0.4"      # server4.test
SCRIPT_HOST = "10.200.0.5"     # server5.test: the web script
DNS_HOST = "10.200.0.6"        # server6.test
BROWSER_ORIGIN = "10.200.0.7"  # server7.test: a page for the browser
HTTP_PROXY_PORT = 18080

TCP_PORT, SHARED_PORT, DNS_PORT, HTTP_MAP_PORT, PAC_PORT, SCRIPT_PORT = (
    9001, 9002, 9053, 9080, 9003, 9004)
ORIGIN_PORT, BACKEND_PORT, SCRIPT_SERVER_PORT, DNS_SERVER_PORT = 8000, 8080, 8081, 5353
ECHO_PORT = 7000

CTRL_ID_TEXT = 0xFFFFFFFF
CTRL_GET_TRAFFIC_SENT_KB = 32872
CTRL_GET_TRAFFIC_RECEIVED_KB = 32871
CTRL_APPLY_SERVICES = 32876
CTRL_GET_CONNECTION_COUNT = 32880

FILES = {"small.txt": b"hello through the map\n", "big.bin": random_bytes(3 * 1024 * 1024)}


def sha(data):
    return hashlib.sha256(data).hexdigest()


def map_section(entries):
    """[Map] keys of (type, port in, host, port out, public name, change host) rows."""
    section = {"Count": len(entries)}
    for n, (kind, port_in, host, port_out, public, change) in enumerate(entries, 1):
        section.update({"PortType%d" % n: kind, "PortIn%d" % n: port_in, "Host%d" % n: host,
                        "PortOut%d" % n: port_out, "HostSource%d" % n: public,
                        "ChangeHost%d" % n: change})
    return section


TCP, UDP, HTTP = 0, 1, 2


def engine_ini(entries, **system):
    ini = {"System": dict({"StartMap": 1, "DisableExternalUser": 0}, **system),
           "Log": {"ShowOrgPortForMap": 1},
           "Networks": {"HTTPXFORWARD": 1},
           "Map": map_section(entries)}
    return ini


def curl(*args, client=CLIENT, timeout=60):
    return curl_from(client, *args, timeout=timeout)


def connect(port, client=CLIENT, host=PROXY, timeout=10):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((client, 0))
    s.connect((host, port))
    return s


def udp_socket(client=CLIENT, timeout=2.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(timeout)
    s.bind((client, 0))
    return s


def read_response(s):
    """One HTTP response with Content-Length from a keep-alive connection: (head, body); both
    empty when the connection ends without an answer."""
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            return "", b""
        if not chunk:
            return data, b""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return head.decode("latin-1"), body


class KeepAliveOrigin:
    """An HTTP/1.1 web server that keeps connections open and records every request
    (path, headers, body). Its answers carry the given extra header lines."""

    def __init__(self, host, port, name, extra_headers=()):
        origin = self
        self.requests = []
        self.connections = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                origin.connections += 1

            def answer(self, body):
                headers = {k: v for k, v in self.headers.items()}
                origin.requests.append((self.command, self.path, headers, body))
                reply = ("%s saw %s %s" % (name, self.command, self.path)).encode()
                self.send_response(200)
                for header, value in extra_headers:
                    self.send_header(header, value)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def do_GET(self):
                self.answer(b"")

            def do_POST(self):
                self.answer(self.rfile.read(int(self.headers.get("Content-Length", 0))))

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer((host, port), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ScriptServer:
    """The web script's server: records each request's raw header and answers a page."""

    PAGE = b"<html>fetched by the script</html>"

    def __init__(self, host, port):
        self.requests = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(16)
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.settimeout(5)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                # Whatever else arrives within a moment belongs to this request too.
                conn.settimeout(0.5)
                try:
                    data += conn.recv(4096)
                except OSError:
                    pass
                self.requests.append(data)
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(self.PAGE)
                             + self.PAGE)
            except OSError:
                pass
            conn.close()

    def close(self):
        self.sock.close()


class NameResolver(BaseResolver):
    """Answers "cN-qM.test" with 10.N.M.1, so every answer says which question it is for."""

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname)
        label = name.split(".")[0]
        try:
            client, query = label[1:].split("-q")
            reply.add_answer(RR(name, QTYPE.A, rdata=A("10.%d.%d.1" % (int(client), int(query))),
                                ttl=60))
        except ValueError:
            reply.add_answer(RR(name, QTYPE.A, rdata=A("10.0.0.1"), ttl=60))
        return reply


def dns_query(name, ident):
    from dnslib import DNSRecord
    record = DNSRecord.question(name)
    record.header.id = ident
    return record.pack()


class Peers:
    """The servers behind the maps, shared by every test class."""
    started = False

    @classmethod
    def start(cls):
        if cls.started:
            return
        cls.origin = HttpOrigin(ORIGIN, ORIGIN_PORT, FILES)
        cls.udp_echo = UdpEcho(ECHO_HOST, ECHO_PORT)
        cls.tcp_echo = TcpEcho(ECHO_HOST, ECHO_PORT)
        cls.public = KeepAliveOrigin(
            KEEPALIVE1, BACKEND_PORT, "server3",
            [("Location", "http://SERVER3.TEST:8080/next?x=1"),
             ("Set-Cookie", "id=1; domain=server3.test; path=/"),
             ("Set-Cookie", "other=2; domain=.elsewhere.org")])
        cls.plain = KeepAliveOrigin(KEEPALIVE2, BACKEND_PORT, "server4",
                                    [("Location", "http://server4.test:8080/stay")])
        cls.script = ScriptServer(SCRIPT_HOST, SCRIPT_SERVER_PORT)
        cls.dns = DNSServer(NameResolver(), port=DNS_SERVER_PORT, address=DNS_HOST,
                            logger=DNSLogger(logf=lambda text: None))
        cls.dns.start_thread()
        cls.started = True


MAIN_ENTRIES = [
    (TCP, TCP_PORT, ORIGIN, ORIGIN_PORT, "", 0),
    (UDP, SHARED_PORT, "server2.test", ECHO_PORT, "", 0),
    (TCP, SHARED_PORT, ECHO_HOST, ECHO_PORT, "", 0),
    (UDP, DNS_PORT, DNS_HOST, DNS_SERVER_PORT, "", 0),
    (HTTP, HTTP_MAP_PORT, "server3.test", BACKEND_PORT, "www.public.test", 1),
    (HTTP, HTTP_MAP_PORT, "server4.test", BACKEND_PORT, "www.plain.test", 0),
    (TCP, PAC_PORT, "AutoProxy", 0, "", 0),
    (TCP, SCRIPT_PORT, "proxy://server5.test/cgi/relay.php", SCRIPT_SERVER_PORT, "", 0),
]
MAIN_PORTS = [TCP_PORT, SHARED_PORT, HTTP_MAP_PORT, PAC_PORT, SCRIPT_PORT]


class EngineTestCase(unittest.TestCase):
    ENTRIES = MAIN_ENTRIES
    SYSTEM = {"SocketIdleTimeout": 0.05}   # minutes: three seconds
    ACCOUNTS = dict(auth_model=PERMIT_ALL, auth_type=AUTH_IP)

    @classmethod
    def setUpClass(cls):
        Peers.start()
        cls.engine = TarvixoEngine(ini=engine_ini(cls.ENTRIES, **cls.SYSTEM))
        write_accounts(cls.engine.home, **cls.ACCOUNTS)
        cls.engine.__enter__()
        cls.engine.wait_services([port for port in MAIN_PORTS
                                  if any(e[1] == port and e[0] != UDP for e in cls.ENTRIES)])

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)

    def command(self, code, text=None):
        control = self.engine.control()
        try:
            if text is None:
                return control.command(code)
            control.send(("%u,%u,0,0\r\n%s\r\n.\r\n" % (CTRL_ID_TEXT, code, text)).encode())
            return int(control.read_line())
        finally:
            control.close()

    def log_lines_with(self, text):
        return [line for line in access_log(self.engine) if text in line]

    def assertNoOnlineEntries(self):
        self.assertTrue(wait_for(lambda: self.command(CTRL_GET_CONNECTION_COUNT) == 0),
                        "online entries left")


class TcpMapTest(EngineTestCase):
    def test_journal_says_where_each_entry_listens(self):
        kinds = {TCP: "TCP", UDP: "UDP", HTTP: "HTTP"}
        for n, (kind, port_in, host, port_out, public, _) in enumerate(self.ENTRIES, 1):
            name = kinds[kind] + (" for Host " + public if kind == HTTP else "")
            self.assertIn("Port map %d (%s) listening on 0.0.0.0 port %d, to %s port %d\n"
                          % (n, name, port_in, host, port_out), self.engine.stderr())

    def test_curl_fetches_through_the_tcp_map_and_the_connection_is_logged(self):
        for name in ["small.txt", "big.bin"]:
            with self.subTest(name=name):
                status, body, err = curl("http://%s:%d/%s" % (PROXY, TCP_PORT, name))
                self.assertEqual(0, status, err)
                self.assertEqual(sha(FILES[name]), sha(body))
        line = '"CONNECT %s:%d(%d)"' % (ORIGIN, ORIGIN_PORT, TCP_PORT)
        self.assertTrue(wait_for(lambda: self.log_lines_with(line)), access_log(self.engine))
        self.assertIn("MAP", self.log_lines_with(line)[0])
        self.assertIn("TCP", self.log_lines_with(line)[0])
        self.assertNoOnlineEntries()

    def test_tcp_and_udp_entries_share_a_port(self):
        s = connect(SHARED_PORT)
        payload = random_bytes(200000)
        s.sendall(payload)
        s.shutdown(socket.SHUT_WR)
        self.assertEqual(sha(payload), sha(recv_all(s)))
        s.close()
        u = udp_socket()
        u.sendto(b"ping", (PROXY, SHARED_PORT))
        self.assertEqual((b"ping", (PROXY, SHARED_PORT)), u.recvfrom(65535))
        u.close()

    def test_restart_after_apply_binds_again_while_connections_sit_in_time_wait(self):
        # The origin closes first, so the proxy's side of each client connection on the mapped
        # port ends in TIME_WAIT.
        for _ in range(5):
            self.assertEqual(0, curl("http://%s:%d/small.txt" % (PROXY, TCP_PORT))[0])
        def time_wait():
            out = subprocess.run(["ss", "-tan", "state", "time-wait"], capture_output=True,
                                 text=True).stdout
            return "%s:%d" % (PROXY, TCP_PORT) in out
        self.assertTrue(wait_for(time_wait))
        self.assertEqual(1, self.command(CTRL_APPLY_SERVICES))
        self.assertTrue(wait_listening(TCP_PORT, host=PROXY))
        status, body, err = curl("http://%s:%d/small.txt" % (PROXY, TCP_PORT))
        self.assertEqual((0, FILES["small.txt"]), (status, body), err)
        self.assertNotIn("MAP service startup failed!", self.engine.stderr())


class UdpMapTest(EngineTestCase):
    def test_answers_come_from_the_mapped_port_and_oversized_datagrams_are_dropped(self):
        u = udp_socket()
        for size in [1, 4096]:
            with self.subTest(size=size):
                data = random_bytes(size)
                u.sendto(data, (PROXY, SHARED_PORT))
                self.assertEqual((data, (PROXY, SHARED_PORT)), u.recvfrom(65535))
        u.sendto(random_bytes(5000), (PROXY, SHARED_PORT))
        with self.assertRaises(socket.timeout):
            u.recvfrom(65535)
        u.sendto(b"still there", (PROXY, SHARED_PORT))
        self.assertEqual(b"still there", u.recvfrom(65535)[0])
        u.close()

    def test_a_silent_client_loses_its_record_and_comes_back_from_a_new_port(self):
        u = udp_socket()
        u.sendto(b"first", (PROXY, SHARED_PORT))
        self.assertEqual(b"first", u.recvfrom(65535)[0])
        first_source = Peers.udp_echo.senders[-1]
        u.sendto(b"again", (PROXY, SHARED_PORT))
        self.assertEqual(b"again", u.recvfrom(65535)[0])
        self.assertEqual(first_source, Peers.udp_echo.senders[-1])
        time.sleep(5)   # past the three seconds of idle time
        u.sendto(b"later", (PROXY, SHARED_PORT))
        self.assertEqual(b"later", u.recvfrom(65535)[0])
        self.assertNotEqual(first_source, Peers.udp_echo.senders[-1])
        u.close()

    def test_dig_resolves_through_the_udp_map(self):
        for client, query in [(1, 1), (2, 7), (3, 9)]:
            with self.subTest(client=client, query=query):
                result = subprocess.run(
                    ["dig", "+short", "+tries=2", "+time=2", "-b", CLIENT, "-p", str(DNS_PORT),
                     "@" + PROXY, "c%d-q%d.test" % (client, query)],
                    capture_output=True, text=True, timeout=30)
                self.assertEqual("10.%d.%d.1" % (client, query), result.stdout.strip(),
                                 result.stderr)

    def test_a_thousand_queries_from_twenty_clients_each_answer_to_its_own_client(self):
        clients, queries = 20, 50
        wrong = []
        answered = [0] * clients

        def run(n):
            from dnslib import DNSRecord
            address = "10.200.1.%d" % (2 + n % 8)
            u = udp_socket(address, timeout=2.0)
            for q in range(queries):
                name = "c%d-q%d.test" % (n, q)
                ident = (n * queries + q) & 0xFFFF
                for _ in range(3):   # a datagram may be lost on a busy host: ask again
                    u.sendto(dns_query(name, ident), (PROXY, DNS_PORT))
                    try:
                        reply = DNSRecord.parse(u.recvfrom(65535)[0])
                    except socket.timeout:
                        continue
                    if reply.header.id != ident or str(reply.q.qname) != name + "." or \
                            str(reply.rr[0].rdata) != "10.%d.%d.1" % (n, q):
                        wrong.append((n, q, str(reply.q.qname)))
                    answered[n] += 1
                    break
            u.close()

        threads = [threading.Thread(target=run, args=(n,)) for n in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual([], wrong)
        self.assertEqual([queries] * clients, answered)


class HttpMapTest(EngineTestCase):
    def request(self, s, host, path="/", extra=(), method="GET", body=b""):
        lines = ["%s %s HTTP/1.1" % (method, path), "Host: " + host] + list(extra)
        if body:
            lines.append("Content-Length: %d" % len(body))
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)

    def test_the_host_header_alone_chooses_the_web_server(self):
        cases = [  # (Host, server that answers, Host the server sees)
            ("www.public.test:%d" % HTTP_MAP_PORT, "server3", "server3.test:8080"),
            ("WWW.PLAIN.TEST:%d" % HTTP_MAP_PORT, "server4", "WWW.PLAIN.TEST:%d" % HTTP_MAP_PORT),
        ]
        for host, server, seen in cases:
            with self.subTest(host=host):
                origin = Peers.public if server == "server3" else Peers.plain
                before = len(origin.requests)
                status, body, err = curl("-H", "Host: " + host,
                                         "http://%s:%d/page" % (PROXY, HTTP_MAP_PORT))
                self.assertEqual(0, status, err)
                self.assertEqual(("%s saw GET /page" % server).encode(), body)
                headers = origin.requests[before][2]
                self.assertEqual(seen, headers["Host"])
                self.assertEqual(CLIENT, headers["X-Forwarded-For"])
        line = '"CONNECT server3.test:8080(%d)"' % HTTP_MAP_PORT
        self.assertTrue(wait_for(lambda: self.log_lines_with(line)))
        self.assertIn("HTTP", self.log_lines_with(line)[0])

    def test_names_that_no_entry_publishes_get_no_answer(self):
        for host in ["www.public.test", "www.public.test:80", "www.unknown.test:%d" % HTTP_MAP_PORT]:
            with self.subTest(host=host):
                status, body, err = curl("-H", "Host: " + host,
                                         "http://%s:%d/" % (PROXY, HTTP_MAP_PORT))
                # Closed without an answer (reset when the request was not read to its end).
                self.assertIn(status, (52, 56), err)
                self.assertEqual(b"", body)

    def test_names_in_the_answer_become_public_and_in_the_request_internal(self):
        s = connect(HTTP_MAP_PORT)
        self.request(s, "www.public.test:%d" % HTTP_MAP_PORT,
                     extra=["Referer: http://www.public.test:%d/from" % HTTP_MAP_PORT])
        head, body = read_response(s)
        s.close()
        self.assertIn("\r\nLocation: http://www.public.test:%d/next?x=1" % HTTP_MAP_PORT, head)
        self.assertIn("\r\nSet-Cookie: id=1; domain=public.test; path=/", head)
        self.assertIn("\r\nSet-Cookie: other=2; domain=.elsewhere.org", head)
        self.assertEqual("http://server3.test:8080/from", Peers.public.requests[-1][2]["Referer"])
        # An entry without ChangeHost passes its answer as it is.
        s = connect(HTTP_MAP_PORT)
        self.request(s, "www.plain.test:%d" % HTTP_MAP_PORT)
        head, _ = read_response(s)
        s.close()
        self.assertIn("\r\nLocation: http://server4.test:8080/stay", head)

    def test_follow_up_requests_reach_the_server_of_their_own_host(self):
        s = connect(HTTP_MAP_PORT)
        order = ["www.public.test", "www.public.test", "www.plain.test", "www.public.test"]
        public_before, plain_before = Peers.public.connections, Peers.plain.connections
        for n, name in enumerate(order):
            self.request(s, "%s:%d" % (name, HTTP_MAP_PORT), path="/r%d" % n)
            _, body = read_response(s)
            server = "server3" if name == "www.public.test" else "server4"
            self.assertEqual(("%s saw GET /r%d" % (server, n)).encode(), body)
        s.close()
        # The same entry twice in a row reuses its connection; a change of entry opens another.
        self.assertEqual(2, Peers.public.connections - public_before)
        self.assertEqual(1, Peers.plain.connections - plain_before)

    def test_a_post_body_is_forwarded_by_its_length(self):
        body = random_bytes(100000)
        s = connect(HTTP_MAP_PORT)
        self.request(s, "www.plain.test:%d" % HTTP_MAP_PORT, path="/upload", method="POST",
                     body=body)
        _, answer = read_response(s)
        s.close()
        self.assertEqual(b"server4 saw POST /upload", answer)
        self.assertEqual(sha(body), sha(Peers.plain.requests[-1][3]))

    def test_fifty_header_lines_pass_and_the_fifty_first_ends_the_connection(self):
        # Request line, Host and X-Forwarded-For are three of them.
        for extra, answered in [(47, True), (48, False)]:
            with self.subTest(extra=extra):
                s = connect(HTTP_MAP_PORT)
                self.request(s, "www.plain.test:%d" % HTTP_MAP_PORT,
                             extra=["X-Line-%d: x" % i for i in range(extra)])
                _, body = read_response(s)
                s.close()
                self.assertEqual(answered, body == b"server4 saw GET /")


class SpecialTargetTest(EngineTestCase):
    def test_auto_config_names_the_address_each_client_used(self):
        for address in [PROXY, PROXY2]:
            with self.subTest(address=address):
                s = connect(PAC_PORT, host=address)
                s.sendall(b"GET /proxy.pac HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = recv_all(s)
                s.close()
                self.assertEqual(
                    b"HTTP/1.0 200 OK\r\nServer: Tarvixo/%s\r\n" % program_version().encode() +
                    b"Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n\r\n"
                    b"function FindProxyForURL(url, host)\r\n{\r\nreturn \"PROXY "
                    + ("%s:%d" % (address, HTTP_PROXY_PORT)).encode() + b"\";}", answer)

    def test_web_script_gets_host_and_url_coded_and_nothing_else(self):
        before = len(Peers.script.requests)
        status, body, err = curl("-x", "http://%s:%d" % (PROXY, SCRIPT_PORT),
                                 "-H", "X-Private: secret", "http://H:8080/a?b=1")
        self.assertEqual(0, status, err)
        self.assertEqual(ScriptServer.PAGE, body)
        sent = Peers.script.requests[before]
        self.assertEqual(b"GET /relay.php?host=SA%3D%3D&url=L2E%2FYj0x HTTP/1.0\r\n"
                         b"Host: server5.test\r\n\r\n", sent)

    def test_web_script_serves_only_absolute_http_urls(self):
        before = len(Peers.script.requests)
        for request in [b"GET /relative HTTP/1.0\r\n\r\n", b"CONNECT h:443 HTTP/1.0\r\n\r\n",
                        b"GET ftp://h/file HTTP/1.0\r\n\r\n"]:
            with self.subTest(request=request):
                s = connect(SCRIPT_PORT)
                s.sendall(request)
                self.assertEqual(b"", recv_all(s))
                s.close()
        self.assertEqual(before, len(Peers.script.requests))


class PacFileTest(unittest.TestCase):
    def test_the_administrators_pac_file_is_the_answer(self):
        script = b"function FindProxyForURL(url, host) { return \"DIRECT\"; }\r\n"
        engine = TarvixoEngine(ini=engine_ini([(TCP, PAC_PORT, "autoproxy", 0, "", 0)]))
        with open(os.path.join(engine.home, "AutoProxy.pac"), "wb") as f:
            f.write(script)
        write_accounts(engine.home, auth_model=PERMIT_ALL, auth_type=AUTH_IP)
        with engine:
            engine.wait_services([PAC_PORT])
            status, body, err = curl("http://%s:%d/" % (PROXY, PAC_PORT))
            self.assertEqual((0, script), (status, body), err)


class StartFailureTest(unittest.TestCase):
    def start_failure(self, entries, holder_port=None):
        """(listening ports among the entries', engine stderr) after a start with entries."""
        holder = None
        if holder_port:
            holder = socket.socket()
            holder.bind((PROXY, holder_port))
            holder.listen(1)
        try:
            with TarvixoEngine(ini=engine_ini(entries)) as engine:
                write_accounts(engine.home, auth_model=PERMIT_ALL, auth_type=AUTH_IP)
                self.assertTrue(wait_for(lambda: "MAP service" in engine.stderr()),
                                engine.stderr())
                listening = [e[1] for e in entries if e[0] != UDP and e[1] != holder_port
                             and wait_listening(e[1], host=PROXY, timeout=0.5)]
                return listening, engine.stderr()
        finally:
            if holder:
                holder.close()

    def test_a_port_that_cannot_be_bound_leaves_nothing_listening(self):
        cases = [  # (meaning, entries, port held by another program)
            ("the third entry's port is taken",
             [(TCP, 9101, ORIGIN, ORIGIN_PORT, "", 0), (HTTP, 9102, ORIGIN, 80, "a", 0),
              (TCP, 9103, ORIGIN, ORIGIN_PORT, "", 0)], 9103),
            ("two TCP entries on one port",
             [(TCP, 9111, ORIGIN, ORIGIN_PORT, "", 0), (TCP, 9111, ECHO_HOST, 1, "", 0)],
             None),
            ("a TCP and an HTTP entry on one port",
             [(HTTP, 9121, ORIGIN, 80, "a", 0), (TCP, 9121, ECHO_HOST, 1, "", 0)], None),
        ]
        for meaning, entries, held in cases:
            with self.subTest(meaning):
                listening, stderr = self.start_failure(entries, held)
                self.assertEqual([], listening, meaning)
                self.assertIn("MAP service startup failed!", stderr)
                if held:   # the report names the program that holds the port
                    self.assertIn("is using port %d." % held, stderr)


class AccountTest(EngineTestCase):
    """Only CLIENT has an account; the maps meter its traffic."""
    ACCOUNTS = dict(auth_model=PERMIT_ONLY, auth_type=AUTH_IP, users=[{
        "UserName": "lan", "EnableIPAddress": 1, "IPAddressLow": CLIENT,
        "IPAddressHigh": CLIENT}])

    def test_a_refused_tcp_client_gets_the_refusal_and_reaches_nothing(self):
        before = len(Peers.origin.requests)
        status, body, err = curl("http://%s:%d/small.txt" % (PROXY, TCP_PORT),
                                 client=REFUSED_CLIENT)
        self.assertNotEqual(FILES["small.txt"], body)
        self.assertEqual(before, len(Peers.origin.requests))

    def test_a_refused_udp_client_reaches_nothing_and_hears_nothing(self):
        senders_before = list(Peers.udp_echo.senders)
        u = udp_socket(REFUSED_CLIENT, timeout=1.5)
        for n in range(3):
            u.sendto(b"refused %d" % n, (PROXY, SHARED_PORT))
        with self.assertRaises(socket.timeout):
            u.recvfrom(65535)
        u.close()
        time.sleep(0.5)
        self.assertEqual(senders_before, Peers.udp_echo.senders)

    def test_tcp_and_udp_maps_count_the_account_traffic(self):
        sent0 = self.command(CTRL_GET_TRAFFIC_SENT_KB, "lan")
        received0 = self.command(CTRL_GET_TRAFFIC_RECEIVED_KB, "lan")
        status, body, err = curl("http://%s:%d/big.bin" % (PROXY, TCP_PORT))
        self.assertEqual((0, sha(FILES["big.bin"])), (status, sha(body)), err)
        u = udp_socket()
        for _ in range(50):
            u.sendto(random_bytes(4000), (PROXY, SHARED_PORT))
            u.recvfrom(65535)
        u.close()
        self.assertTrue(wait_for(lambda: self.command(CTRL_GET_TRAFFIC_RECEIVED_KB, "lan")
                                 - received0 >= 3 * 1024 + 190))
        self.assertGreaterEqual(self.command(CTRL_GET_TRAFFIC_SENT_KB, "lan") - sent0, 190)


CHROMIUM = shutil.which("chromium")


@unittest.skipUnless(CHROMIUM, "chromium is not installed")
class BrowserAutoConfigTest(unittest.TestCase):
    def test_chromium_takes_its_proxy_from_the_auto_config_map(self):
        site = OriginServer((BROWSER_ORIGIN, ORIGIN_PORT))
        folder = tempfile.mkdtemp(prefix="pac-browser-")
        ini = engine_ini([(TCP, PAC_PORT, "autoproxy", 0, "", 0)], StartHttp=1)
        try:
            with TarvixoEngine(ini=ini) as engine:
                write_accounts(engine.home, auth_model=PERMIT_ALL, auth_type=AUTH_IP)
                engine.wait_services([HTTP_PROXY_PORT, PAC_PORT])
                args = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                        "--disable-quic", "--no-first-run", "--disable-background-networking",
                        "--disable-component-update", "--disable-sync", "--disable-extensions",
                        "--user-data-dir=" + os.path.join(folder, "profile"),
                        "--proxy-pac-url=http://%s:%d/" % (PROXY, PAC_PORT),
                        "--virtual-time-budget=5000", "--dump-dom",
                        "http://server7.test:%d/site/index.html" % ORIGIN_PORT]
                result = subprocess.run(args, capture_output=True, timeout=120, env=CLEAN_ENV)
                dom = result.stdout.decode("utf-8", "replace")
                self.assertIn("<title>Proxy Test Site</title>", dom, result.stderr[-3000:])
                # The page came through the HTTP proxy port that the script named.
                self.assertTrue(wait_for(lambda: any(
                    "server7.test:%d/site/index.html" % ORIGIN_PORT in line
                    for line in access_log(engine))), access_log(engine))
        finally:
            site.close()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
