"""The HTTP proxy with real clients and servers: curl through the proxy to Python origins on
10.200.0.x, CONNECT tunnels to a TLS origin, proxy authentication, page titles and the content
filter on compressed pages, and tinyproxy and a scripted NTLM proxy as upstreams."""
import base64
import glob
import gzip
import hashlib
import os
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import dnslib

from accinfo import scramble
from echo_tunnel import start_echo_server
from http_proxy_fixture import ORIGIN, PROXY_PORT, TLS_ORIGIN, access_log, curl, engine
from origin_server import BIG, TITLE_PAGE, OriginServer, TlsOriginServer
from relay_peers import read_http_header
from tarvixo import recv_all, wait_for
from tinyproxy_upstream import start_tinyproxy

ECHO = "10.200.0.3"
TINYPROXY = "10.200.0.5"
NTLM_UPSTREAM = "10.200.0.6"
SCRIPTED_ORIGIN = "10.200.0.7"
FILTER_DNS = "10.200.0.8"


def traffic_counts(home):
    """{user: (received, sent)} of every traffic file of the log folder."""
    counts = {}
    for path in glob.glob(os.path.join(home, "Log", "data*.txt")):
        with open(path, encoding="utf-8") as f:
            for line in f.read().splitlines()[1:]:
                user, received, sent = line.split("\t")
                counts[user] = (int(received), int(sent))
    return counts


def read_answer_header(sock):
    head, _, rest = read_http_header(sock).partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


class HttpProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = OriginServer((ORIGIN, 8000))
        cls.tls_origin = TlsOriginServer((TLS_ORIGIN, 8443))
        cls.echo = start_echo_server((ECHO, 7000))
        cls.folder = tempfile.mkdtemp(prefix="http-proxy-test-")

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()
        cls.tls_origin.close()
        cls.echo.close()

    def test_requests_pass_through_intact(self):
        payload = os.urandom(200000)
        body_file = os.path.join(self.folder, "body.bin")
        with open(body_file, "wb") as f:
            f.write(payload)
        digest = hashlib.sha256(payload).hexdigest().encode()
        url = "http://%s:8000" % ORIGIN
        with engine() as e:
            e.wait_services([PROXY_PORT])
            cases = [  # (meaning, curl arguments, expected body)
                ("GET", [url + "/small"], b"small page\n"),
                ("HEAD has no body", ["-I", url + "/small"], None),
                ("POST by length", ["--data-binary", "@" + body_file, url + "/echo"], digest),
                ("POST chunked", ["-H", "Transfer-Encoding: chunked", "--data-binary",
                                  "@" + body_file, url + "/echo"], digest),
                ("POST chunked with a Content-Length too",
                 ["-H", "Transfer-Encoding: chunked", "-H", "Content-Length: 5",
                  "--data-binary", "@" + body_file, url + "/echo"], digest),
                ("large download", [url + "/big"], BIG),
            ]
            for meaning, args, expected in cases:
                with self.subTest(meaning):
                    result = curl(*args)
                    self.assertEqual(0, result.returncode, result.stderr)
                    if expected is None:
                        self.assertIn(b"HTTP/1.1 200", result.stdout)
                        self.assertIn(b"Content-Length: 11", result.stdout)
                    else:
                        self.assertEqual(hashlib.sha256(expected).hexdigest(),
                                         hashlib.sha256(result.stdout).hexdigest())
            posts = [r for r in self.origin.requests if r[0] == "POST"]
            self.assertTrue(all("Content-Length" not in r[2] for r in posts
                                if r[2].get("Transfer-Encoding") == "chunked"),
                            "a chunked request reached the origin with a Content-Length")

    def test_keep_alive_shares_one_upstream_connection(self):
        url = "http://%s:8000/small" % ORIGIN
        with engine() as e:
            e.wait_services([PROXY_PORT])
            before = self.origin.accepts
            result = curl(url, url, url)
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertEqual(b"small page\n" * 3, result.stdout)
            self.assertEqual(1, self.origin.accepts - before)
            self.assertTrue(wait_for(lambda: access_log(e.home).count("/small") == 3),
                            access_log(e.home))

    def test_connect_tunnel_carries_tls_and_early_bytes(self):
        with engine() as e:
            e.wait_services([PROXY_PORT])
            result = curl("-p", "-k", "https://%s:8443/small" % TLS_ORIGIN)
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertEqual(b"small page\n", result.stdout)

            # Bytes sent right behind the CONNECT request are the tunnel's first bytes.
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                s.sendall(b"CONNECT %s:7000 HTTP/1.1\r\nHost: x\r\n\r\nEARLY-BYTES"
                          % ECHO.encode())
                head, rest = read_answer_header(s)
                self.assertTrue(head.startswith("HTTP/1.1 200 Connection established"), head)
                while len(rest) < len(b"EARLY-BYTES"):
                    rest += s.recv(4096)
                self.assertEqual(b"EARLY-BYTES", rest)
            # The line is written when the tunnel has ended, by the log's own writer.
            self.assertTrue(wait_for(lambda: "CONNECT %s:7000" % ECHO in access_log(e.home)),
                            access_log(e.home))
            log = access_log(e.home)
            self.assertIn("CONNECT %s:7000" % ECHO, log)
            self.assertIn('"HTTPS" "outgoing via 127.0.0.1"', log)

            # A client that ends its sending first still gets what the origin sends after.
            with socket.create_server((ECHO, 7001)) as server:
                def answer_after_end():
                    conn, _ = server.accept()
                    with conn:
                        received = recv_all(conn)
                        time.sleep(0.3)
                        conn.sendall(b"GOT %d" % len(received))
                threading.Thread(target=answer_after_end, daemon=True).start()
                with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                    s.sendall(b"CONNECT %s:7001 HTTP/1.1\r\n\r\n" % ECHO.encode())
                    head, rest = read_answer_header(s)
                    self.assertTrue(head.startswith("HTTP/1.1 200"), head)
                    s.sendall(b"x" * 100000)
                    s.shutdown(socket.SHUT_WR)
                    self.assertEqual(b"GOT 100000", rest + recv_all(s))

    def test_refused_requests_get_no_answer(self):
        with engine(ini={"System": {"StartGopher": 0}}) as e:
            e.wait_services([PROXY_PORT])
            cases = [  # (meaning, request); each closes the connection without an answer
                ("client-named loopback",
                 b"GET http://127.0.0.1:%d/ HTTP/1.1\r\n\r\n" % PROXY_PORT),
                ("client-named loopback tunnel", b"CONNECT 127.0.0.2:7000 HTTP/1.1\r\n\r\n"),
                ("client-named any address", b"GET http://0.0.0.0:8000/small HTTP/1.1\r\n\r\n"),
                ("service switch off", b"GET gopher://%s:8000/1 HTTP/1.1\r\n\r\n" % ORIGIN.encode()),
                ("path meant for a web server", b"GET /small HTTP/1.1\r\n\r\n"),
                ("51 header lines",
                 b"GET http://%s:8000/small HTTP/1.1\r\n" % ORIGIN.encode() + b"X-A: b\r\n" * 50
                 + b"\r\n"),
                ("over-long header line",
                 b"GET http://%s:8000/small HTTP/1.1\r\nX-A: " % ORIGIN.encode() + b"b" * 70000
                 + b"\r\n\r\n"),
            ]
            for meaning, request in cases:
                with self.subTest(meaning), \
                        socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                    try:
                        s.sendall(request)
                        self.assertEqual(b"", s.recv(4096))
                    except ConnectionResetError:
                        pass
            # Blank lines before a request, 50 header lines and a 10000-byte line are served.
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                s.sendall(b"\r\n\r\nGET http://%s:8000/small HTTP/1.1\r\nX-Long: %s\r\n"
                          % (ORIGIN.encode(), b"l" * 10000) + b"X-A: b\r\n" * 48 + b"\r\n")
                head, _ = read_answer_header(s)
                self.assertTrue(head.startswith("HTTP/1.1 200"), head)
            result = curl("http://%s:8000/small" % ORIGIN)
            self.assertEqual(b"small page\n", result.stdout)

    def test_response_header_reaches_the_client_as_sent_or_cut(self):
        cases = [  # (meaning, what the origin sends piece by piece, what the client gets)
            ("bare LF line ends get CR LF, body follows",
             [b"HTTP/1.1 200 OK\nContent-Length: 4\nX-A: 1\r\n\r\nBODY"],
             b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-A: 1\r\n\r\nBODY"),
            ("header and body in separate pieces",
             [b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", b"\r\n", b"BODY"],
             b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nBODY"),
            ("origin closes inside the header: the whole lines that came are passed on",
             [b"HTTP/1.1 200 OK\r\nX-A: 1\r\n", b"X-B"],
             b"HTTP/1.1 200 OK\r\nX-A: 1\r\n"),
        ]
        origin = ScriptedOrigin((SCRIPTED_ORIGIN, 8100), [answer for _, answer, _ in cases])
        try:
            with engine() as e:
                e.wait_services([PROXY_PORT])
                for meaning, _, expected in cases:
                    with self.subTest(meaning), \
                            socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                        s.sendall(b"GET http://%s:8100/a HTTP/1.1\r\nHost: a\r\n\r\n"
                                  % SCRIPTED_ORIGIN.encode())
                        self.assertEqual(expected, recv_all(s))
        finally:
            origin.close()

    def test_title_of_compressed_page_and_content_filter(self):
        lan = {"UserName": "lan", "EnableIPAddress": 1, "IPAddressLow": "127.0.0.1",
               "IPAddressHigh": "127.0.0.1", "WebFilter": 0}
        word_filter = {"Name": "words", "EnableContentFilter": 1, "EnableSiteFilter": 0,
                       "EnableURLFilter": 0, "SiteFilterModel": 0, "ContentFilter": "casinopoker",
                       "SiteFilter": "", "URLFilter": "", "DNSFilter": ""}
        with engine(system={"AuthModel": 1, "AuthType": 0}, users=[lan],
                    filters=[word_filter]) as e:
            e.wait_services([PROXY_PORT])
            result = curl("http://%s:8000/title.gz" % ORIGIN)
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertEqual(TITLE_PAGE, gzip.decompress(result.stdout),
                             "the compressed bytes reach the client unchanged")
            self.assertTrue(wait_for(lambda: "Compressed Start Page" in access_log(e.home)),
                            access_log(e.home))

            # Refused in its first block: the content page is the whole answer.
            result = curl("-w", "\n%{http_code}", "http://%s:8000/filtered.gz" % ORIGIN)
            self.assertTrue(result.stdout.endswith(b"\n403"), result.stdout)
            self.assertIn(b"Web content unauthorized", result.stdout)
            self.assertNotIn(b"buy casinopoker chips", result.stdout)
            self.assertTrue(wait_for(lambda: '/filtered.gz HTTP/1.1" 403' in access_log(e.home)),
                            access_log(e.home))

    def test_an_answered_request_is_logged_when_the_engine_stops_while_its_client_stays(self):
        """A client that keeps its connection after an answer has sent nothing more: the
        exchange's line is written when the engine stops all the same."""
        lan = {"UserName": "lan", "EnableIPAddress": 1, "IPAddressLow": "127.0.0.1",
               "IPAddressHigh": "127.0.0.1"}
        with engine(system={"AuthModel": 1, "AuthType": 0}, users=[lan]) as e:
            e.wait_services([PROXY_PORT])
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=30) as client:
                client.sendall(b"GET http://%s:8000/small HTTP/1.1\r\nHost: %s:8000\r\n\r\n"
                               % (ORIGIN.encode(), ORIGIN.encode()))
                header, body = read_answer_header(client)
                while len(body) < len(b"small page\n"):
                    body += client.recv(4096)
                self.assertTrue(header.startswith("HTTP/1.1 200"), header)
                self.assertEqual(b"small page\n", body)
                self.assertEqual(0, e.stop(), e.stderr())
            log = access_log(e.home)
        self.assertEqual(1, log.count('/small HTTP/1.1" 200'), log)

    def test_the_filters_name_server_is_asked_once_per_upstream_connection(self):
        """With a name server in the account's site filter, the origin's address is looked up
        there when the upstream connection is made; requests that reuse that connection ask
        nothing more (each used to wait for a lookup whose answer went unused)."""
        questions = []
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        server.bind((FILTER_DNS, 53))
        server.settimeout(0.2)
        stop = threading.Event()

        def answer():
            while not stop.is_set():
                try:
                    data, peer = server.recvfrom(4096)
                except socket.timeout:
                    continue
                request = dnslib.DNSRecord.parse(data)
                questions.append(str(request.q.qname))
                reply = request.reply()
                reply.add_answer(dnslib.RR(request.q.qname, rdata=dnslib.A(ORIGIN), ttl=60))
                server.sendto(reply.pack(), peer)

        thread = threading.Thread(target=answer, daemon=True)
        thread.start()
        lan = {"UserName": "lan", "EnableIPAddress": 1, "IPAddressLow": "127.0.0.1",
               "IPAddressHigh": "127.0.0.1", "WebFilter": 0}
        name_filter = {"Name": "names", "EnableContentFilter": 0, "EnableSiteFilter": 1,
                       "EnableURLFilter": 0, "SiteFilterModel": 0, "ContentFilter": "",
                       "SiteFilter": "", "URLFilter": "", "DNSFilter": FILTER_DNS}
        try:
            with engine(system={"AuthModel": 1, "AuthType": 0}, users=[lan],
                        filters=[name_filter]) as e:
                e.wait_services([PROXY_PORT])
                # One curl, three requests on one client connection and so on one upstream one.
                url = "http://filtered-origin.test:8000/small"
                result = curl("-w", "%{num_connects}\n", url, url, url)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(b"small page\n1\nsmall page\n0\nsmall page\n0\n",
                                 result.stdout)
                self.assertTrue(wait_for(lambda: access_log(e.home).count("/small") == 3),
                                access_log(e.home))
        finally:
            stop.set()
            thread.join()
            server.close()
        self.assertEqual(["filtered-origin.test."], questions)

    def test_an_orderly_stop_writes_everything_counted(self):
        """The traffic file holds every relayed byte and the access log every request,
        although no save interval came round while the engine ran."""
        requests = 20
        lan = {"UserName": "lan", "EnableIPAddress": 1, "IPAddressLow": "127.0.0.1",
               "IPAddressHigh": "127.0.0.1"}
        ini = {"Log": {"SaveUserData": 1, "SaveUserDataInterval": 100000}}
        with engine(ini=ini, system={"AuthModel": 1, "AuthType": 0}, users=[lan]) as e:
            e.wait_services([PROXY_PORT])
            for _ in range(requests):
                result = curl("http://%s:8000/small" % ORIGIN)
                self.assertEqual(b"small page\n", result.stdout, result.stderr)
            self.assertEqual(0, e.stop(), e.stderr())
            counts = traffic_counts(e.home)
            log = access_log(e.home)
        self.assertIn("lan", counts)
        received, sent = counts["lan"]
        self.assertGreaterEqual(received, requests * len(b"small page\n"))
        self.assertGreater(sent, 0)
        self.assertEqual(requests, log.count(" - lan ["), log)

    def test_basic_proxy_authentication(self):
        alice = {"UserName": "alice", "Password": scramble("secret"), "EnableUserPassword": 1}
        ini = {"StringEx": {"WebAuthTitleEx": 'Office "Proxy"'}}
        with engine(ini=ini, system={"AuthModel": 1, "AuthType": 2}, users=[alice]) as e:
            e.wait_services([PROXY_PORT])
            url = "http://%s:8000/small" % ORIGIN
            result = curl("-U", "alice:secret", url)
            self.assertEqual(b"small page\n", result.stdout, result.stderr)

            for meaning, args in [("wrong password", ["-U", "alice:wrong"]),
                                  ("no credentials", [])]:
                with self.subTest(meaning):
                    result = curl("-i", *args, url)
                    self.assertIn(b"HTTP/1.1 407 Proxy Authentication Required", result.stdout)
                    self.assertIn(b'Proxy-Authenticate: Basic realm="Office Proxy"\r\n',
                                  result.stdout)
                    self.assertIn(b"Unauthorized", result.stdout)

            # A refused CONNECT gets the answer without a page; a refused POST body is dropped,
            # not taken for a request.
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                s.sendall(b"CONNECT %s:7000 HTTP/1.1\r\n\r\n" % ECHO.encode())
                head, rest = read_answer_header(s)
                self.assertIn("407", head.splitlines()[0])
                self.assertIn("Content-Length: 0", head)
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                smuggled = b"GET %s HTTP/1.1\r\n\r\n" % url.encode()
                body = smuggled + b"x" * (10000 - len(smuggled))
                s.sendall(b"POST %s HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s"
                          % (url.encode(), len(body), body))
                data = recv_all(s)
                self.assertEqual(1, data.count(b"HTTP/1.1 "), data)

            # Credentials given once serve the following requests of the connection.
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                login = base64.b64encode(b"alice:secret")
                s.sendall(b"GET %s HTTP/1.1\r\nProxy-Authorization: Basic %s\r\n\r\n"
                          % (url.encode(), login))
                head, rest = read_answer_header(s)
                self.assertIn("200", head.splitlines()[0])
                while len(rest) < len(b"small page\n"):
                    rest += s.recv(4096)
                s.sendall(b"GET %s HTTP/1.1\r\n\r\n" % url.encode())
                head, rest = read_answer_header(s)
                self.assertIn("200", head.splitlines()[0])

    def test_ntlm_proxy_authentication_against_system_accounts(self):
        users_file = os.path.join(self.folder, "ntlm-users")
        with open(users_file, "w") as f:
            f.write("CORP:ntuser:nt-Secret1\n")
        suppressions = os.path.join(self.folder, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:gssntlmssp.so\n")
        env = {"NTLM_USER_FILE": users_file,
               "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0",
               "LSAN_OPTIONS": "suppressions=" + suppressions}
        ntuser = {"UserName": "ntuser", "Password": scramble("_DK_WKAV_JDIZ"), "EnableUserPassword": 1}
        ini = {"System": {"NTUserAuth": 1, "NTDomain": "CORP"}}
        with engine(ini=ini, system={"AuthModel": 1, "AuthType": 2}, users=[ntuser],
                    env=env) as e:
            e.wait_services([PROXY_PORT])
            url = "http://%s:8000/small" % ORIGIN
            result = curl("--proxy-ntlm", "-U", "CORP\\ntuser:nt-Secret1", url)
            self.assertEqual(b"small page\n", result.stdout, result.stderr)
            self.assertTrue(wait_for(lambda: " - ntuser [" in access_log(e.home)),
                            access_log(e.home))

            result = curl("-i", "--proxy-ntlm", "-U", "CORP\\ntuser:wrong", url)
            self.assertIn(b"407", result.stdout)
            self.assertNotIn(b"small page", result.stdout)
            # Without credentials: both schemes offered, and the connection closes.
            result = curl("-i", url)
            self.assertIn(b"Proxy-Authenticate: NTLM\r\n", result.stdout)
            self.assertIn(b"Proxy-Authenticate: Basic realm=", result.stdout)
            # An answer to a challenge that was never sent closes without an answer.
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                token = base64.b64encode(b"NTLMSSP\0\3\0\0\0" + b"\0" * 60)
                s.sendall(b"GET %s HTTP/1.1\r\nProxy-Authorization: NTLM %s\r\n\r\n"
                          % (url.encode(), token))
                self.assertEqual(b"", s.recv(4096))

    def test_tinyproxy_upstream_with_basic_login(self):
        tiny = start_tinyproxy(self.folder, TINYPROXY, "ConnectPort 8443\n")
        try:
            ini = {"System": {"CascadingProxy": 1},
                   "CascadingProxy": {"ProxyAddr": TINYPROXY, "Port": 8888, "Protocol": "HTTP",
                                      "NeedAuth": 1, "UserName": "up",
                                      "Password": scramble("upsecret"), "AuthMethod": "Basic"}}
            with engine(ini=ini) as e:
                e.wait_services([PROXY_PORT])
                self.assertTrue(wait_for(lambda: tiny.poll() is None))
                result = curl("http://%s:8000/headers" % ORIGIN)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertIn(b"Host: %s:8000" % ORIGIN.encode(), result.stdout)
                result = curl("-p", "-k", "https://%s:8443/small" % TLS_ORIGIN)
                self.assertEqual(b"small page\n", result.stdout, result.stderr)
        finally:
            tiny.terminate()
            tiny.wait()

    def test_ntlm_upstream_gets_a_handshake_per_request(self):
        upstream = FakeNtlmProxy((NTLM_UPSTREAM, 3128))
        try:
            ini = {"System": {"CascadingProxy": 1},
                   "CascadingProxy": {"ProxyAddr": NTLM_UPSTREAM, "Port": 3128,
                                      "Protocol": "HTTP", "NeedAuth": 1, "UserName": "upuser",
                                      "Password": scramble("uppw"), "AuthMethod": "NTLM",
                                      "Domain": "CORP"}}
            with engine(ini=ini) as e:
                e.wait_services([PROXY_PORT])
                result = curl("--data-binary", "hello", "http://%s:8000/echo" % ORIGIN)
                self.assertEqual(b"ok hello", result.stdout, result.stderr)
            first, second = upstream.requests[:2]
            self.assertEqual(first["connection"], second["connection"])
            self.assertEqual(1, first["type"])
            self.assertNotIn("content-length", first["headers"])
            self.assertEqual(b"", first["body"])
            self.assertEqual(3, second["type"])
            self.assertEqual("upuser", second["user"])
            self.assertEqual(b"hello", second["body"])
            self.assertTrue(first["line"].startswith("POST http://%s:8000/echo " % ORIGIN))
        finally:
            upstream.close()


class ScriptedOrigin:
    """Answers each connection's first request header with the next scripted bytes, then
    closes."""

    def __init__(self, address, answers):
        self.answers = list(answers)
        self.listener = socket.create_server(address)
        threading.Thread(target=self.serve, daemon=True).start()

    def close(self):
        self.listener.close()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                for piece in self.answers.pop(0):
                    conn.sendall(piece)
                    time.sleep(0.1)


class FakeNtlmProxy:
    """An upstream proxy that wants NTLM: a 407 with a challenge (and a body that must be read
    and dropped) for the negotiate message, then "ok <body>" for the authenticate message."""

    CHALLENGE = b"NTLMSSP\0" + struct.pack("<IHHIIQ", 2, 0, 0, 48, 0x8201,
                                           0x0123456789ABCDEF) + b"\0" * 16

    def __init__(self, address):
        self.requests = []
        self.listener = socket.create_server(address)
        threading.Thread(target=self.serve, daemon=True).start()

    def close(self):
        self.listener.close()

    def serve(self):
        number = 0
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            number += 1
            threading.Thread(target=self.handle, args=(conn, number), daemon=True).start()

    def handle(self, conn, number):
        stream = conn.makefile("rb")
        with conn:
            while True:
                line = stream.readline()
                if not line:
                    return
                headers = {}
                while True:
                    h = stream.readline()
                    if h in (b"\r\n", b"\n", b""):
                        break
                    name, _, value = h.decode().partition(":")
                    headers[name.strip().lower()] = value.strip()
                body = stream.read(int(headers.get("content-length", "0")))
                token = base64.b64decode(headers.get("proxy-authorization", "NTLM ")[5:])
                kind = token[8] if len(token) > 8 else 0
                record = {"connection": number, "line": line.decode(), "headers": headers,
                          "body": body, "type": kind}
                if kind == 3:
                    length, _, offset = struct.unpack_from("<HHI", token, 36)
                    record["user"] = token[offset:offset + length].decode("utf-16-le")
                self.requests.append(record)
                if kind == 1:
                    page = b"denied by the upstream"
                    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: NTLM %s\r\nContent-Length: %d\r\n\r\n%s"
                                 % (base64.b64encode(self.CHALLENGE), len(page), page))
                else:
                    answer = b"ok " + body
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                                 b"Connection: close\r\n\r\n%s" % (len(answer), answer))
                    return


if __name__ == "__main__":
    unittest.main(verbosity=2)
