"""What a client of the HTTP port gets, and what its account pays, with real clients: curl and
raw sockets against small Python origins.

- Downloads that their client gives up while the account's bandwidth limit holds them back (two
  at once, through the plain relay and through the web cache's fetch) end their connections to
  the origin within two seconds, and the account pays for what the clients received.
- URLs with user information reach the host and port after the '@' (http and ftp), and the
  password never reaches the access log.
- A stored answer chosen by a request header (Vary) serves only requests with the same value.
- A content filter's refusal before the answer's header went is the whole answer (403, its own
  length); after it, the answer is cut short, never continued by a page.
- An origin's header with a CR alone in it is answered with 502.
ss shows the proxy's connections to the origin."""
import base64
import gzip
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from accounts_file import AUTH_IP, PERMIT_ONLY, write_accounts
from ftp_peers import PyFtpServer
from relay_peers import EndlessHttp, TcpServe, read_http_header
from tarvixo import (CLEAN_ENV, TarvixoEngine, access_log, established_to, received_today,
                     recv_all, wait_for)

PROXY = "10.200.0.9"
PROXY_PORT = 18080
ORIGIN = "10.200.0.1"
ENDLESS_PORT = 8100
LIMITED = "10.200.1.2"      # the account with the bandwidth limit
FILTERED = "10.200.1.3"     # the account with the content filter
PLAIN = "10.200.1.4"        # an account with neither
LIMIT = 51200               # bytes per second the limited account may receive
BODY = 200 * 1024 * 1024    # far more than a client waits for
# Bytes that may be charged beyond what the clients counted: the blocks in flight when each gave
# up, and the headers. The fault this guards against charged on for minutes.
SLACK = 2 * 128 * 1024
PAGE = b"<html><head><title>Cards</title></head><body>poker night</body></html>\n"
# The word far into the page, a few times: the filter judges each block by itself.
FAR_WORD = b"<html><body>" + b"x" * 300000 + b" poker " * 3 + b"y" * 20000 + b" poker </body>\n"


def outgoing_connections(port):
    """The proxy's established connections towards the origin's port."""
    return established_to(ORIGIN, port)


def request_header(request, name):
    for line in request.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def raw_exchange(request, source=PLAIN):
    """Sends request to the proxy from source and reads until it closes: (header, body)."""
    with socket.create_connection((PROXY, PROXY_PORT), timeout=20,
                                  source_address=(source, 0)) as s:
        s.sendall(request)
        data = recv_all(s)
    header, _, body = data.partition(b"\r\n\r\n")
    return header.decode("latin-1"), body


# One FTP server for the module: the servers of pyftpdlib share one loop, which a close ends.
FTP_DATA = os.urandom(70000)
FTP_ROOT = tempfile.mkdtemp(prefix="ftp-root-")
FTP_SERVER = None


def setUpModule():
    global FTP_SERVER
    with open(os.path.join(FTP_ROOT, "f.bin"), "wb") as f:
        f.write(FTP_DATA)
    FTP_SERVER = PyFtpServer(ORIGIN, 2121, FTP_ROOT)


def tearDownModule():
    FTP_SERVER.close()
    shutil.rmtree(FTP_ROOT, ignore_errors=True)


class Origin(TcpServe):
    """Answers by path: the pages of the tests below, and the requests it got."""

    def __init__(self, port):
        self.requests = []
        super().__init__(ORIGIN, port, self.answer)

    def answer(self, conn, _):
        request = read_http_header(conn)
        self.requests.append(request)
        path = request.split(b" ")[1] if b" " in request else b""
        if path == b"/small.txt":
            body, extra = b"small body\n", b""
        elif path.startswith(b"/vary"):
            star = path.endswith(b"star")
            body = b"plain text " * 50
            extra = b"Vary: *\r\n" if star else b"Vary: Accept-Encoding\r\n"
            if b"gzip" in (request_header(request, b"Accept-Encoding") or b""):
                body = gzip.compress(body)
                extra += b"Content-Encoding: gzip\r\n"
        elif path == b"/page.html":
            body, extra = PAGE, b"Content-Type: text/html\r\n"
        elif path == b"/far.html":
            body, extra = FAR_WORD, b"Content-Type: text/html\r\n"
        elif path == b"/bare-cr":
            conn.sendall(b"HTTP/1.1 200 OK\r\nX-Note: one\rSet-Cookie: planted=1\r\n"
                         b"Content-Length: 2\r\n\r\nhi")
            return
        else:
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        head = b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n%s\r\n" % (len(body), extra)
        if body is FAR_WORD:
            conn.sendall(head + body[:100000])   # the header and the first block go first
            time.sleep(0.5)
            conn.sendall(body[100000:])
        else:
            conn.sendall(head + body)

    def hits(self, path):
        return sum(1 for r in self.requests if r.split(b" ")[1:2] == [path])


class HttpAnswersTest(unittest.TestCase):
    CACHE = 0

    @classmethod
    def setUpClass(cls):
        cls.endless = EndlessHttp(ORIGIN, ENDLESS_PORT, BODY)
        cls.origin = Origin(0)
        cls.engine = TarvixoEngine(ini={
            "System": {"StartHttp": 1, "StartFTPWeb": 1, "DisableExternalUser": 0,
                       "SocketIdleTimeout": 60, "WebCacheEx": cls.CACHE, "WebCached": cls.CACHE},
            "Log": {"SaveLogs": 1, "MaxSaveDays": 7, "PicInfo": 1},
            "Port": {"HTTP": PROXY_PORT}})
        account = {"EnableIPAddress": 1, "ServiceMask": 4294967295}
        write_accounts(cls.engine.home, auth_model=PERMIT_ONLY, auth_type=AUTH_IP,
                       users=[dict(account, UserName="limited", IPAddressLow=LIMITED,
                                   IPAddressHigh=LIMITED, BandWidth=LIMIT),
                              dict(account, UserName="kids", IPAddressLow=FILTERED,
                                   IPAddressHigh=FILTERED, WebFilter=0),
                              dict(account, UserName="plain", IPAddressLow=PLAIN,
                                   IPAddressHigh=PLAIN)],
                       filters=[{"Name": "words", "EnableContentFilter": 1,
                                 "EnableSiteFilter": 0, "ContentFilter": "poker"}])
        cls.engine.__enter__()
        cls.engine.wait_services([PROXY_PORT])

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)
        cls.endless.close()
        cls.origin.close()

    def curl(self, source, *args):
        return subprocess.run(["curl", "-sS", "--max-time", "30", "--interface", source,
                               "-x", "http://%s:%d" % (PROXY, PROXY_PORT)] + list(args),
                              capture_output=True, timeout=60, env=CLEAN_ENV)

    def received_so_far(self, user):
        return received_today(self.engine, user)

    def log_lines(self, text):
        return [line for line in access_log(self.engine) if text in line]

    def aborted_downloads(self, source, count, *curl_args):
        """count downloads from source that give up after 3 s: the bytes each received."""
        delivered = [0] * count

        def download(i):
            result = subprocess.run(
                ["curl", "-sS", "--max-time", "3", "--interface", source, "-o", os.devnull,
                 "-w", "%{size_download}", "-x", "http://%s:%d" % (PROXY, PROXY_PORT)] +
                list(curl_args) + ["http://%s:%d/big%d" % (ORIGIN, ENDLESS_PORT, i)],
                capture_output=True, text=True, timeout=30, env=CLEAN_ENV)
            self.assertEqual(28, result.returncode, result.stderr)  # timed out
            delivered[i] = int(result.stdout)

        downloads = [threading.Thread(target=download, args=(i,)) for i in range(count)]
        for thread in downloads:
            thread.start()
        for thread in downloads:
            thread.join()
        return delivered

    def test_aborted_limited_downloads_end_the_origin_side_and_pay_what_was_delivered(self):
        self.assertTrue(wait_for(lambda: not outgoing_connections(ENDLESS_PORT)),
                        outgoing_connections(ENDLESS_PORT))
        before = self.received_so_far("limited")
        delivered = self.aborted_downloads(LIMITED, 2)
        self.assertTrue(wait_for(lambda: not outgoing_connections(ENDLESS_PORT), timeout=2.0),
                        outgoing_connections(ENDLESS_PORT))

        total = sum(delivered)
        self.assertGreater(total, LIMIT, "the transfers got going")
        # Each download's first block goes out before its charge waits, and one more may go just
        # before curl gives up: the limit's 3 s plus two blocks each, far below an unlimited run.
        self.assertLess(total, 3 * LIMIT + 4 * 65536, "the limit held them back")
        # The count settles once the relays have ended; it never grows afterwards.
        charged = self.received_so_far("limited") - before
        time.sleep(1.0)
        self.assertEqual(charged, self.received_so_far("limited") - before)
        self.assertGreaterEqual(charged, total)
        self.assertLess(charged - total, SLACK, (charged, delivered))

    def test_an_aborted_download_of_a_slow_client_ends_the_origin_side(self):
        """Without a limit the relay waits for the client to take its blocks."""
        self.assertTrue(wait_for(lambda: not outgoing_connections(ENDLESS_PORT)),
                        outgoing_connections(ENDLESS_PORT))
        delivered = self.aborted_downloads(PLAIN, 1, "--limit-rate", "100K")
        self.assertGreater(delivered[0], 0)
        self.assertTrue(wait_for(lambda: not outgoing_connections(ENDLESS_PORT), timeout=2.0),
                        outgoing_connections(ENDLESS_PORT))

    def test_urls_with_user_information(self):
        cases = [  # (meaning, URL, expected body, password)
            ("http URL with a port after the credentials",
             "http://u:p4ss@%s:%d/small.txt" % (ORIGIN, self.origin.port), b"small body\n",
             "p4ss"),
            ("ftp URL with a port after the credentials",
             "ftp://alice:secret@%s:2121/f.bin" % ORIGIN, FTP_DATA, "secret"),
        ]
        for meaning, url, expected, password in cases:
            with self.subTest(meaning):
                header, body = raw_exchange(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % url.encode())
                self.assertTrue(header.startswith("HTTP/1.") and " 200 " in header.split("\r\n")[0],
                                header)
                self.assertEqual(expected, body)
                path = url.rsplit("/", 1)[1]
                self.assertTrue(wait_for(lambda: self.log_lines("/" + path)), meaning)
                log = "\n".join(access_log(self.engine))
                self.assertNotIn(password, log)
        # The credentials of an http URL reach the origin as its login.
        request = self.origin.requests[-1] if self.origin.requests else b""
        self.assertEqual(b"Basic " + base64.b64encode(b"u:p4ss"),
                         request_header(request, b"Authorization"), request)

    def test_a_bare_cr_in_the_origin_header_gets_502(self):
        header, body = raw_exchange(b"GET http://%s:%d/bare-cr HTTP/1.1\r\nHost: x\r\n\r\n"
                                    % (ORIGIN.encode(), self.origin.port))
        self.assertTrue(header.startswith("HTTP/1.1 502 "), header)
        self.assertNotIn("planted", header + body.decode("latin-1"))

    def test_content_filter_refusals(self):
        # Refused in the answer's first block: the refusal is the whole answer.
        url = "http://%s:%d/page.html" % (ORIGIN, self.origin.port)
        header, body = raw_exchange(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % url.encode(),
                                    source=FILTERED)
        self.assertTrue(header.startswith("HTTP/1.0 403 "), header)
        lengths = [line for line in header.split("\r\n") if line.lower().startswith("content-length:")]
        self.assertEqual(["Content-Length: %d" % len(body)], lengths, header)
        self.assertNotIn(b"poker night", body)
        self.assertTrue(wait_for(lambda: any('" 403 ' in line
                                             for line in self.log_lines("/page.html"))))
        # Refused after the header went: the answer is cut short, with no page inside it.
        url = "http://%s:%d/far.html" % (ORIGIN, self.origin.port)
        result = self.curl(FILTERED, "-o", "-", url)
        self.assertNotEqual(0, result.returncode, "the client sees the answer cut short")
        self.assertNotIn(b"poker", result.stdout)
        self.assertNotIn(b"403", result.stdout)
        self.assertLess(len(result.stdout), len(FAR_WORD))
        # The same pages reach an account without the filter whole.
        self.assertEqual(PAGE, self.curl(PLAIN, url.replace("far", "page")).stdout)
        self.assertEqual(FAR_WORD, self.curl(PLAIN, url).stdout)


class HttpAnswersThroughCacheTest(HttpAnswersTest):
    """The same with the web cache on: GET answers come through its fetch (or its store)."""
    CACHE = 1

    def test_a_variant_serves_only_requests_with_its_values(self):
        url = "http://%s:%d/vary" % (ORIGIN, self.origin.port)
        plain_body = b"plain text " * 50
        steps = [  # (meaning, Accept-Encoding sent, origin hits after it)
            ("a gzip client's answer is fetched and stored", "gzip", 1),
            ("a plain client never gets the stored gzip variant", None, 2),
            ("the next gzip client is answered from the store", "gzip", 2),
        ]
        for step, (meaning, encoding, hits) in enumerate(steps, 1):
            args = ["-H", "Accept-Encoding: %s" % encoding] if encoding else []
            result = self.curl(PLAIN, *args, url)
            self.assertEqual(0, result.returncode, result.stderr)
            if encoding:
                self.assertEqual(plain_body, gzip.decompress(result.stdout), meaning)
            else:
                self.assertEqual(plain_body, result.stdout, meaning)
            self.assertEqual(hits, self.origin.hits(b"/vary"), meaning)
            # Each answer's log line follows its store.
            self.assertTrue(wait_for(lambda: len(self.log_lines("/vary HTTP")) >= step), meaning)
        from_store = [line for line in self.log_lines("/vary HTTP") if "HTTPCache" in line]
        self.assertEqual(1, len(from_store), access_log(self.engine))
        # An answer chosen by more than the request's headers is never stored.
        for _ in range(2):
            self.curl(PLAIN, url + "star")
        self.assertEqual(2, self.origin.hits(b"/varystar"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
