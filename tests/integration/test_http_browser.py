"""A real browser through the proxy: headless Chromium loads a page with a style sheet, a script
and images over plain HTTP, and the same page over HTTPS through CONNECT tunnels. The page's
script reports what loaded into the page, and the origins' and the proxy's logs show that every
request went through Tarvixo."""
import os
import shutil
import subprocess
import tempfile
import unittest

from http_proxy_fixture import ORIGIN, PROXY_PORT, TLS_ORIGIN, access_log, engine
from origin_server import SITE, OriginServer, TlsOriginServer
from tarvixo import CLEAN_ENV, wait_for

CHROMIUM = shutil.which("chromium")
PAGE = "/site/index.html"
# What the page's script writes once the style sheet applied and both images decoded.
# Tarvixo names the client to the origin, which tells requests through it from others, and
# logs images, style sheets and scripts too.
LOG_EVERYTHING = {"Networks": {"HTTPXFORWARD": 1},
                  "Log": {"PicInfo": 1}}
LOADED = "script ran; heading rgb(1, 2, 3); red=3x2 blue=5x4"


def browse(url, folder, extra=()):
    """The page's DOM after loading, as headless Chromium dumps it."""
    profile = tempfile.mkdtemp(prefix="chromium-profile-", dir=folder)
    args = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--disable-extensions", "--disable-default-apps",
            "--user-data-dir=" + profile, "--proxy-server=http://127.0.0.1:%d" % PROXY_PORT,
            # Lets the load event's script run before the dump.
            "--virtual-time-budget=10000", "--dump-dom"] + list(extra) + [url]
    result = subprocess.run(args, capture_output=True, timeout=120, env=CLEAN_ENV)
    return result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


@unittest.skipUnless(CHROMIUM, "chromium is not installed")
class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = OriginServer((ORIGIN, 8000))
        cls.tls_origin = TlsOriginServer((TLS_ORIGIN, 8443))
        cls.folder = tempfile.mkdtemp(prefix="browser-test-")

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()
        cls.tls_origin.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def assertEveryResourceFetched(self, origin):
        paths = [path for _, path, _, _ in origin.requests]
        for path in SITE:
            self.assertIn(path, paths)

    def test_page_with_resources_over_http(self):
        with engine(ini=LOG_EVERYTHING) as e:
            e.wait_services([PROXY_PORT])
            dom, errors = browse("http://%s:8000%s" % (ORIGIN, PAGE), self.folder)
            self.assertIn("<title>Proxy Test Site</title>", dom, errors[-3000:])
            self.assertIn(LOADED, dom)
            self.assertEveryResourceFetched(self.origin)
            # Tarvixo adds X-Forwarded-For: no request reached the origin around the proxy.
            for _, path, headers, _ in self.origin.requests:
                self.assertIn("X-Forwarded-For", headers, path)
            for path in SITE:
                url = "http://%s:8000%s" % (ORIGIN, path)
                self.assertTrue(wait_for(lambda: url in access_log(e.home)), access_log(e.home))

    def test_page_with_resources_over_https_through_connect(self):
        with engine() as e:
            e.wait_services([PROXY_PORT])
            dom, errors = browse("https://%s:8443%s" % (TLS_ORIGIN, PAGE), self.folder,
                                 ["--ignore-certificate-errors"])
            self.assertIn(LOADED, dom, errors[-3000:])
            self.assertEveryResourceFetched(self.tls_origin)
            # The origin sees the proxy's tunnel, so none of Tarvixo's headers.
            for _, path, headers, _ in self.tls_origin.requests:
                self.assertNotIn("X-Forwarded-For", headers, path)
            self.assertTrue(wait_for(lambda: "%s:8443" % TLS_ORIGIN in access_log(e.home)),
                            access_log(e.home))
            # Each TLS connection the origin accepted came through one of Tarvixo's tunnels
            # (each line is written when its tunnel has ended).
            def tunnels():
                return [line for line in access_log(e.home).splitlines()
                        if "%s:8443" % TLS_ORIGIN in line and '"HTTPS"' in line]
            wait_for(lambda: len(tunnels()) >= self.tls_origin.accepts)
            self.assertEqual(self.tls_origin.accepts, len(tunnels()), access_log(e.home))


if __name__ == "__main__":
    unittest.main(verbosity=2)
