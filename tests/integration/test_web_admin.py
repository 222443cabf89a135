"""The web administration on [Port] Admin driven by curl, raw HTTP clients, a control-channel
client and headless Chromium: logins, the pages, every form action checked against the
AccInfo.ini it leaves, escaping, refused cross-site posts, and screenshots of the pages."""
import contextlib
import os
import shutil
import subprocess
import tempfile
import unittest

from accounts_file import AUTH_USER_PASSWORD, PERMIT_ONLY, scramble, write_accounts
from tarvixo import DEFAULT_INI, TarvixoEngine, answer_behind_unread_body, program
from web_admin_client import basic, curl, exchange, read_accounts, read_ini, split_answer, \
    unscramble

PORT = DEFAULT_INI["Port"]["Admin"]
ADMIN_PASSWORD = "Adm1n-pass"
REALM = "Tarvixo Test Realm"
CTRL_ACCOUNTS_CHANGED = 32868

ADMIN = ("ADMIN", ADMIN_PASSWORD)  # the login name in any letter case
ALICE = ("alice", "alicepw")

USERS = [
    {"UserName": "alice", "Password": "alicepw", "EnableUserPassword": 1, "BandWidth": 5000,
     "BandWidth2": 4000, "BelongsGroupName": "staff", "BelongsGroup": 1},
    {"UserName": "bob", "EnableIPAddress": 1, "IPAddressLow": "192.168.0.10",
     "IPAddressHigh": "192.168.0.20", "DisableDateTime": "2030-05-06 07:08:09"},
    {"UserName": "Dup", "Password": "one", "EnableUserPassword": 1},
    {"UserName": "dup", "Password": "two", "EnableUserPassword": 1},
    {"UserName": "<\"&'>x", "Password": "odd", "EnableUserPassword": 1,
     "MACAddress": "<i>m"},
]


def admin_ini(password=ADMIN_PASSWORD, **system):
    keys = {"StartAdmin": 1, "Password": scramble(password) if password else ""}
    keys.update(system)
    return {"System": keys, "StringEx": {"WebAuthTitleEx": REALM}}


@contextlib.contextmanager
def start_engine(users=USERS, **ini):
    engine = TarvixoEngine(ini=admin_ini(**ini))
    # The page templates live in the program folder; the sources' copy is the current one.
    source = os.environ.get("TARVIXO_SOURCE_DIR") or os.path.dirname(program())
    shutil.copytree(os.path.join(source, "web"), os.path.join(engine.home, "web"))
    write_accounts(engine.home, PERMIT_ONLY, AUTH_USER_PASSWORD, users=users)
    with engine:
        engine.wait_services([PORT])
        yield engine


def get(path, login=None, extra=""):
    auth = basic(*login) if login else ""
    return split_answer(exchange(PORT, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s%s\r\n"
                                 % (path, PORT, auth, extra)))


# Fields compared between the model and AccInfo.ini after each form.
FIELDS = ("UserName", "Password", "Enable", "MaxConn", "BandWidth", "BandWidth2", "IPAddressLow",
          "IPAddressHigh", "EnableUserPassword", "EnableIPAddress", "EnableMACAddress",
          "MACAddress", "AutoDisable", "DisableDateTime", "ServiceMask", "BelongsGroupName")


def edit(index, **fields):
    def change(model):
        model[index].update({k: str(v) for k, v in fields.items()})
    return change


def added(**fields):
    def change(model):
        record = {"UserName": "", "Password": "", "Enable": "0", "MaxConn": "-1",
                  "BandWidth": "-1", "BandWidth2": "-1", "IPAddressLow": "0.0.0.0",
                  "IPAddressHigh": "0.0.0.0", "EnableUserPassword": "0", "EnableIPAddress": "0",
                  "EnableMACAddress": "0", "MACAddress": "", "AutoDisable": "0",
                  "DisableDateTime": None, "ServiceMask": "254", "BelongsGroupName": ""}
        record.update({k: str(v) for k, v in fields.items()})
        model.append(record)
    return change


def removed(index):
    return lambda model: model.pop(index)


def unchanged(model):
    pass


# One row per form, run in order on one engine; each row changes the model as the form must
# change AccInfo.ini. Indices are of the list as it stands before the row.
FORM_ROWS = [
    ("add with an empty user name appends an unnamed account", ADMIN,
     "add=1&username=&password=", added()),
    ("add with every field the web may set", ADMIN,
     "add=1&username=carol&password=c%26pw&enable=1&connection=7&bandwidth=100%2F50"
     "&ipaddress=10.0.0.5-10.0.0.9&useipaddress=1&usepassword=1&usemacaddress=1"
     "&macaddress=0011223344AAFF&autodisable=1&disabledate=2031-2-3&disabletime=4%3A5%3A6",
     added(UserName="carol", Password="c&pw", Enable=1, MaxConn=7, BandWidth=100, BandWidth2=50,
           IPAddressLow="10.0.0.5", IPAddressHigh="10.0.0.9", EnableIPAddress=1,
           EnableUserPassword=1, EnableMACAddress=1, MACAddress="0011223344AA", AutoDisable=1,
           DisableDateTime="2031-02-03 04:05:06")),
    ("edit with an empty password keeps it; bandwidth without '/' clears the second", ADMIN,
     "edit=1&userid=ALICE&password=&enable=1&bandwidth=100&ipaddress=10.0.0.1&usepassword=1",
     edit(0, BandWidth=100, BandWidth2=-1, IPAddressLow="10.0.0.1", IPAddressHigh="10.0.0.1",
          EnableUserPassword=1)),
    ("an unparsable address is all ones", ADMIN,
     "edit=1&userid=bob&enable=1&ipaddress=not-an-address&useipaddress=1",
     edit(1, IPAddressLow="255.255.255.255", IPAddressHigh="255.255.255.255")),
    ("a date past year 9999 leaves the disable time as it was", ADMIN,
     "edit=1&userid=bob&enable=1&useipaddress=1&disabledate=10000-1-1&disabletime=1%3A2%3A3",
     unchanged),
    ("a date alone leaves the disable time as it was", ADMIN,
     "edit=1&userid=bob&enable=1&useipaddress=1&disabledate=2040-1-1", unchanged),
    ("edit of an unknown account changes nothing", ADMIN,
     "edit=1&userid=nobody&username=x", unchanged),
    ("delete of an unknown account changes nothing", ADMIN, "delete=1&userid=nobody", unchanged),
    ("delete removes the first account of that name in any case", ADMIN,
     "delete=1&userid=BOB", removed(1)),
    ("a user cannot edit another account", ALICE,
     "edit=1&userid=Dup&password=stolen", unchanged),
    ("a user's form cannot change anything but his password", ALICE,
     "edit=1&userid=alice&username=root&password=&enable=", unchanged),
    ("a user changes his own password", ALICE,
     "edit=1&userid=alice&password=n%C3%BC1", edit(0, Password="n\u00fc1")),
    ("of two names that differ in case, the password's own account changes", ("dup", "two"),
     "edit=1&userid=dup&password=three", edit(2, Password="three")),
    ("the administrator's form fields go nowhere for a user", ("Dup", "one"),
     "delete=1&userid=Dup", unchanged),
]


class WebAdminForms(unittest.TestCase):
    def test_every_form_action_against_the_account_file(self):
        with start_engine() as engine:
            model = [{k: v for k, v in a.items() if k in FIELDS}
                     for a in read_accounts(engine.home)]
            for meaning, login, form, change in FORM_ROWS:
                with self.subTest(meaning):
                    status, headers, _ = curl(PORT, "/account", *login, data=form)
                    self.assertEqual(302, status)
                    self.assertEqual("/account", headers.get("location"))
                    change(model)
                    after = read_accounts(engine.home)
                    self.assertEqual(len(model), len(after), after)
                    for expected, actual in zip(model, after):
                        for key in FIELDS:
                            if expected.get(key) is None:
                                expected[key] = actual.get(key)
                            self.assertEqual(expected[key], actual.get(key),
                                             "%s of %s" % (key, expected["UserName"]))
            # The changed password is the one that logs in now.
            self.assertEqual(200, curl(PORT, "/account", "alice", "n\u00fc1")[0])
            self.assertEqual(401, curl(PORT, "/account", *ALICE)[0])

    def test_admin_password_change_is_stored_scrambled_and_used_at_once(self):
        with start_engine() as engine:
            status, _, _ = curl(PORT, "/account", *ADMIN,
                                data="changeadminpassword=1&adminpassword=N%C3%A9w-pass")
            self.assertEqual(302, status)
            stored = read_ini(os.path.join(engine.home, "Tarvixo.ini"))
            system = {k.lower(): v for k, v in stored.get("System", {}).items()}
            self.assertEqual("N\u00e9w-pass", unscramble(system["password"]))
            with open(os.path.join(engine.home, "Tarvixo.ini"), encoding="utf-8") as f:
                self.assertNotIn("w-pass", f.read())
            self.assertEqual(200, curl(PORT, "/account", "admin", "N\u00e9w-pass")[0])
            self.assertEqual(401, curl(PORT, "/account", *ADMIN)[0])
            # An empty new password changes nothing.
            curl(PORT, "/account", "admin", "N\u00e9w-pass",
                 data="changeadminpassword=1&adminpassword=")
            self.assertEqual(200, curl(PORT, "/account", "admin", "N\u00e9w-pass")[0])

    def test_cross_site_posts_are_refused(self):
        rows = [
            ("another site's origin", ["Origin: http://evil.example"], 403),
            ("another port of this host", ["Origin: http://127.0.0.1:9999"], 403),
            ("a sandboxed page", ["Origin: null"], 403),
            ("another site's referer", ["Referer: http://evil.example/form.html"], 403),
            ("this page's own origin", ["Origin: http://127.0.0.1:%d" % PORT], 302),
            ("this page's own referer", ["Referer: http://127.0.0.1:%d/account" % PORT], 302),
            ("a client that names no page", [], 302),
        ]
        with start_engine() as engine:
            for number, (meaning, headers, expected) in enumerate(rows):
                with self.subTest(meaning):
                    before = read_accounts(engine.home)
                    status, _, _ = curl(PORT, "/account", *ADMIN, headers=headers,
                                        data="add=1&username=row%d" % number)
                    self.assertEqual(expected, status)
                    grew = len(read_accounts(engine.home)) - len(before)
                    self.assertEqual(1 if expected == 302 else 0, grew)

    def test_a_control_client_hears_of_a_web_save(self):
        with start_engine() as engine:
            events = engine.control(role="Server2Client")
            curl(PORT, "/account", *ADMIN, data="add=1&username=eve")
            codes = []
            while CTRL_ACCOUNTS_CHANGED not in codes:
                codes.append(events.event()[1])
            events.close()
            self.assertEqual("eve", read_accounts(engine.home)[-1]["UserName"])


class WebAdminLogins(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.context = start_engine()
        cls.engine = cls.context.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.context.__exit__(None, None, None)

    def test_logins(self):
        rows = [
            ("the administrator name in capitals", ADMIN, 200, 'name="changeadminpassword"'),
            ("an account holder", ALICE, 200, 'name="userid" value="alice"'),
            ("the administrator name with a wrong password", ("admin", "x"), 401, None),
            ("an account with a wrong password", ("alice", "x"), 401, None),
            ("a name nobody has", ("nobody", "alicepw"), 401, None),
            ("a group's name is no login", ("staff", ""), 401, None),
        ]
        for meaning, login, status, marker in rows:
            with self.subTest(meaning):
                got, _, body = curl(PORT, "/account", *login)
                self.assertEqual(status, got)
                if marker:
                    self.assertIn(marker, body.decode())

    def test_a_refusal_is_the_bare_challenge(self):
        expected = ("HTTP/1.0 401 Unauthorized\r\nServer: Proxy\r\nWWW-Authenticate: Basic "
                    "realm=\"%s\"\r\nPragma: no-cache,no-store\r\nCache-control: "
                    "no-cache,no-store\r\n\r\n" % REALM).encode()
        rows = [
            ("no credentials", ""),
            ("credentials without a colon",
             "Authorization: Basic %s\r\n" % "YWxpY2VhbGljZXB3"),  # "alicealicepw"
        ]
        for meaning, header in rows:
            with self.subTest(meaning):
                self.assertEqual(expected, exchange(PORT, "GET /account HTTP/1.1\r\n%s\r\n"
                                                    % header))

    def test_an_answer_ends_cleanly_behind_a_body_never_read(self):
        # Each answer leaves most of the body unread; an abrupt close would reset the
        # connection, and a client reading to the end would lose the answer.
        rows = [
            ("too large a body", "POST /account", basic(*ADMIN), 65536, 413),
            ("no credentials", "POST /account", "", 4096, 401),
            ("a page that takes no body", "GET /accountinfo", basic(*ADMIN), 4096, 200),
        ]
        for meaning, request_line, login, length, status in rows:
            with self.subTest(meaning):
                head = ("%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sContent-Length: %d\r\n\r\n"
                        % (request_line, PORT, login, length)).encode()
                answer, ended, send_error = answer_behind_unread_body(PORT, head, 65536)
                self.assertEqual(status, split_answer(answer)[0], answer[:200])
                self.assertEqual("closed", ended, answer[:200])
                self.assertIsNone(send_error)

    def test_the_last_authorization_line_with_a_colon_counts(self):
        lines = basic("nobody", "x") + basic(*ALICE) + "Authorization: Basic YWJj\r\n"
        status, _, body = split_answer(exchange(
            PORT, "\r\n\r\nGET /account HTTP/1.1\r\n%s\r\n" % lines))
        self.assertEqual(200, status)
        self.assertIn(b'value="alice"', body)

    def test_logout(self):
        post = "POST /account HTTP/1.1\r\nContent-Length: 8\r\n\r\n"
        farewell = exchange(PORT, post + "logout=1")
        self.assertTrue(farewell.startswith(b"HTTP/1.0 401 Unauthorized\r\n"
                                            b"Tarvixo-Authenticate: Basic realm=\"\""), farewell)
        self.assertIn(b"<h2>Bye!</h2>", farewell)
        # A body that has not arrived when the header has been read is not looked at.
        late = exchange(PORT, post, body_later="logout=1")
        self.assertIn(b"WWW-Authenticate: Basic realm", late)
        # The logout button of a logged-in page.
        status, _, body = curl(PORT, "/account", *ALICE, data="logout=1")
        self.assertEqual(401, status)
        self.assertIn(b"Bye!", body)

    def test_dispatch(self):
        rows = [
            ("/ redirects to the list", "/", ADMIN, 302),
            ("the list", "/account", ADMIN, 200),
            ("the information page", "/accountinfo", ADMIN, 200),
            ("no information page for a user", "/accountinfo", ALICE, None),
            ("paths are compared with case", "/Account", ADMIN, None),
            ("a query is part of the path", "/account?x=1", ADMIN, None),
            ("an unknown path", "/favicon.ico", ADMIN, None),
        ]
        for meaning, path, login, status in rows:
            with self.subTest(meaning):
                got, headers, _ = get(path, login)
                self.assertEqual(status, got)
                if status == 302:
                    self.assertEqual("/account", headers["location"])

    def test_pages_show_escaped_values_and_only_a_users_own_row(self):
        def check(page, present=(), absent=()):
            for text in present:
                self.assertTrue(text in page, "missing: %s" % text)
            for text in absent:
                self.assertFalse(text in page, "present: %s" % text)

        page = get("/account", ADMIN)[2].decode()
        check(page,
              present=["&lt;&quot;&amp;&#39;&gt;x", "&lt;i&gt;m", "192.168.0.10-192.168.0.20",
                       "Member of: staff<"],
              # No raw outside text, no group flag read as "$belongsgroup" + "name", and no
              # stored password ever leaves the service.
              absent=["<\"&'>x", "<i>m", "1name"]
              + ['value="%s"' % secret for secret in ("alicepw", "one", "two", "odd")])

        own = get("/account", ALICE)[2].decode()
        check(own, present=['value="alice"', "5000/4000", "%d accounts" % len(USERS)],
              absent=["bob", "Dup"])

        info = get("/accountinfo", ADMIN)[2].decode()
        check(info, present=[">5000<", "&lt;&quot;&amp;&#39;&gt;x"])


class WebAdminWithoutPassword(unittest.TestCase):
    def test_every_login_is_refused_and_the_page_says_why(self):
        with start_engine(password="") as engine:
            for login in (("admin", ""), ALICE):
                with self.subTest(login[0]):
                    status, headers, body = curl(PORT, "/account", *login)
                    self.assertEqual(401, status)
                    self.assertIn("Basic", headers.get("www-authenticate", ""))
                    self.assertIn(b"No administrator password is set", body)
            # Nothing can be changed either.
            curl(PORT, "/account", "admin", "", data="add=1&username=x")
            self.assertEqual(len(USERS), len(read_accounts(engine.home)))


class WebAdminInBrowser(unittest.TestCase):
    """Headless Chromium logs in with Basic credentials; the screenshots are for a person to
    look at (kept in a temporary folder, printed at the end)."""

    def chromium(self, url, *args):
        with tempfile.TemporaryDirectory(prefix="tarvixo-chromium-") as profile:
            return subprocess.run(
                ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--hide-scrollbars", "--user-data-dir=%s" % profile]
                + list(args) + [url], capture_output=True, timeout=120)

    def test_pages_with_200_accounts_at_phone_and_desktop_widths(self):
        users = [{"UserName": "user%03d" % i, "Password": "pw%03d" % i, "EnableUserPassword": 1,
                  "EnableIPAddress": i % 2, "IPAddressLow": "192.168.%d.%d" % (i // 200, i % 200 + 1),
                  "IPAddressHigh": "192.168.%d.%d" % (i // 200, i % 200 + 1),
                  "MaxConn": i % 7 - 1, "BandWidth": 1000 * (i % 5), "BandWidth2": -1,
                  "Enable": 0 if i % 9 == 0 else 1}
                 for i in range(200)]
        self.folder = os.environ.get("TARVIXO_SCREENSHOTS") or tempfile.mkdtemp(
            prefix="tarvixo-web-admin-")
        os.makedirs(self.folder, exist_ok=True)
        pages = [("admin", "admin", ADMIN_PASSWORD, "English"),
                 ("user", "user007", "pw007", "English"),
                 ("admin-cn", "admin", ADMIN_PASSWORD, "chinesegb")]
        for name, user, password, language in pages:
            with start_engine(users=users, Language=language):
                url = "http://%s:%s@127.0.0.1:%d/account" % (user, password, PORT)
                dom = self.chromium(url, "--dump-dom")
                text = dom.stdout.decode("utf-8", "replace")
                self.assertIn("user007", text, dom.stderr[-2000:])
                if name.startswith("admin"):
                    self.assertIn("user199", text)
                else:
                    self.assertNotIn("user008", text)
                for width, height in ((390, 844), (1280, 900)):
                    shot = os.path.join(self.folder, "%s-%d.png" % (name, width))
                    self.chromium(url, "--screenshot=%s" % shot,
                                  "--window-size=%d,%d" % (width, height))
                    self.assertTrue(os.path.getsize(shot) > 5000, shot)
        print("screenshots in %s" % self.folder)


if __name__ == "__main__":
    unittest.main()
