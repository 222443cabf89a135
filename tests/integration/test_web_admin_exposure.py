"""The web administration on a host with a LAN side and an Internet side, probed as a hostile
client would: it never answers the Internet side, password guessing is slowed down (or locked
out) for the guessing address alone, and malformed requests are refused at once without
touching AccInfo.ini.

The host has a LAN side (192.168.60.1, a client host 192.168.60.2) and an Internet side
(203.0.113.5, the default route through 203.0.113.1), each a network namespace on a veth link.
Loopback clients (10.200.1.x to 127.0.0.1) stand for further LAN computers.
"""
import os
import stat
import threading
import time
import unittest

from accounts_file import scramble
from test_web_admin import ADMIN, ADMIN_PASSWORD, PORT, start_engine
from tarvixo import CLEAN_ENV
from two_sides import TwoSides
from web_admin_client import basic, exchange, read_accounts, split_answer

LAN_HOST = "192.168.60.1"
LAN_CLIENT = "192.168.60.2"
WAN_HOST = "203.0.113.5"
WAN_GATEWAY = "203.0.113.1"
GUESSER = "10.200.1.2"
OTHER = "10.200.1.3"
EDGE = {"AutoDetect": 1, "DisableExternalUser": 1,
        "WebSitesCheckInternet": "check.invalid;198.51.100.7"}
USERS = [{"UserName": "bob", "Password": "bobpw", "EnableUserPassword": 1}]


def post(form, length=None):
    """POST /account as the administrator; length: the Content-Length announced."""
    head = ("POST /account HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sContent-Length: %d\r\n\r\n"
            % (PORT, basic(*ADMIN), len(form) if length is None else length))
    return head.encode() + form


def get(login, source=None, host="127.0.0.1", timeout=60.0):
    """(status, body, seconds) of GET /account."""
    started = time.monotonic()
    raw = exchange(PORT, "GET /account HTTP/1.1\r\nHost: %s:%d\r\n%s\r\n"
                   % (host, PORT, basic(*login)), timeout=timeout, host=host, source=source)
    status, _, body = split_answer(raw)
    return status, body.decode("utf-8", "replace"), time.monotonic() - started


class WebAdminExposure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sides = TwoSides(LAN_HOST, LAN_CLIENT, WAN_HOST, WAN_GATEWAY).__enter__()
        cls.lan, cls.wan = cls.sides.lan, cls.sides.wan

    @classmethod
    def tearDownClass(cls):
        cls.sides.__exit__(None, None, None)

    def curl(self, host, url, login):
        result = host.run(["curl", "-sS", "-i", "--max-time", "20", "-u", "%s:%s" % login, url],
                          env=CLEAN_ENV, timeout=60)
        return split_answer(result.stdout)

    def test_internet_side_refused_in_every_account_model(self):
        # The accounts admit listed clients only: the proxy services then leave outside
        # arrivals to the accounts, the administration does not.
        with start_engine(users=USERS, **EDGE):
            status, _, body = self.curl(self.wan, "http://%s:%d/account" % (WAN_HOST, PORT),
                                        ADMIN)
            self.assertEqual(403, status, body)
            self.assertIn(b"blocked the external users", body)
            self.assertNotIn(b"changeadminpassword", body)
            status, _, body = self.curl(self.lan, "http://%s:%d/account" % (LAN_HOST, PORT),
                                        ADMIN)
            self.assertEqual(200, status, body)
            self.assertIn(b'name="changeadminpassword"', body)

    def test_guessing_is_slowed_for_the_guessing_address_alone(self):
        with start_engine(users=USERS, **EDGE):
            attempts = []
            stop = threading.Event()

            def guess():
                started = time.monotonic()
                while len(attempts) < 40 and time.monotonic() - started < 8 and not stop.is_set():
                    attempts.append(get(("admin", "guess-%d" % len(attempts)), GUESSER)[0])

            guesser = threading.Thread(target=guess)
            guesser.start()
            try:
                # Once the guesser is being held, the right password from another address is
                # answered at once (a held answer would take seconds).
                time.sleep(3)
                for login in (ADMIN, ("bob", "bobpw")):
                    status, _, seconds = get(login, OTHER)
                    self.assertEqual(200, status)
                    self.assertLess(seconds, 3.0, login)
            finally:
                guesser.join()
            self.assertEqual({401}, set(attempts))
            self.assertLess(len(attempts), 40, "40 wrong passwords in less than 8 s")

    def test_wrong_passwords_lock_the_guessing_address_alone(self):
        with start_engine(users=USERS, MaxVerificationTimes=5, LockTime=30, **EDGE):
            answers = [get(("admin", "guess-%d" % n), GUESSER) for n in range(40)]
            self.assertEqual([401] * 5, [status for status, _, _ in answers[:5]])
            for status, body, _ in answers[5:]:
                self.assertEqual(403, status)
                self.assertIn("No residual verification times", body)
            # Even the right password, from that address; never from another one.
            status, body, _ = get(ADMIN, GUESSER)
            self.assertEqual(403, status)
            status, _, seconds = get(ADMIN, OTHER)
            self.assertEqual(200, status)
            self.assertLess(seconds, 3.0)

    def test_malformed_requests_are_refused_at_once_and_change_nothing(self):
        login = basic(*ADMIN)
        rows = [
            ("a %00 in a form value", post(b"add=1&username=ev%00il&password=pw12"), 400),
            ("a raw NUL in a form value", post(b"add=1&username=ev\0il&password=pw12"), 400),
            ("a NUL in the path", b"GET /acc\0ount HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
             login.encode() + b"\r\n", 400),
            ("a NUL in the credentials", b"GET /account HTTP/1.1\r\n" +
             basic("admin\0x", ADMIN_PASSWORD).encode() + b"\r\n", 400),
            ("a body of 2^31 bytes announced, 10 sent", post(b"add=1&user", 2**31), 413),
            ("the same without credentials", b"POST /account HTTP/1.1\r\nContent-Length: "
             b"2147483648\r\n\r\nadd=1&user", 413),
        ]
        with start_engine(users=USERS, **EDGE) as engine:
            accinfo = os.path.join(engine.home, "AccInfo.ini")
            with open(accinfo, "rb") as f:
                before = f.read()
            for meaning, request, expected in rows:
                with self.subTest(meaning):
                    started = time.monotonic()
                    status, _, _ = split_answer(exchange(PORT, request, timeout=20))
                    self.assertEqual(expected, status)
                    # The idle timeout is minutes: an answer that waited for it never came.
                    self.assertLess(time.monotonic() - started, 10)
                    with open(accinfo, "rb") as f:
                        self.assertEqual(before, f.read())
            # The same form without the NUL is taken.
            request = post(b"add=1&username=evil&password=pw12")
            self.assertEqual(302, split_answer(exchange(PORT, request))[0])
            self.assertEqual("evil", read_accounts(engine.home)[-1]["UserName"])

    def test_saved_files_keep_their_mode_less_the_others_bits(self):
        with start_engine(users=USERS, **EDGE) as engine:
            accinfo = os.path.join(engine.home, "AccInfo.ini")
            ini = os.path.join(engine.home, "Tarvixo.ini")
            for given, expected in ((0o600, 0o600), (0o644, 0o640), (0o660, 0o660)):
                with self.subTest(oct(given)):
                    os.chmod(accinfo, given)
                    request = post(b"add=1&username=u%04o" % given)
                    self.assertEqual(302, split_answer(exchange(PORT, request))[0])
                    self.assertEqual(expected, stat.S_IMODE(os.stat(accinfo).st_mode))
            # A file the program creates itself is 0600: the settings after the administrator
            # password changed, once removed.
            os.remove(ini)
            request = post(b"changeadminpassword=1&adminpassword=" + ADMIN_PASSWORD.encode())
            self.assertEqual(302, split_answer(exchange(PORT, request))[0])
            self.assertEqual(0o600, stat.S_IMODE(os.stat(ini).st_mode))
            with open(ini, encoding="utf-8") as f:
                self.assertIn(scramble(ADMIN_PASSWORD), f.read())


if __name__ == "__main__":
    unittest.main()
