"""A client that gives up on a long download through a tunnel (CONNECT on the HTTP port, SOCKS5
on the SOCKS port) while its account's bandwidth limit holds the transfer back: the proxy ends
its outgoing connection within two seconds, and the account is charged for what the client
received, not for what the origin still had to send. curl is the client and gives up with
--max-time; ss shows the outgoing connection."""
import os
import subprocess
import time
import unittest

from accounts_file import AUTH_IP, PERMIT_ONLY, write_accounts
from relay_peers import EndlessHttp
from tarvixo import CLEAN_ENV, TarvixoEngine, established_to, received_today, wait_for

PROXY = "10.200.0.9"
HTTP_PORT = 18080
SOCKS_PORT = 11080
CLIENT = "10.200.1.2"
ORIGIN = "10.200.0.1"
ORIGIN_PORT = 8100
LIMIT = 512 * 1024          # bytes per second the account may receive
BODY = 200 * 1024 * 1024    # far more than the client waits for
# Bytes that may be charged beyond what curl counted: blocks in flight in the client's socket
# when it closed, and the headers. The fault this guards against charged the whole body.
SLACK = 256 * 1024


def outgoing_connections():
    """The proxy's established connections towards the origin, as ss lists them."""
    return established_to(ORIGIN, ORIGIN_PORT)


class TunnelAbortTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = EndlessHttp(ORIGIN, ORIGIN_PORT, BODY)
        cls.engine = TarvixoEngine(ini={
            "System": {"StartHttp": 1, "StartSecure": 1, "StartSocks": 1,
                       "DisableExternalUser": 0, "SocketIdleTimeout": 60},
            "Port": {"HTTP": HTTP_PORT, "SOCKS": SOCKS_PORT}})
        write_accounts(cls.engine.home, auth_model=PERMIT_ONLY, auth_type=AUTH_IP,
                       users=[{"UserName": "limited", "EnableIPAddress": 1,
                               "IPAddressLow": CLIENT, "IPAddressHigh": CLIENT,
                               "ServiceMask": 4294967295, "BandWidth": LIMIT}])
        cls.engine.__enter__()
        cls.engine.wait_services([HTTP_PORT, SOCKS_PORT])

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)
        cls.origin.close()

    def received_so_far(self):
        return received_today(self.engine, "limited")

    def test_aborted_download_ends_the_outgoing_side_and_is_charged_as_delivered(self):
        url = "http://%s:%d/big" % (ORIGIN, ORIGIN_PORT)
        cases = [
            ("CONNECT tunnel", ["-p", "-x", "http://%s:%d" % (PROXY, HTTP_PORT)]),
            ("SOCKS5 tunnel", ["--socks5", "%s:%d" % (PROXY, SOCKS_PORT)]),
        ]
        for meaning, proxy_args in cases:
            with self.subTest(meaning):
                self.assertTrue(wait_for(lambda: not outgoing_connections()),
                                outgoing_connections())
                before = self.received_so_far()
                result = subprocess.run(
                    ["curl", "-sS", "--max-time", "3", "--interface", CLIENT, "-o", os.devnull,
                     "-w", "%{size_download}"] + proxy_args + [url],
                    capture_output=True, text=True, timeout=30, env=CLEAN_ENV)
                self.assertEqual(28, result.returncode, result.stderr)  # timed out
                delivered = int(result.stdout)
                self.assertGreater(delivered, LIMIT, "the transfer got going")
                self.assertLess(delivered, 8 * LIMIT, "the limit held it back")

                self.assertTrue(wait_for(lambda: not outgoing_connections(), timeout=2.0),
                                outgoing_connections())

                # The count settles once the relay has ended; it never grows afterwards.
                charged = self.received_so_far() - before
                time.sleep(1.0)
                self.assertEqual(charged, self.received_so_far() - before)
                self.assertGreaterEqual(charged, delivered)
                self.assertLess(charged - delivered, SLACK, (charged, delivered))


if __name__ == "__main__":
    unittest.main(verbosity=2)
