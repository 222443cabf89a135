"""The updater process against an update service over HTTPS on 127.0.0.1 (a certificate made
here, trusted through TARVIXO_TEST_CA_FILE): update descriptions, an installer package (a shell
script that records its arguments in a marker file) with an Ed25519 signature made here with
openssl, and a stand-in for the running GUI on the instance link that records the notice.
Questions are answered on standard input; boxes appear on standard output (no display)."""
import base64
import fcntl
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

from download_server import DownloadServer
from tarvixo import program, write_ini

DESCRIPTION = """<?xml version="1.0" encoding="UTF-8"?>
<QvUpdate><Config>
  <Config><id value="2"/><Update value="YES"/><Url value="https://127.0.0.1/files/other.run"/></Config>
  <Config><id value="1"/><Update value="{update}"/><Silent value="{silent}"/>
    <ProductName value="Tarvixo"/><PackageSize value="{size}"/>
    <Info value="Faster lists.\\nFewer clicks."/><Url value="{url}"/></Config>
</Config></QvUpdate>
"""
NO_ENTRY = "<QvUpdate><Config><Config><id value='7'/></Config></Config></QvUpdate>"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


class FakeGui:
    """Answers the instance link as a running GUI of the same program file would."""

    def __init__(self, runtime):
        folder = os.path.join(runtime, "tarvixo")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.path = os.path.join(folder, "gui.999999.sock")
        self.notices = []
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(self.path)
        self.sock.listen(8)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                line = conn.makefile("rb").readline().decode().rstrip("\n")
                if line == "PATH":
                    conn.sendall(os.path.realpath(program()).encode() + b"\n")
                elif line.startswith("NOTICE "):
                    self.notices.append(line[7:])
                    conn.sendall(b"OK\n")

    def close(self):
        self.sock.close()
        os.unlink(self.path)


class UpdaterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarvixo-updater-")
        cls.served = os.path.join(cls.work, "served")
        os.makedirs(cls.served)
        cls.server = DownloadServer(cls.served, tls=True).start()
        cls.key = os.path.join(cls.work, "publisher.pem")
        run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", cls.key])
        der = run(["openssl", "pkey", "-in", cls.key, "-pubout", "-outform", "DER"]).stdout
        cls.public_key = base64.b64encode(der).decode()
        # The updater looks for a connected network first.
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=False)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        self.runtime = tempfile.mkdtemp(prefix="run-", dir=self.work)
        self.marker = os.path.join(self.home, "installed.txt")
        self.settings({"AutoUpdate": "1", "UpdatePublicKey": self.public_key})
        self.package = self.make_package("setup.run")
        self.server.requests.clear()
        self.gui = None

    def tearDown(self):
        if self.gui:
            self.gui.close()

    def settings(self, system):
        write_ini(os.path.join(self.home, "Tarvixo.ini"), {"System": system})

    def make_package(self, name, sign=True):
        path = os.path.join(self.served, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho \"installed $*\" > '%s'\n" % self.marker)
        if sign:
            run(["openssl", "pkeyutl", "-sign", "-inkey", self.key, "-rawin", "-in", path,
                 "-out", path + ".sig"])
        return path

    def describe(self, update="YES", silent="NO", size=None, name="setup.run", text=None):
        if size is None:
            size = os.path.getsize(os.path.join(self.served, name))
        url = "https://127.0.0.1:%d/files/%s" % (self.server.port, name)
        with open(os.path.join(self.served, "check.xml"), "w") as f:
            f.write(text if text is not None else
                    DESCRIPTION.format(update=update, silent=silent, size=size, url=url))

    def updater(self, mode=0, answers="", url=None):
        if url is None:
            url = "https://127.0.0.1:%d/files/check.xml" % self.server.port
        args = [program(), "-Upgrade", "-UpdateUrl=" + urllib.parse.quote_plus(url)]
        if mode in (1, 2):
            args.append("-Silent")
        if mode == 2:
            args.append("-CheckUpdate")
        args += ["-ProductName=Tarvixo", "-ReleaseTime=2026-12-17+10%3A00%3A00"]
        env = dict(os.environ, TARVIXO_HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                   TARVIXO_TEST_CA_FILE=self.server.ca_file)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = subprocess.run(args, input=answers, capture_output=True, text=True, env=env,
                                timeout=120)
        self.output = result.stdout
        return result

    def installed(self, tries=100):
        # The installer is started without waiting for it.
        for _ in range(tries):
            if os.path.exists(self.marker):
                with open(self.marker) as f:
                    return f.read().strip()
            threading.Event().wait(0.05)
        return None

    def package_requests(self, name="setup.run"):
        return [r for r in self.server.requests if r == "/files/" + name]

    def kept(self, name="setup.run"):
        return os.path.join(self.home, "Update", name)

    def start_gui(self):
        self.gui = FakeGui(self.runtime)

    # -- the branches ------------------------------------------------------------------------

    def test_request_carries_the_arguments_and_answers_without_an_update(self):
        cases = [
            (NO_ENTRY, "Already update to date!"),
            (DESCRIPTION.format(update="NO", silent="NO", size=0, url="x"), "Already up to date!"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                self.describe(text=text)
                self.server.requests.clear()
                self.updater(mode=0)
                self.assertIn("Update: " + message, self.output)
                self.assertEqual([], self.package_requests())
        self.updater(mode=2)
        self.assertEqual("", self.output)  # silent: no box
        self.assertIn("/files/check.xml?Upgrade&Silent&CheckUpdate&ProductName=Tarvixo&"
                      "ReleaseTime=2026-12-17+10%3A00%3A00", self.server.requests)

    def test_background_check_downloads_sized_packages_and_notifies_the_gui(self):
        self.start_gui()
        self.describe()
        result = self.updater(mode=2)
        self.assertEqual(0, result.returncode, self.output + result.stderr)
        self.assertEqual(["New version available!"], self.gui.notices)
        with open(self.kept(), "rb") as kept, open(self.package, "rb") as served:
            self.assertEqual(served.read(), kept.read())
        self.assertIsNone(self.installed(tries=10))
        self.assertEqual([], [f for f in os.listdir(os.path.dirname(self.kept()))
                              if f not in ("setup.run", ".lock")])

        # The next interactive check finds the package complete: one question, no download.
        self.server.requests.clear()
        self.updater(mode=0, answers="y\n")
        self.assertEqual([], self.package_requests())
        self.assertEqual(1, self.output.count("Upgrade now?"))
        self.assertIn("Faster lists.\nFewer clicks.", self.output)
        self.assertEqual("installed", self.installed())

    def test_background_check_without_a_size_only_notifies(self):
        self.start_gui()
        self.describe(size=0)
        self.updater(mode=2)
        self.assertEqual(["New version available!"], self.gui.notices)
        self.assertEqual([], self.package_requests())
        self.assertIsNone(self.installed(tries=10))

    def test_forced_update_runs_silently_even_in_a_check(self):
        self.start_gui()
        for size in (None, 0):
            with self.subTest(size=size):
                if os.path.exists(self.marker):
                    os.unlink(self.marker)
                self.describe(silent="YES", size=size)
                self.updater(mode=2)
                self.assertEqual("installed --silent", self.installed())
                self.assertEqual([], self.gui.notices)
                self.assertNotIn("Upgrade now?", self.output)

    def test_auto_update_off_ends_quietly_before_any_download(self):
        self.settings({"AutoUpdate": "0", "UpdatePublicKey": self.public_key})
        self.describe()
        self.updater(mode=0, answers="y\n")
        self.assertEqual("", self.output)
        self.assertEqual([], self.package_requests())

    def test_interactive_update_asks_downloads_checks_and_runs(self):
        for size in (None, 0):
            with self.subTest(size=size):
                shutil.rmtree(os.path.join(self.home, "Update"), ignore_errors=True)
                if os.path.exists(self.marker):
                    os.unlink(self.marker)
                self.describe(size=size)
                self.server.requests.clear()
                self.updater(mode=0, answers="n\n")
                self.assertIn("Tarvixo New version available. Upgrade now?", self.output)
                self.assertEqual([], self.package_requests())
                self.updater(mode=0, answers="y\n")
                self.assertEqual(1, len(self.package_requests()))
                self.assertEqual("installed", self.installed())

    def test_a_package_of_another_size_is_downloaded_again(self):
        os.makedirs(os.path.join(self.home, "Update"))
        with open(self.package, "rb") as f:
            with open(self.kept(), "wb") as kept:
                kept.write(f.read()[:-1])
        self.describe()
        self.updater(mode=0, answers="y\n")
        self.assertEqual(1, len(self.package_requests()))
        self.assertEqual(os.path.getsize(self.package), os.path.getsize(self.kept()))
        self.assertEqual("installed", self.installed())

    def test_a_download_short_of_the_announced_size_is_deleted(self):
        self.describe(size=os.path.getsize(self.package) + 1)
        self.updater(mode=0, answers="y\n")
        self.assertEqual(1, len(self.package_requests()))
        self.assertFalse(os.path.exists(self.kept()))
        self.assertIsNone(self.installed(tries=10))

    def test_a_package_that_fails_its_signature_is_deleted_and_never_runs(self):
        cases = {
            "unsigned.run": None,
            "tampered.run": "tamper",
            "othersigner.run": "other",
        }
        for name, how in cases.items():
            with self.subTest(name=name):
                path = self.make_package(name, sign=how is not None)
                if how == "tamper":
                    with open(path, "a") as f:
                        f.write("echo more\n")
                if how == "other":
                    other = os.path.join(self.work, "other.pem")
                    run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", other])
                    run(["openssl", "pkeyutl", "-sign", "-inkey", other, "-rawin", "-in", path,
                         "-out", path + ".sig"])
                for size in (None, 0):
                    self.describe(name=name, size=size)
                    self.updater(mode=0, answers="y\n")
                    self.assertIn("failed its signature check", self.output)
                    self.assertFalse(os.path.exists(self.kept(name)))
                    self.assertIsNone(self.installed(tries=10))
        # A package that was left in the folder is checked again before it runs.
        os.makedirs(os.path.join(self.home, "Update"), exist_ok=True)
        shutil.copy(os.path.join(self.served, "tampered.run"), self.kept("tampered.run"))
        self.describe(name="tampered.run")
        self.server.requests.clear()
        self.updater(mode=0, answers="y\n")
        self.assertEqual([], self.package_requests("tampered.run"))
        self.assertFalse(os.path.exists(self.kept("tampered.run")))
        self.assertIsNone(self.installed(tries=10))

    def test_without_a_key_updates_are_refused(self):
        self.settings({"AutoUpdate": "1"})
        self.describe()
        self.updater(mode=0, answers="y\n")
        self.assertIn("no key to check update packages is set", self.output)
        self.assertEqual([], self.package_requests())

    def test_a_second_updater_waits_for_the_first(self):
        os.makedirs(os.path.join(self.home, "Update"))
        for size in (None, 0):
            with self.subTest(size=size), open(os.path.join(self.home, "Update", ".lock"),
                                               "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                self.describe(size=size)
                self.updater(mode=0, answers="y\n")
                self.assertIn("Another update processing running, please wait for it to "
                              "finish.", self.output)
                self.assertEqual([], self.package_requests())
                self.updater(mode=1)
                self.assertEqual("", self.output)

    def test_network_and_server_failures(self):
        subprocess.run(["ip", "route", "del", "default"], check=False)
        try:
            self.describe()
            self.updater(mode=0)
            self.assertIn("Network connection failed!", self.output)
            self.assertEqual([], self.server.requests)
        finally:
            subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        self.updater(mode=0, url="https://127.0.0.1:%d/files/none.xml" % self.server.port)
        self.assertIn("Network connection failed!", self.output)
        # A certificate nobody trusted: the description is never read.
        env_ca = self.server.ca_file
        try:
            self.server.ca_file = "/etc/ssl/certs/ca-certificates.crt"
            self.updater(mode=0)
        finally:
            self.server.ca_file = env_ca
        self.assertIn("Network connection failed!", self.output)
        self.updater(mode=0, url="")
        self.assertIn("No update server is set.", self.output)

    def test_port_443_is_fetched_over_tls_whatever_the_scheme(self):
        server = DownloadServer(self.served, tls=True, port=443, cert_folder=self.home).start()
        try:
            self.server.ca_file, saved = server.ca_file, self.server.ca_file
            self.describe(text=NO_ENTRY)
            self.updater(mode=0, url="http://127.0.0.1:443/files/check.xml")
            self.assertIn("Already update to date!", self.output)
            self.assertTrue(any(r.startswith("/files/check.xml?Upgrade") for r in server.requests))
        finally:
            self.server.ca_file = saved
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    unittest.main()
