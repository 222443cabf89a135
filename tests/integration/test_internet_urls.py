"""ftp:// and gopher:// URLs sent to the HTTP port without an upstream proxy: the proxy fetches
them itself. curl fetches files from pyftpdlib byte-exact and a directory
listing; a raw client fetches gopher selectors from a small gopher server (curl sends gopher
URLs to a proxy only through a tunnel); an mms:// URL, a missing
file, an unreachable server and a loopback target get their answers."""
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from ftp_peers import PASSWORD, USER, PyFtpServer
from gopher_server import GopherServer
from http_proxy_fixture import PROXY_PORT, access_log, curl, engine
from tarvixo import recv_all, wait_for

FTP_HOST = "10.200.0.3"
GOPHER_HOST = "10.200.0.4"
# The three blocks of 4096, 4096 and 1808 bytes, and a file larger than any buffer.
FILES = {"ten-thousand.bin": os.urandom(10000),
         "big.bin": os.urandom(3 * 1024 * 1024 + 17),
         "empty.txt": b"",
         "sub dir/inner.txt": b"inside the sub directory\n"}
MENU = (b"0About this server\t/about\tserver4.test\t70\r\n"
        b"1Files\t/files\tserver4.test\t70\r\n.\r\n")
URLS_ON = {"System": {"StartFTPWeb": 1, "StartGopher": 1}}
ABOUT = "gopher text with\ttabs and bytes \xe9\r\n".encode("latin-1")


def raw_get(url):
    """A browser's request for url, read until the proxy closes."""
    with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=30) as s:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\nUser-Agent: raw\r\n\r\n" % url.encode())
        answer = recv_all(s)
    head, _, body = answer.partition(b"\r\n\r\n")
    headers = head.decode("latin-1") + "\r\n" if answer else ""
    status = int(headers.split()[1]) if headers else 0
    return status, headers, body, subprocess.CompletedProcess([], 0, b"", b"")


class InternetUrlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ftp-root-")
        for name, data in FILES.items():
            path = os.path.join(cls.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        cls.ftp = PyFtpServer(FTP_HOST, 21, cls.root)
        cls.gopher = GopherServer(GOPHER_HOST, 70, {"": MENU, "/about": ABOUT})

    @classmethod
    def tearDownClass(cls):
        cls.ftp.close()
        cls.gopher.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def fetch(self, url, *args):
        """(status code, headers text, body, how it ended) of a fetch through the proxy: curl
        for ftp, a raw request for the other schemes (curl would ask the proxy for a tunnel)."""
        if not url.startswith("ftp://"):
            return raw_get(url)
        folder = tempfile.mkdtemp(prefix="curl-")
        try:
            head, body = os.path.join(folder, "head"), os.path.join(folder, "body")
            result = curl("-D", head, "-o", body, *args, url)
            read = lambda p: open(p, "rb").read() if os.path.exists(p) else b""
            headers = read(head).decode("latin-1")
            status = int(headers.split()[1]) if headers else 0
            return status, headers, read(body), result
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_ftp_files_byte_exact_with_log_and_length(self):
        cases = [("ftp://%s/ten-thousand.bin" % FTP_HOST, FILES["ten-thousand.bin"]),
                 ("ftp://%s:%s@%s/big.bin" % (USER, PASSWORD, FTP_HOST), FILES["big.bin"]),
                 ("ftp://%s/empty.txt" % FTP_HOST, b""),
                 ("ftp://%s/sub%%20dir/inner.txt" % FTP_HOST, FILES["sub dir/inner.txt"])]
        with engine(ini=URLS_ON) as e:
            e.wait_services([PROXY_PORT])
            for url, data in cases:
                with self.subTest(url=url):
                    status, headers, body, result = self.fetch(url)
                    self.assertEqual(200, status, result.stderr)
                    self.assertEqual(data, body)
                    self.assertIn("Content-Length: %d\r\n" % len(data), headers)
            line = lambda: [l for l in access_log(e.home).splitlines()
                            if "ten-thousand.bin" in l]
            self.assertTrue(wait_for(line), access_log(e.home))
            self.assertIn('"WEBFTP"', line()[0])
            self.assertIn(" 10000 ", line()[0])
            # The password of a URL stays out of the log.
            hidden = "ftp://%s:***@%s/big.bin" % (USER, FTP_HOST)
            self.assertTrue(wait_for(lambda: hidden in access_log(e.home)), access_log(e.home))
            self.assertNotIn(PASSWORD, access_log(e.home))

    def test_ftp_directory_listing_links_entries(self):
        with engine(ini=URLS_ON) as e:
            e.wait_services([PROXY_PORT])
            status, headers, body, result = self.fetch("ftp://%s/" % FTP_HOST)
            self.assertEqual(200, status, result.stderr)
            self.assertIn("Content-Type: text/html", headers)
            page = body.decode()
            self.assertIn('<a href="ten-thousand.bin">ten-thousand.bin</a>', page)
            self.assertIn('<a href="sub%20dir/">sub dir/</a>', page)
            # The link of the sub directory leads to its own listing.
            status, _, body, _ = self.fetch("ftp://%s/sub%%20dir/" % FTP_HOST)
            self.assertEqual(200, status)
            self.assertIn('<a href="inner.txt">inner.txt</a>', body.decode())

    def test_gopher_selectors(self):
        with engine(ini=URLS_ON) as e:
            e.wait_services([PROXY_PORT])
            for url, data, kind in [("gopher://%s/" % GOPHER_HOST, MENU, "text/plain"),
                                    ("gopher://%s/0/about" % GOPHER_HOST, ABOUT, "text/plain")]:
                with self.subTest(url=url):
                    status, headers, body, result = self.fetch(url)
                    self.assertEqual(200, status, result.stderr)
                    self.assertEqual(data, body)
                    self.assertIn("Content-Type: %s" % kind, headers)
            self.assertIn("/about", self.gopher.selectors)
            self.assertTrue(wait_for(lambda: "gopher://%s/0/about" % GOPHER_HOST
                                     in access_log(e.home)), access_log(e.home))

    def test_failures_answer_instead_of_closing(self):
        # A failure is a status a client can show; only a loopback target is closed silently.
        cases = [("ftp://%s/missing.bin" % FTP_HOST, 502),
                 ("ftp://%s:%s@%s/ten-thousand.bin" % (USER, "wrong", FTP_HOST), 502),
                 ("ftp://10.200.0.8/nothing-listens", 502),
                 ("ftp://unknown-host.test/file", 502),
                 ("mms://%s/stream" % FTP_HOST, 502),
                 ("ftp://127.0.0.1/ten-thousand.bin", 0),
                 ("gopher://127.0.0.1:70/", 0)]
        with engine(ini=URLS_ON) as e:
            e.wait_services([PROXY_PORT])
            for url, expected in cases:
                with self.subTest(url=url):
                    status, headers, body, result = self.fetch(url)
                    self.assertEqual(expected, status, headers + result.stderr.decode())
            self.assertNotIn("missing.bin", access_log(e.home))


if __name__ == "__main__":
    unittest.main(verbosity=2)
