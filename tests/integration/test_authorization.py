"""Authorisation of HTTP proxy clients by the running engine, driven with curl.

One engine serves a table of cases: before each row the test writes Tarvixo.ini, AccInfo.ini
and LeftTime.ini and tells the engine to reload them (CTRL_RELOAD_SETTINGS,
CTRL_ACCOUNTS_CHANGED). System accounts come from pam_wrapper and nss_wrapper preloaded into
the engine; a MAC account is matched against a second namespace on a veth link; schedules are
chosen around the current local time, so the engine's own clock decides.
"""
import base64
import html
import os
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from accinfo import (SERVICE_WWW, account, ip_account, password_account, schedule,
                     system_account, write_accounts)
from echo_tunnel import echoes, open_tunnel, start_echo_server
from origin_server import OriginServer
from tarvixo import (CLEAN_ENV, DEFAULT_INI, TarvixoEngine, answer_behind_unread_body, merge_ini,
                     recv_all, write_ini)
from veth_peer import LOCAL as VETH_LOCAL, VethPeer
from wrapped_accounts import system_account_env

CTRL_ACCOUNTS_CHANGED = 32868
CTRL_RELOAD_SETTINGS = 32877

PROXY_PORT = 18080
ORIGIN = "10.200.0.1"
ECHO = "10.200.0.3"
EXTERNAL = "10.200.0.9"  # an address of this host that is none of its LAN addresses
URL = "http://%s:8000/small" % ORIGIN
BASE_INI = {"System": {"StartHttp": 1, "StartSecure": 1, "DisableExternalUser": 1,
                       "NTUserAuth": 0, "NTDomain": "."}}
SYSTEM_USERS = {"alice": ("Secret-1", []), "dave": ("pw-dave", ["staff"]),
                "carol": ("pw-carol", ["other"]), "erin": ("pw-erin", []),
                "frank": ("pw-frank", [])}
# Users of the NTLM mechanism (domain:user:password lines).
NTLM_USERS = "CORP:ntguess:nt-Secret1\n"
GUESSER = "10.200.1.6"
OTHER = "10.200.1.7"

OK = "admitted"
NEED_LOGIN = "407"
LOCKED = "locked"


def page(text, shows=None):
    """Refused with the account page carrying this result text (and what shows(peer) gives)."""
    return ("page", text, shows)


def hhmm(minutes):
    return "%02d:%02d" % divmod(minutes, 60)


def wait_for_whole_minute():
    """Rows that depend on the minute start early in one, so the minute does not turn."""
    while time.localtime().tm_sec >= 50:
        time.sleep(0.5)


def today_periods(covering):
    """A schedule for today: a period that ends exactly now (bounds included), or one that
    ended a minute ago (or starts a minute from now, just after midnight)."""
    now = time.localtime()
    weekday = (now.tm_wday + 1) % 7  # Sunday is day 0
    minute = now.tm_hour * 60 + now.tm_min
    if covering:
        period = "00:00-" + hhmm(minute)
    elif minute >= 1:
        period = "00:00-" + hhmm(minute - 1)
    else:
        period = "00:01-23:59"
    return weekday, period


def office(covering, mask=4294967295):
    weekday, period = today_periods(covering)
    return schedule("Office", {weekday: period}, mask=mask)


# Each row: (meaning, fixture, client, expected).
#   fixture: users, schedules, left_times, auth_model, ini (overrides of Tarvixo.ini)
#   client: source address, proxy address, login ("user:password"), peer (run in the veth peer)
#   expected: OK, NEED_LOGIN, or page(text)
LAN = "10.200.1.2"


def rows():
    lan = ip_account("lan", LAN)
    sched = {"schedules": lambda: [office(True)]}
    return [
        ("IP account admits its address", {"users": [lan]}, {}, OK),
        ("IP account refuses another address", {"users": [lan]},
         {"source": "10.200.1.3"}, page("Invalid user.")),
        ("IP range admits its lower end",
         {"users": [ip_account("range", "10.200.1.3", "10.200.1.5")]},
         {"source": "10.200.1.3"}, OK),
        ("IP range admits its upper end",
         {"users": [ip_account("range", "10.200.1.3", "10.200.1.5")]},
         {"source": "10.200.1.5"}, OK),
        ("IP range refuses the address above it",
         {"users": [ip_account("range", "10.200.1.3", "10.200.1.5")]},
         {"source": "10.200.1.6"}, page("Invalid user.")),
        # Refused first: the MAC text shows on the page only when this call looked it up, not
        # when it came from the cache of an earlier match.
        ("MAC account refuses another MAC",
         {"users": [account("mac", EnableMACAddress=1, MACAddress="020000000009")]},
         {"peer": True}, page("Invalid user.", lambda peer: "MAC Address: %s<br>"
                              % peer.mac.replace(":", ""))),
        ("MAC account admits the host with that MAC",
         {"users": lambda peer: [account("mac", EnableMACAddress=1,
                                         MACAddress=peer.mac.replace(":", ""))]},
         {"peer": True}, OK),
        ("user and password", {"users": [password_account("bob", "pw-bob")]},
         {"login": "bob:pw-bob"}, OK),
        ("user with a wrong password", {"users": [password_account("bob", "pw-bob")]},
         {"login": "bob:pw-wrong"}, NEED_LOGIN),
        ("user account without credentials", {"users": [password_account("bob", "pw-bob")]},
         {}, NEED_LOGIN),
        ("system account through PAM",
         {"users": [system_account("alice")], "ini": {"System": {"NTUserAuth": 1}}},
         {"login": "alice:Secret-1"}, OK),
        ("system account with a wrong password",
         {"users": [system_account("alice")], "ini": {"System": {"NTUserAuth": 1}}},
         {"login": "alice:Secret-2"}, NEED_LOGIN),
        # The store leaves system accounts out while system logins are off.
        ("system account while system logins are off",
         {"users": [system_account("alice")]}, {"login": "alice:Secret-1"},
         page("Invalid user.")),
        ("member of an admitted system group",
         {"users": [system_account("staff", is_group=True)],
          "ini": {"System": {"NTUserAuth": 1}}},
         {"login": "dave:pw-dave"}, OK),
        ("system user outside the group",
         {"users": [system_account("staff", is_group=True)],
          "ini": {"System": {"NTUserAuth": 1}}},
         {"login": "carol:pw-carol"}, NEED_LOGIN),
        ("schedule period ending this minute",
         {"users": [ip_account("lan", LAN, TimeSchedule=0)], **sched}, {}, OK),
        ("schedule period that ended a minute ago",
         {"users": [ip_account("lan", LAN, TimeSchedule=0)],
          "schedules": lambda: [office(False)]},
         {}, page("The client is disabled by time schedule [Office]")),
        ("schedule that restricts other services only",
         {"users": [ip_account("lan", LAN, TimeSchedule=0)],
          "schedules": lambda: [office(False, mask=0xFF & ~SERVICE_WWW)]}, {}, OK),
        ("service mask without the web",
         {"users": [ip_account("lan", LAN, ServiceMask=0xFF & ~SERVICE_WWW)]}, {},
         page("The required service is disabled")),
        ("the last reason wins",
         {"users": [ip_account("old", LAN, AutoDisable=1,
                               DisableDateTime="2020-01-01 00:00:00"),
                    ip_account("lan", LAN, TimeSchedule=0)],
          "schedules": lambda: [office(False)]},
         {}, page("The client is disabled by time schedule [Office]")),
        ("MaxConn 0 never admits", {"users": [ip_account("lan", LAN, MaxConn=0)]}, {},
         page("Invalid user.")),
        ("disabled account", {"users": [ip_account("lan", LAN, Enable=0)]}, {},
         page("Invalid user.")),
        ("expired account",
         {"users": [ip_account("lan", LAN, AutoDisable=1,
                               DisableDateTime="2020-01-01 00:00:00")]},
         {}, page("Auto disabled at 2020-01-01 00:00:00")),
        ("account that expires later",
         {"users": [ip_account("lan", LAN, AutoDisable=1,
                               DisableDateTime="2099-01-01 00:00:00")]}, {}, OK),
        ("remaining time used up",
         {"users": [ip_account("lan", LAN, EnableLeftTime=1)], "left_times": {"lan": 0}}, {},
         page("Invalid user.")),
        ("remaining time left",
         {"users": [ip_account("lan", LAN, EnableLeftTime=1)],
          "left_times": {"lan": 3600000}}, {}, OK),
        ("external arrival refused when everybody is admitted",
         {"auth_model": 0}, {"proxy": EXTERNAL},
         page("The proxy server blocked the external users' connections.")),
        ("LAN arrival admitted when everybody is admitted", {"auth_model": 0}, {}, OK),
        ("external arrival admitted with DisableExternalUser off",
         {"auth_model": 0, "ini": {"System": {"DisableExternalUser": 0}}},
         {"proxy": EXTERNAL}, OK),
        ("external arrival judged by the accounts alone when only accounts are admitted",
         {"users": [lan]}, {"proxy": EXTERNAL}, OK),
    ]


class AuthorizationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = OriginServer((ORIGIN, 8000))
        # The link exists before the engine starts, so that its address is the engine's one
        # LAN address (loopback arrivals are always local; 10.200.0.x are external).
        cls.peer = VethPeer().__enter__()
        cls.folder = tempfile.mkdtemp(prefix="authorization-test-")
        env = system_account_env(cls.folder, SYSTEM_USERS)
        env["NTLM_USER_FILE"] = os.path.join(cls.folder, "ntlm-users")
        with open(env["NTLM_USER_FILE"], "w") as f:
            f.write(NTLM_USERS)
        cls.engine = TarvixoEngine(ini=BASE_INI, env=env)
        write_accounts(cls.engine.home)
        cls.engine.start()
        cls.engine.wait_services([PROXY_PORT])
        cls.control = cls.engine.control()

    @classmethod
    def tearDownClass(cls):
        cls.control.close()
        status = cls.engine.stop()
        stderr = cls.engine.stderr()
        cls.peer.__exit__(None, None, None)
        cls.origin.close()
        assert status == 0, "engine exit status %s\n%s" % (status, stderr)
        assert "Sanitizer" not in stderr, stderr

    def configure(self, users=(), schedules=(), left_times=None, auth_model=1, ini=None):
        if callable(users):
            users = users(self.peer)
        if callable(schedules):
            schedules = schedules()
        write_ini(os.path.join(self.engine.home, "Tarvixo.ini"),
                  merge_ini(DEFAULT_INI, merge_ini(BASE_INI, ini)))
        write_accounts(self.engine.home, users=users, schedules=schedules,
                       auth_model=auth_model, left_times=left_times)
        self.assertEqual(1, self.control.command(CTRL_RELOAD_SETTINGS))
        self.assertEqual(1, self.control.command(CTRL_ACCOUNTS_CHANGED))

    def request(self, source=LAN, proxy="127.0.0.1", login=None, peer=False, max_time=30,
                ntlm=False):
        args = ["curl", "-sS", "-i", "--max-time", str(max_time)]
        if login:
            args += ["-U", login]
        if ntlm:
            args += ["--proxy-ntlm"]
        if peer:
            args += ["-x", "http://%s:%d" % (VETH_LOCAL, PROXY_PORT), URL]
            return self.peer.run(args, env=CLEAN_ENV, timeout=60)
        args += ["--interface", source, "-x", "http://%s:%d" % (proxy, PROXY_PORT), URL]
        return subprocess.run(args, capture_output=True, timeout=60, env=CLEAN_ENV)

    def test_authorisation_cases(self):
        for meaning, fixture, client, expected in rows():
            with self.subTest(meaning):
                wait_for_whole_minute()
                self.configure(**fixture)
                result = self.request(**client)
                answer = result.stdout.decode("utf-8", "replace")
                detail = "%s\n%s" % (answer, result.stderr.decode("utf-8", "replace"))
                if expected == OK:
                    self.assertTrue(answer.startswith("HTTP/1.1 200"), detail)
                    self.assertTrue(answer.endswith("\r\n\r\nsmall page\n"), detail)
                elif expected == NEED_LOGIN:
                    self.assertTrue(answer.startswith("HTTP/1.1 407 "), detail)
                    self.assertIn("Proxy-Authenticate: Basic realm=", answer)
                    self.assertNotIn("small page", answer)
                else:
                    self.assertTrue(answer.startswith("HTTP/1.0 403 Forbidden\r\nServer: Proxy\r\n\r\n"),
                                    detail)
                    self.assertIn("<h1>Unauthorized ...</h1>", answer)
                    self.assertIn("Auth Result: %s\r\n" % expected[1], html.unescape(answer))
                    if expected[2]:
                        self.assertIn(expected[2](self.peer), answer)
                    self.assertNotIn("small page", answer)

    def test_refusal_page_names_the_client(self):
        self.configure(users=[account("mac", EnableMACAddress=1, MACAddress="020000000009")])
        answer = self.request(peer=True).stdout.decode()
        self.assertIn("IP Address: %s<br>" % "10.200.2.2", answer)
        # The external-user page shows the client's port too.
        self.configure(auth_model=0)
        answer = self.request(proxy=EXTERNAL).stdout.decode()
        self.assertRegex(answer, r"IP Address: %s:\d+<br>" % LAN)

    def test_a_refused_client_gets_the_whole_page_behind_a_body_never_read(self):
        # The refusal comes before the request is read: the request and its body stay unread,
        # and an abrupt close would reset the connection under the page.
        self.configure(users=[ip_account("lan", LAN)])
        head = ("POST %s HTTP/1.1\r\nHost: %s:8000\r\nContent-Length: 65536\r\n\r\n"
                % (URL, ORIGIN)).encode()
        answer, ended, send_error = answer_behind_unread_body(PROXY_PORT, head, 65536,
                                                              source="10.200.1.3")
        text = answer.decode("utf-8", "replace")
        self.assertTrue(text.startswith("HTTP/1.0 403 Forbidden\r\n"), text)
        self.assertTrue(text.endswith("</html>"), text)
        self.assertIn("Auth Result: Invalid user.", text)
        self.assertEqual("closed", ended, text)
        self.assertIsNone(send_error)

    def test_connection_limit_waits_for_a_free_connection(self):
        self.configure(users=[ip_account("lan", LAN, MaxConn=1)])
        first = self.keep_alive_connection()
        # A second connection waits while the first one is open and is served once it closes.
        waiting = subprocess.Popen(["curl", "-sS", "--max-time", "45", "--interface", LAN, "-x",
                                    "http://127.0.0.1:%d" % PROXY_PORT, URL],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=CLEAN_ENV)
        time.sleep(2)
        self.assertIsNone(waiting.poll(), "the second connection was not held")
        first.close()
        out, err = waiting.communicate(timeout=60)
        self.assertEqual(b"small page\n", out, err)

        # While the first stays open, the second is refused after the wait (30 s).
        first = self.keep_alive_connection()
        try:
            result = self.request(max_time=50)
            self.assertIn(b"Auth Result: The account [lan] has been limited to 1 connections.",
                          result.stdout)
        finally:
            first.close()

    def test_wrong_passwords_lock_the_user_out(self):
        # A name no other case uses: the lock lasts LockTime minutes in the running engine.
        self.configure(users=[password_account("locked", "pw-right")],
                       ini={"System": {"MaxVerificationTimes": 2, "LockTime": 30}})
        for _ in range(2):
            answer = self.request(login="locked:pw-wrong").stdout.decode()
            self.assertTrue(answer.startswith("HTTP/1.1 407 "), answer)
        # Now even the right password is refused, with the page alone (the connection is
        # half-closed after it), and other users are not affected.
        answer = self.request(login="locked:pw-right").stdout.decode()
        self.assertTrue(answer.startswith("HTTP/1.0 403 Forbidden\r\n"), answer)
        self.assertIn("Auth Result: No residual verification times\r\n", answer)
        self.assertNotIn("407", answer)
        self.configure(users=[password_account("locked", "pw-right"),
                              password_account("other", "pw-other")],
                       ini={"System": {"MaxVerificationTimes": 2, "LockTime": 30}})
        answer = self.request(login="other:pw-other").stdout.decode()
        self.assertTrue(answer.endswith("\r\n\r\nsmall page\n"), answer)

    def assert_answer(self, expected, result):
        """expected: OK, NEED_LOGIN, or LOCKED (the lock page alone)."""
        answer = result.stdout.decode("utf-8", "replace")
        detail = "%s\n%s" % (answer, result.stderr.decode("utf-8", "replace"))
        if expected == OK:
            self.assertTrue(answer.endswith("\r\n\r\nsmall page\n"), detail)
        elif expected == NEED_LOGIN:
            self.assertRegex(answer, r"^HTTP/1.1 407 ", detail)
            self.assertNotIn("small page", answer)
        else:
            locked = answer.find("HTTP/1.0 403 Forbidden\r\n")
            self.assertGreaterEqual(locked, 0, detail)
            # Before the lock page at most the challenge of an NTLM handshake.
            self.assertTrue(locked == 0 or "Proxy-Authenticate: NTLM " in answer[:locked], detail)
            self.assertIn("Auth Result: No residual verification times\r\n", answer)
            self.assertNotIn("small page", answer)

    def test_system_logins_count_each_refused_attempt_once(self):
        # Every Basic login goes to the system logon first; a stored password decides after it.
        # Names no other case uses: the locks last LockTime minutes in the running engine.
        self.configure(users=[system_account("frank"), password_account("gina", "pw-gina")],
                       ini={"System": {"NTUserAuth": 1, "MaxVerificationTimes": 2,
                                       "LockTime": 30}})
        # The stored password's successes are never charged the failed system logon.
        for _ in range(3):
            self.assert_answer(OK, self.request(login="gina:pw-gina"))
        for user, password in (("frank", "pw-frank"), ("gina", "pw-gina")):
            with self.subTest(user):
                for _ in range(2):
                    self.assert_answer(NEED_LOGIN, self.request(login=user + ":wrong"))
                self.assert_answer(LOCKED, self.request(login=user + ":" + password))
                self.assert_answer(OK, self.request(source=OTHER, login=user + ":" + password))

    def test_ntlm_logins_count_at_the_answer_to_the_challenge(self):
        self.configure(users=[system_account("ntguess")],
                       ini={"System": {"NTUserAuth": 1, "MaxVerificationTimes": 2,
                                       "LockTime": 30}})
        login = "CORP\\ntguess:"
        # Neither the handshake's first message nor a success counts towards the limit.
        for _ in range(3):
            self.assert_answer(OK, self.request(login=login + "nt-Secret1", ntlm=True))
        for _ in range(2):
            self.assert_answer(NEED_LOGIN, self.request(login=login + "wrong", ntlm=True))
        self.assert_answer(LOCKED, self.request(login=login + "nt-Secret1", ntlm=True))
        self.assert_answer(OK, self.request(source=OTHER, login=login + "nt-Secret1", ntlm=True))

    def test_guessing_a_system_password_is_slowed_for_the_guessing_address_alone(self):
        self.configure(users=[system_account("erin")], ini={"System": {"NTUserAuth": 1}})
        attempts = []

        def guess():
            started = time.monotonic()
            while len(attempts) < 40 and time.monotonic() - started < 8:
                with socket.socket() as s:
                    s.bind((GUESSER, 0))
                    s.settimeout(30)
                    s.connect(("127.0.0.1", PROXY_PORT))
                    login = base64.b64encode(b"erin:guess-%d" % len(attempts))
                    s.sendall(b"GET %s HTTP/1.1\r\nProxy-Authorization: Basic %s\r\n\r\n"
                              % (URL.encode(), login))
                    attempts.append(recv_all(s).split(b" ", 2)[1])

        guesser = threading.Thread(target=guess)
        guesser.start()
        try:
            # Once the guesser is being held, the right password from another address is
            # answered at once (a held answer would take seconds).
            time.sleep(3)
            started = time.monotonic()
            self.assert_answer(OK, self.request(source=OTHER, login="erin:pw-erin"))
            self.assertLess(time.monotonic() - started, 3.0)
        finally:
            guesser.join()
        self.assertEqual({b"407"}, set(attempts))
        self.assertLess(len(attempts), 40, "40 wrong passwords in less than 8 s")

    def keep_alive_connection(self):
        s = socket.socket()
        s.bind((LAN, 0))
        s.settimeout(10)
        s.connect(("127.0.0.1", PROXY_PORT))
        s.sendall(b"GET %s HTTP/1.1\r\nHost: %s:8000\r\n\r\n" % (URL.encode(), ORIGIN.encode()))
        data = b""
        while not data.endswith(b"small page\n"):
            chunk = s.recv(4096)
            self.assertTrue(chunk, data)
            data += chunk
        return s

    def test_monitor_cuts_a_disabled_account(self):
        echo = start_echo_server((ECHO, 7000))
        try:
            users = [ip_account("cut", "10.200.1.2"), ip_account("kept", "10.200.1.3")]
            self.configure(users=users)
            cut = open_tunnel(PROXY_PORT, "%s:7000" % ECHO, source="10.200.1.2")
            kept = open_tunnel(PROXY_PORT, "%s:7000" % ECHO, source="10.200.1.3")
            self.assertTrue(echoes(cut))
            self.assertTrue(echoes(kept))

            users[0]["Enable"] = 0
            self.configure(users=users)
            cut.settimeout(20)  # a generous bound over the monitor's five-second cycle
            received = recv_all(cut)
            # The refusal went into the tunnel before the cut, and nothing of the echo.
            self.assertIn(b"Auth Result: Invalid user.", received)
            # The other account's tunnel outlives further monitor cycles.
            time.sleep(6)
            self.assertTrue(echoes(kept))
            cut.close()
            kept.close()
        finally:
            echo.close()



if __name__ == "__main__":
    unittest.main(verbosity=2)
