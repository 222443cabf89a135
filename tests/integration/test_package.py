"""The Debian package, made by CPack from this build, unpacked into a scratch root with dpkg -x:
the program runs "-service" from there with its program folder beside it and serves a proxy
request."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from origin_server import OriginServer
from tarvixo import CLEAN_ENV, DEFAULT_INI, merge_ini, wait_listening, write_ini

BUILD_DIR = os.path.dirname(os.environ["TARVIXO_BIN"])
ORIGIN = "10.200.0.1"
HTTP_PORT = DEFAULT_INI["Port"]["HTTP"]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tarvixo-package-")
        subprocess.run(["cpack", "-G", "DEB", "--config",
                        os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.folder],
                       check=True, capture_output=True, timeout=300)
        debs = [f for f in os.listdir(cls.folder) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.folder, debs[0])
        cls.root = os.path.join(cls.folder, "root")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True, timeout=120)
        cls.program_folder = os.path.join(cls.root, "opt", "tarvixo")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_control_names_the_package_and_its_library_dependencies(self):
        fields = subprocess.run(["dpkg-deb", "-f", self.deb, "Package", "Depends"],
                                check=True, capture_output=True, text=True).stdout
        self.assertIn("Package: tarvixo", fields)
        # The GUI module's toolkit, and the libraries that the program loads when it first
        # fetches, hashes or checks a system or NTLM login, are dependencies like the program's
        # own libraries.
        for library in ["libc6", "libssl3", "libstdc++6", "libqt6widgets6", "libcurl4",
                        "libpam0g", "libgssapi-krb5-2"]:
            self.assertIn(library, fields)

    def test_program_exports_no_name_of_the_libraries_it_loads_late(self):
        # Exported, the program's stand-ins for the functions of the libraries that it loads late
        # would take the place of the libraries' own once these are loaded.
        symbols = subprocess.run(["readelf", "--dyn-syms", "-W",
                                  os.path.join(self.program_folder, "Tarvixo")],
                                 check=True, capture_output=True, text=True).stdout
        defined = [line.split()[-1] for line in symbols.splitlines()
                   if len(line.split()) >= 8 and line.split()[6] != "UND"]
        self.assertTrue(defined)
        self.assertEqual([], [name for name in defined
                              if name.startswith(("curl_", "EVP_", "HMAC", "MD4_", "DES_",
                                                  "pam_", "gss_"))])

    def test_program_folder_holds_the_program_its_data_and_the_manual(self):
        for path in ["Tarvixo", "TarvixoGui.so", "Web", "Language/Language.xml",
                     "Language/enu.ini", "web", "share/man/man1/Tarvixo.1",
                     "doc/administration.md"]:
            self.assertTrue(os.path.exists(os.path.join(self.program_folder, path)), path)
        self.assertTrue(os.access(os.path.join(self.program_folder, "Tarvixo"), os.X_OK))
        result = subprocess.run(["man", "-l", "-P", "cat",
                                 os.path.join(self.program_folder, "share/man/man1/Tarvixo.1")],
                                capture_output=True, text=True, timeout=60)
        if result.returncode == 0:  # man-db may be absent; the file is checked above
            self.assertIn("-installsvr", result.stdout)

    def test_installed_program_runs_as_a_service_from_its_folder(self):
        program = os.path.join(self.program_folder, "Tarvixo")
        write_ini(os.path.join(self.program_folder, "Tarvixo.ini"),
                  merge_ini(DEFAULT_INI, {"System": {"StartHttp": 1}}))
        env = {k: v for k, v in CLEAN_ENV.items() if k != "TARVIXO_HOME"}
        env.update(TARVIXO_SYSTEMCTL="/bin/false",
                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=1")
        origin = OriginServer((ORIGIN, 8000))
        stderr_path = os.path.join(self.folder, "engine.stderr")
        try:
            with open(stderr_path, "wb") as err:
                engine = subprocess.Popen([program, "-service"], env=env,
                                          stdout=subprocess.DEVNULL, stderr=err)
                try:
                    self.assertTrue(wait_listening(HTTP_PORT, timeout=20))
                    result = subprocess.run(
                        ["curl", "-sS", "--max-time", "30", "-x",
                         "http://127.0.0.1:%d" % HTTP_PORT, "http://%s:8000/small" % ORIGIN],
                        capture_output=True, timeout=60, env=CLEAN_ENV)
                    self.assertEqual(b"small page\n", result.stdout, result.stderr)
                    # The engine never loads the GUI module, nor the toolkit under it.
                    with open("/proc/%d/maps" % engine.pid) as f:
                        mapped = f.read()
                    self.assertNotIn("TarvixoGui.so", mapped)
                    self.assertNotIn("libQt6", mapped)
                    self.assertNotIn("libcurl", mapped)  # nothing was fetched
                    self.assertNotIn("libcrypto", mapped)  # nor signed or hashed
                    self.assertNotIn("libpam", mapped)  # nor a login checked
                    self.assertNotIn("libgssapi", mapped)
                finally:
                    engine.send_signal(signal.SIGTERM)
                    status = engine.wait(timeout=30)
            with open(stderr_path, encoding="utf-8", errors="replace") as f:
                journal = f.read()
            self.assertEqual(0, status, journal)
            self.assertIn("HTTP proxy listening on 0.0.0.0 port %d" % HTTP_PORT, journal)
            # The program folder is the installed one: its secret and logs are written there.
            self.assertTrue(os.path.exists(os.path.join(self.program_folder, "Control.key")))
            self.assertTrue(os.path.isdir(os.path.join(self.program_folder, "Log")))
        finally:
            origin.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
