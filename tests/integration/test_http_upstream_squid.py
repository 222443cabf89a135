"""squid as a real upstream proxy that wants an NTLM login (its NTLM test helper): plain requests
and CONNECT tunnels go curl -> Tarvixo -> squid -> origin, with Tarvixo's own NTLM client
logging on to squid for each of them. The helper takes any password, so this shows that squid
reads our messages; the answers themselves are checked against the system's NTLM mechanism in
the account tests."""
import os
import shutil
import tempfile
import unittest

from accinfo import scramble
from http_proxy_fixture import ORIGIN, PROXY_PORT, TLS_ORIGIN, access_log, curl, engine
from origin_server import OriginServer, TlsOriginServer
from squid_proxy import SquidProxy
from tarvixo import wait_for

SQUID = ("10.200.0.7", 3128)


class SquidUpstreamTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = OriginServer((ORIGIN, 8000))
        cls.tls_origin = TlsOriginServer((TLS_ORIGIN, 8443))
        cls.folder = tempfile.mkdtemp(prefix="squid-upstream-test-")

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()
        cls.tls_origin.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_ntlm_login_to_squid_for_requests_and_tunnels(self):
        ini = {"System": {"CascadingProxy": 1},
               "CascadingProxy": {"ProxyAddr": SQUID[0], "Port": SQUID[1], "Protocol": "HTTP",
                                  "NeedAuth": 1, "UserName": "upuser",
                                  "Password": scramble("up-Secret1"), "AuthMethod": "NTLM",
                                  "Domain": "CORP"}}
        with SquidProxy(SQUID, ntlm=True) as squid, engine(ini=ini) as e:
            e.wait_services([PROXY_PORT])
            # squid itself refuses a client without a login.
            direct = curl("-i", "--noproxy", "", "-x", "http://%s:%d" % SQUID,
                          "http://%s:8000/small" % ORIGIN)
            self.assertIn(b" 407 ", direct.stdout.split(b"\r\n")[0], direct.stderr)

            before = len(self.origin.requests)
            result = curl("http://%s:8000/headers" % ORIGIN)
            self.assertEqual(0, result.returncode, result.stderr)
            # squid fetched the page: it names itself to the origin.
            self.assertIn(b"squid", result.stdout, result.stdout)
            self.assertEqual(before + 1, len(self.origin.requests))

            result = curl("-p", "-k", "https://%s:8443/small" % TLS_ORIGIN)
            self.assertEqual(b"small page\n", result.stdout, result.stderr)

            def logged(method, url):
                return [f for f in squid.access_log() if f[5] == method and f[6] == url]

            # squid logs a tunnel when it closes, which races with curl's own exit: wait for
            # the tunnel's line, not only for the refused first attempt's.
            def tunnel_logged():
                entries = logged("CONNECT", "%s:8443" % TLS_ORIGIN)
                return bool(entries) and entries[-1][3].endswith("/200")

            self.assertTrue(wait_for(tunnel_logged), squid.access_log())
            for method, url in (("GET", "http://%s:8000/headers" % ORIGIN),
                                ("CONNECT", "%s:8443" % TLS_ORIGIN)):
                fields = logged(method, url)[-1]
                self.assertTrue(fields[3].endswith("/200"), fields)
                # squid names the domain and user of Tarvixo's authenticate message (its log
                # escapes the backslash).
                self.assertEqual("CORP\\\\upuser", fields[7], fields)
            self.assertTrue(wait_for(lambda: "HTTPS" in access_log(e.home)), access_log(e.home))


if __name__ == "__main__":
    unittest.main(verbosity=2)
