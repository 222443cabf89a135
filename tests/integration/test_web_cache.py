"""The web cache with real clients: curl and headless Chromium through the proxy with the cache
on, against a Python origin that counts the requests it gets. A page loaded again comes from
Tarvixo's store (the origin is not asked, the bytes are the same, the log says "HTTPCache");
requests and answers that belong to one person always reach the origin; an entry older than
[Cache] CacheTimeout goes to the ordinary relay; many clients fetching one large page at once
all get it whole, and so does the store."""
import concurrent.futures
import glob
import gzip
import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from accinfo import scramble
from http_proxy_fixture import ORIGIN, PROXY, PROXY_PORT, access_log, curl, engine
from origin_server import CACHE_BIG, CACHE_PAGE, OriginServer
from tarvixo import CLEAN_ENV, wait_for
from tinyproxy_upstream import start_tinyproxy

CACHE_ON = {"System": {"WebCacheEx": 1, "WebCached": 1},
            "Log": {"PicInfo": 1}}
BASE = "http://%s:8000/cache/" % ORIGIN
CHROMIUM = shutil.which("chromium")
CLIENT = "10.200.1.2"
UPSTREAM = "10.200.0.5"
CTRL_GET_TRAFFIC_RECEIVED_KB = 32871


def fetch(url, *args):
    """(status, header text, body) of one GET through the proxy."""
    folder = tempfile.mkdtemp(prefix="cache-fetch-")
    try:
        head, body = os.path.join(folder, "head"), os.path.join(folder, "body")
        result = curl("-D", head, "-o", body, "-w", "%{http_code}", *args, url)
        with open(head, "rb") as f:
            header = f.read().decode("latin-1")
        data = b""
        if os.path.exists(body):   # curl makes no file for an empty body
            with open(body, "rb") as f:
                data = f.read()
        return int(result.stdout or b"0"), header, data
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class AnswerReader:
    """Answers framed by their Content-Length, one after the other from one connection."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""

    def more(self):
        piece = self.sock.recv(65536)
        self.data += piece
        return bool(piece)

    def next(self):
        """(header text, body); (None, b"") when the proxy closed before an answer."""
        while b"\r\n\r\n" not in self.data:
            if not self.more():
                return None, b""
        head, self.data = self.data.split(b"\r\n\r\n", 1)
        header = head.decode("latin-1") + "\r\n\r\n"
        length = [int(line.split(":", 1)[1]) for line in header.split("\r\n")
                  if line.lower().startswith("content-length:")]
        if not length:
            raise AssertionError("answer without Content-Length: %r" % header)
        while len(self.data) < length[0] and self.more():
            pass
        body, self.data = self.data[:length[0]], self.data[length[0]:]
        return header, body


def closed_by_proxy(sock):
    """Whether the proxy ends the connection (rather than waiting for a next request)."""
    sock.settimeout(5)
    try:
        return sock.recv(1) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


def read_until_closed(sock):
    """(what came, whether the proxy closed the connection within 10 seconds)."""
    sock.settimeout(10)
    data = b""
    try:
        while True:
            piece = sock.recv(65536)
            if not piece:
                return data, True
            data += piece
    except socket.timeout:
        return data, False


def connection_word(header):
    words = [line.split(":", 1)[1].strip().lower() for line in header.split("\r\n")
             if line.lower().startswith("connection:")]
    return words[0] if len(words) == 1 else words


class WebCacheTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = OriginServer((ORIGIN, 8000))

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()

    def wait_stored(self, e, url):
        """Waits for url's entry: a client may have the whole fetched page a moment before the
        store has put it in place."""
        path = os.path.join(e.home, "Cache", hashlib.sha256(url.encode()).hexdigest())
        self.assertTrue(wait_for(lambda: os.path.exists(path)), url)

    def hits(self, url):
        path = url[len("http://%s:8000" % ORIGIN):]
        return sum(1 for _, p, _, _ in self.origin.requests if p == path)

    def log_lines(self, e, url, kind):
        return [line for line in access_log(e.home).splitlines()
                if url in line and '"%s"' % kind in line]

    def test_second_load_comes_from_the_store(self):
        with engine(ini=CACHE_ON) as e:
            e.wait_services([PROXY_PORT])
            for name in ("page.html?a", "image.png?a", "page.gz?a"):
                url = BASE + name
                status, header, first = fetch(url)
                self.assertEqual(status, 200, name)
                self.wait_stored(e, url)
                status, again_header, again = fetch(url)
                self.assertEqual(status, 200, name)
                self.assertEqual(again, first, name)
                self.assertEqual(self.hits(url), 1, name)
                self.assertIn("Content-Type", again_header, name)
                # A fetched answer ends the connection; one from the store keeps it for the
                # client's next request. Each says so once.
                self.assertEqual(connection_word(header), "close", name)
                self.assertEqual(connection_word(again_header), "keep-alive", name)
                self.assertTrue(wait_for(lambda: len(self.log_lines(e, url, "HTTPCache")) == 1),
                                access_log(e.home))
                self.assertEqual(len(self.log_lines(e, url, "HTTP")), 1, access_log(e.home))
            # The gzip page is kept as the origin sent it.
            _, header, body = fetch(BASE + "page.gz?a")
            self.assertIn("Content-Encoding: gzip", header)
            self.assertEqual(gzip.decompress(body), CACHE_PAGE)
            self.assertEqual(e.stop(), 0)
            self.assertEqual(len(glob.glob(os.path.join(e.home, "Cache", "*"))), 3)

    def test_what_belongs_to_one_person_or_asks_for_no_cache_reaches_the_origin(self):
        cases = [
            ("request says no-cache", "plain?p", ["-H", "Pragma: no-cache"]),
            ("request carries a cookie", "plain?c", ["-H", "Cookie: id=7"]),
            ("request carries a login", "plain?l", ["-u", "ann:secret"]),
            ("answer sets a cookie", "cookie", []),
            ("answer is private", "private", []),
            ("stored answer says no-cache", "pragma", []),
        ]
        with engine(ini=CACHE_ON) as e:
            e.wait_services([PROXY_PORT])
            for meaning, name, args in cases:
                url = BASE + name
                first = fetch(url, *args)
                second = fetch(url, *args)
                self.assertEqual(first[0], 200, meaning)
                self.assertEqual(second[2], first[2], meaning)
                self.assertEqual(self.hits(url), 2, meaning)
            # Without the personal lines the same plain page is stored and served.
            fetch(BASE + "plain?c")
            self.assertEqual(self.hits(BASE + "plain?c"), 3)
            self.wait_stored(e, BASE + "plain?c")
            fetch(BASE + "plain?c")
            self.assertEqual(self.hits(BASE + "plain?c"), 3)

    def test_fetched_answers_as_the_client_sees_them(self):
        with engine(ini=CACHE_ON) as e:
            e.wait_services([PROXY_PORT])
            # A chunked answer reaches the client without its coding; the close ends it.
            status, header, body = fetch(BASE + "chunked")
            self.assertEqual((status, body), (200, b"first piece,second piece"))
            self.assertNotIn("transfer-encoding", header.lower())
            status, header, again = fetch(BASE + "chunked")
            self.assertEqual((again, self.hits(BASE + "chunked")), (body, 1))
            self.assertNotIn("transfer-encoding", header.lower())
            # A 304 gets its header alone and one log line of 0 bytes; it is not stored.
            for _ in range(2):
                status, header, body = fetch(BASE + "unmodified")
                self.assertEqual((status, body), (304, b""))
            self.assertEqual(self.hits(BASE + "unmodified"), 2)
            self.assertTrue(wait_for(
                lambda: len(self.log_lines(e, BASE + "unmodified", "HTTP")) == 2))
            for line in self.log_lines(e, BASE + "unmodified", "HTTP"):
                self.assertIn(' 200 0 "HTTP"', line)

    def test_entry_older_than_the_timeout_goes_to_the_ordinary_relay(self):
        with engine(ini=dict(CACHE_ON, Cache={"CacheTimeout": 60})) as e:
            e.wait_services([PROXY_PORT])
            url = BASE + "page.html?age"
            fetch(url)
            self.wait_stored(e, url)
            entry = glob.glob(os.path.join(e.home, "Cache", "*"))[0]

            def store_age(seconds):
                with open(entry, "rb") as f:
                    lines = f.read().split(b"\n", 2)
                lines[1] = str(int(time.time()) - seconds).encode()
                with open(entry, "wb") as f:
                    f.write(b"\n".join(lines))

            store_age(59 * 60 + 30)
            fetch(url)
            self.assertEqual(self.hits(url), 1)
            store_age(60 * 60 + 5)
            status, _, body = fetch(url)
            self.assertEqual((status, body), (200, CACHE_PAGE))
            self.assertEqual(self.hits(url), 2)
            # The stale entry is neither refreshed nor removed.
            fetch(url)
            self.assertEqual(self.hits(url), 3)

    def test_stored_answers_keep_a_keep_alive_connection(self):
        """Answers from the store follow one another on one client connection, each framed by
        its length; a client that asked for the end of its connection gets it."""
        cases = [
            # meaning, version, extra request lines, connection kept
            ("HTTP/1.1", "HTTP/1.1", "", True),
            ("HTTP/1.1 asking for close", "HTTP/1.1", "Connection: close\r\n", False),
            ("HTTP/1.1 naming close among others", "HTTP/1.1", "Connection: TE, Close\r\n",
             False),
            ("HTTP/1.0", "HTTP/1.0", "", False),
            ("HTTP/1.0 asking for keep-alive", "HTTP/1.0", "Connection: Keep-Alive\r\n", True),
        ]
        with engine(ini=CACHE_ON) as e:
            e.wait_services([PROXY_PORT])
            stored = [BASE + "page.html?keep", BASE + "image.png?keep", BASE + "page.gz?keep"]
            bodies = [fetch(url)[2] for url in stored]
            for url in stored:
                self.wait_stored(e, url)
            for meaning, version, extra, kept in cases:
                with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                    answers = AnswerReader(s)
                    for url, body in zip(stored, bodies):
                        s.sendall(("GET %s %s\r\nHost: %s:8000\r\n%s\r\n"
                                   % (url, version, ORIGIN, extra)).encode())
                        header, answer = answers.next()
                        self.assertIsNotNone(header, meaning)
                        self.assertEqual(answer, body, meaning)
                        self.assertEqual(connection_word(header),
                                         "keep-alive" if kept else "close", meaning)
                        if not kept:
                            self.assertTrue(closed_by_proxy(s), meaning)
                            break
            for url in stored:
                self.assertEqual(self.hits(url), 1, url)
            # One log line per answer from the store: three on a kept connection, else one.
            answered = sum(3 if case[3] else 1 for case in cases)
            self.assertTrue(wait_for(lambda: sum(len(self.log_lines(e, url, "HTTPCache"))
                                                 for url in stored) == answered),
                            access_log(e.home))

    def test_requests_after_a_stored_answer_take_their_usual_road(self):
        """Two requests sent at once are both answered from the store, in order; a page the
        store lacks, asked next on the same connection, is fetched and ends it."""
        with engine(ini=CACHE_ON) as e:
            e.wait_services([PROXY_PORT])
            first, second = BASE + "page.html?pipe", BASE + "image.png?pipe"
            missing = BASE + "page.gz?pipe"
            bodies = [fetch(url)[2] for url in (first, second)]
            for url in (first, second):
                self.wait_stored(e, url)
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10) as s:
                s.sendall("".join("GET %s HTTP/1.1\r\nHost: %s:8000\r\n\r\n" % (url, ORIGIN)
                                  for url in (first, second)).encode())
                answers = AnswerReader(s)
                for body in bodies:
                    header, answer = answers.next()
                    self.assertEqual((answer, connection_word(header)), (body, "keep-alive"))
                s.sendall(("GET %s HTTP/1.1\r\nHost: %s:8000\r\n\r\n"
                           % (missing, ORIGIN)).encode())
                self.assertEqual(answers.data, b"")
                data, closed = read_until_closed(s)
            self.assertTrue(closed)
            header, body = data.split(b"\r\n\r\n", 1)
            self.assertEqual(connection_word(header.decode("latin-1")), "close")
            self.assertEqual(gzip.decompress(body), CACHE_PAGE)
            self.assertEqual([self.hits(url) for url in (first, second, missing)], [1, 1, 1])

    def test_filter_page_for_a_stored_answer_ends_the_connection(self):
        """The content filter still sees pages from the store; its page ends the connection,
        as the client cannot tell where the refused answer stopped."""
        lan = {"UserName": "lan", "EnableIPAddress": 1, "IPAddressLow": CLIENT,
               "IPAddressHigh": CLIENT, "WebFilter": 0}
        others = {"UserName": "others", "EnableIPAddress": 1, "IPAddressLow": "127.0.0.1",
                  "IPAddressHigh": "127.0.0.1"}
        words = {"Name": "words", "EnableContentFilter": 1, "EnableSiteFilter": 0,
                 "EnableURLFilter": 0, "SiteFilterModel": 0, "ContentFilter": "Cached",
                 "SiteFilter": "", "URLFilter": "", "DNSFilter": ""}
        with engine(ini=CACHE_ON, system={"AuthModel": 1, "AuthType": 0},
                    users=[lan, others], filters=[words]) as e:
            e.wait_services([PROXY_PORT])
            url = BASE + "page.html?filter"
            self.assertEqual(fetch(url)[2], CACHE_PAGE)   # stored for a client without filter
            self.wait_stored(e, url)
            with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=10,
                                          source_address=(CLIENT, 0)) as s:
                s.sendall(("GET %s HTTP/1.1\r\nHost: %s:8000\r\n\r\n"
                           % (url, ORIGIN)).encode())
                data, closed = read_until_closed(s)
            self.assertTrue(closed, data)
            self.assertNotIn(b"c" * 100, data)
            self.assertEqual(self.hits(url), 1)
            self.assertTrue(wait_for(lambda: len(self.log_lines(e, url, "HTTPCache")) == 1),
                            access_log(e.home))

    def test_cache_stays_off_without_the_gate(self):
        with engine(ini={"System": {"WebCached": 1}}) as e:
            e.wait_services([PROXY_PORT])
            url = BASE + "page.html?gate"
            fetch(url)
            fetch(url)
            self.assertEqual(self.hits(url), 2)
            self.assertEqual(self.log_lines(e, url, "HTTPCache"), [])

    def test_fifty_clients_fetch_one_large_page_at_once(self):
        """Fetched answers count against the client's account; answers from the store do not."""
        digest = hashlib.sha256(CACHE_BIG).hexdigest()
        url = BASE + "big"
        lan = {"UserName": "lan", "EnableIPAddress": 1, "IPAddressLow": CLIENT,
               "IPAddressHigh": CLIENT}
        with engine(ini=CACHE_ON, system={"AuthModel": 1, "AuthType": 0}, users=[lan]) as e:
            e.wait_services([PROXY_PORT])

            def received_kb():
                control = e.control()
                try:
                    control.send(("%u,%u,0,0\r\nlan\r\n.\r\n"
                                  % (0xFFFFFFFF, CTRL_GET_TRAFFIC_RECEIVED_KB)).encode())
                    return int(control.read_line())
                finally:
                    control.close()

            def one(_):
                result = subprocess.run(["curl", "-sS", "--max-time", "120", "--interface",
                                         CLIENT, "-x", PROXY, url],
                                        capture_output=True, timeout=180, env=CLEAN_ENV)
                return result.returncode, hashlib.sha256(result.stdout).hexdigest()

            with concurrent.futures.ThreadPoolExecutor(50) as pool:
                results = list(pool.map(one, range(50)))
            self.assertEqual(results, [(0, digest)] * 50)
            fetched = self.hits(url)
            metered = received_kb()
            # Each answer fetched from the origin was counted; the clients that came after the
            # first entry was whole got theirs from the store.
            self.assertLessEqual(abs(metered - fetched * len(CACHE_BIG) // 1024), 1,
                                 (metered, fetched))
            # The entry is whole: the next client gets it from the store, intact, unmetered.
            self.wait_stored(e, url)
            self.assertEqual(one(0), (0, digest))
            self.assertEqual(self.hits(url), fetched)
            self.assertEqual(received_kb(), metered)
            entries = glob.glob(os.path.join(e.home, "Cache", "*"))
            self.assertEqual(len(entries), 1, entries)

    def test_fetch_through_an_upstream_proxy_that_wants_a_login(self):
        folder = tempfile.mkdtemp(prefix="cache-upstream-")
        tiny = start_tinyproxy(folder, UPSTREAM)
        try:
            ini = dict(CACHE_ON, CascadingProxy={
                "ProxyAddr": UPSTREAM, "Port": 8888, "Protocol": "HTTP", "NeedAuth": 1,
                "UserName": "up", "Password": scramble("upsecret"), "AuthMethod": "Basic"})
            ini["System"] = dict(CACHE_ON["System"], CascadingProxy=1)
            with engine(ini=ini) as e:
                e.wait_services([PROXY_PORT])
                self.assertTrue(wait_for(lambda: tiny.poll() is None))
                url = BASE + "page.html?upstream"
                for _ in range(2):
                    status, _, body = fetch(url)
                    self.assertEqual((status, body), (200, CACHE_PAGE))
                    self.wait_stored(e, url)
                self.assertEqual(self.hits(url), 1)
                # The one request that reached the origin came through the upstream proxy.
                via = [h for _, p, h, _ in self.origin.requests if p.endswith("?upstream")]
                self.assertIn("tinyproxy", via[0].get("Via", ""), via)
        finally:
            tiny.terminate()
            tiny.wait()
            shutil.rmtree(folder, ignore_errors=True)

    @unittest.skipUnless(CHROMIUM, "chromium is not installed")
    def test_browser_loads_from_the_store(self):
        folder = tempfile.mkdtemp(prefix="cache-browser-")
        try:
            with engine(ini=CACHE_ON) as e:
                e.wait_services([PROXY_PORT])
                url = BASE + "page.html?browser"
                doms = []
                for _ in range(2):
                    # A fresh profile each time: the browser's own cache is empty.
                    profile = tempfile.mkdtemp(dir=folder)
                    result = subprocess.run(
                        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                         "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + profile,
                         "--proxy-server=http://127.0.0.1:%d" % PROXY_PORT, "--dump-dom", url],
                        capture_output=True, timeout=120, env=CLEAN_ENV)
                    doms.append(result.stdout.decode("utf-8", "replace"))
                    self.wait_stored(e, url)
                for dom in doms:
                    self.assertIn("<title>Cached Page</title>", dom)
                self.assertEqual(self.hits(url), 1)
                self.assertTrue(wait_for(lambda: len(self.log_lines(e, url, "HTTPCache")) == 1),
                                access_log(e.home))
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
