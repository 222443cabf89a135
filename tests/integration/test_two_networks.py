"""The engine on a host with two networks, tried as an administrator would with curl.

The host has a LAN side (192.168.50.1, a client host 192.168.50.2 behind it) and an Internet
side (203.0.113.5, with its default route through 203.0.113.1, a second host). Each client host
is a network namespace on a veth link. The check site of the external-user detection cannot be
reached: its name does not resolve (DNS is down) and its address gets no answer.
"""
import unittest

from accinfo import write_accounts
from origin_server import OriginServer
from tarvixo import CLEAN_ENV, TarvixoEngine, access_log, wait_for
from two_sides import TwoSides

LAN_HOST = "192.168.50.1"
LAN_CLIENT = "192.168.50.2"
WAN_HOST = "203.0.113.5"
WAN_GATEWAY = "203.0.113.1"
ORIGIN = "10.200.0.1"
URL = "http://%s:8000/small" % ORIGIN
CLOSED_PORT = 8999
HTTP_PORT = 18080
SOCKS_PORT = 11080
INI = {"System": {"StartHttp": 1, "StartSecure": 1, "StartSocks": 1, "AutoDetect": 1,
                  "DisableExternalUser": 1,
                  "WebSitesCheckInternet": "check.invalid;198.51.100.7"}}


class TwoNetworksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sides = TwoSides(LAN_HOST, LAN_CLIENT, WAN_HOST, WAN_GATEWAY).__enter__()
        cls.lan, cls.wan = cls.sides.lan, cls.sides.wan
        cls.origin = OriginServer((ORIGIN, 8000))
        cls.engine = TarvixoEngine(ini=INI)
        write_accounts(cls.engine.home, auth_model=0)  # everybody, but not from outside
        cls.engine.start()
        cls.engine.wait_services([HTTP_PORT, SOCKS_PORT])

    @classmethod
    def tearDownClass(cls):
        status = cls.engine.stop()
        stderr = cls.engine.stderr()
        cls.origin.close()
        cls.sides.__exit__(None, None, None)
        assert status == 0, "engine exit status %s\n%s" % (status, stderr)
        assert "Sanitizer" not in stderr, stderr

    def curl(self, host, *args):
        """curl run on a client host; returns (exit code, output, error text)."""
        result = host.run(["curl", "-sS", "--max-time", "30"] + list(args), env=CLEAN_ENV,
                          timeout=60)
        return (result.returncode, result.stdout.decode("utf-8", "replace"),
                result.stderr.decode("utf-8", "replace"))

    def assert_lan_served_and_internet_refused(self):
        code, out, err = self.curl(self.lan, "-x", "http://%s:%d" % (LAN_HOST, HTTP_PORT), URL)
        self.assertEqual((0, "small page\n"), (code, out), err)
        # Refused with a 403 page: curl -f fails for a plain request and for a tunnel.
        proxy = "http://%s:%d" % (WAN_HOST, HTTP_PORT)
        code, out, err = self.curl(self.wan, "-f", "-x", proxy, URL)
        self.assertEqual(22, code, out + err)
        self.assertIn("403", err)
        code, out, err = self.curl(self.wan, "-i", "-x", proxy, URL)
        self.assertTrue(out.startswith("HTTP/1.0 403 Forbidden\r\n"), out)
        self.assertIn("blocked the external users", out)
        code, out, err = self.curl(self.wan, "-f", "-p", "-x", proxy,
                                   "http://%s:8000/small" % ORIGIN)
        self.assertNotEqual(0, code, out)
        self.assertIn("403", err)
        self.assertNotIn("small page", out)

    def test_1_internet_side_refused_from_the_start_and_after_a_failed_detection(self):
        # Before the first probe has ended (it waits 5 s for the check site).
        self.assert_lan_served_and_internet_refused()
        journal = self.engine.stderr()
        self.assertIn("Local addresses: %s; Internet side: %s" % (LAN_HOST, WAN_HOST), journal)
        self.assertTrue(wait_for(lambda: "[detected]" in self.engine.stderr(), timeout=30),
                        self.engine.stderr())
        self.assert_lan_served_and_internet_refused()
        detected = [l for l in self.engine.stderr().splitlines() if "[detected]" in l]
        self.assertIn("Internet side: %s (no web site answered" % WAN_HOST, detected[-1])

    def test_2_journal_names_each_service_address_and_port(self):
        journal = self.engine.stderr()
        self.assertIn("HTTP proxy listening on 0.0.0.0 port %d" % HTTP_PORT, journal)
        self.assertIn("SOCKS proxy listening on 0.0.0.0 port %d" % SOCKS_PORT, journal)

    def test_3_unreachable_upstreams_get_an_error_status(self):
        cases = [
            ("name that does not resolve", "http://nowhere.invalid/", "502",
             "could not be resolved"),
            ("port with nobody listening", "http://%s:%d/" % (ORIGIN, CLOSED_PORT), "502",
             "Connection refused"),
        ]
        for meaning, url, status, reason in cases:
            with self.subTest(meaning):
                code, out, err = self.curl(self.lan, "-i", "-x",
                                           "http://%s:%d" % (LAN_HOST, HTTP_PORT), url)
                self.assertTrue(out.startswith("HTTP/1.1 %s " % status), out + err)
                self.assertIn(reason, out)
        # A tunnel to a closed port is refused with the status, not opened.
        code, out, err = self.curl(self.lan, "-p", "-x", "http://%s:%d" % (LAN_HOST, HTTP_PORT),
                                   "http://%s:%d/" % (ORIGIN, CLOSED_PORT))
        self.assertNotEqual(0, code)
        self.assertIn("502", err)

    def test_4_failed_socks_connection_is_not_logged_as_success(self):
        target = "%s:%d" % (ORIGIN, CLOSED_PORT)
        for option in ["--socks5", "--socks4"]:
            with self.subTest(option):
                code, out, err = self.curl(self.lan, option, "%s:%d" % (LAN_HOST, SOCKS_PORT),
                                           "http://%s/" % target)
                self.assertNotEqual(0, code)
        lines = lambda: [l for l in access_log(self.engine)
                         if '"CONNECT %s' % target in l and '"SOCKS' in l]
        self.assertTrue(wait_for(lambda: len(lines()) == 2, timeout=15), access_log(self.engine))
        for line in lines():
            self.assertNotIn('" 200 ', line)
            self.assertIn('" 502 ', line)


if __name__ == "__main__":
    unittest.main()
