"""The three Debian packages, made by CPack from this build and unpacked into scratch roots with
dpkg -x: the engine package needs no display library, runs "-service" from its own program
folder and serves a proxy request; the GUI and viewer packages hold their parts."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from origin_server import OriginServer
from tarvixo import CLEAN_ENV, DEFAULT_INI, merge_ini, program_version, wait_listening, write_ini

BUILD_DIR = os.path.dirname(os.environ["TARVIXO_BIN"])
ORIGIN = "10.200.0.1"
HTTP_PORT = DEFAULT_INI["Port"]["HTTP"]
PACKAGES = ["tarvixo", "tarvixo-gui", "tarvixo-viewer"]
# Names of display and GUI libraries: none may be a dependency of the engine package.
DISPLAY_LIBRARY = re.compile(r"qt|gtk|webkit|javascriptcore|libx|xcb|wayland|gdk|cairo|pango|"
                             r"libgl|egl|fontconfig|freetype", re.I)


def control_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], check=True, capture_output=True,
                          text=True).stdout.strip()


def package_names(relation):
    """The package names of a Depends-style field ("a (>= 1), b | c" -> ["a", "b", "c"])."""
    return [alternative.split()[0] for part in relation.split(",") if part.strip()
            for alternative in part.split("|")]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tarvixo-package-")
        subprocess.run(["cpack", "-G", "DEB", "--config",
                        os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.folder],
                       check=True, capture_output=True, timeout=600)
        cls.version = program_version()
        cls.debs = {}
        for name in os.listdir(cls.folder):
            if name.endswith(".deb"):
                cls.debs[name.split("_")[0]] = os.path.join(cls.folder, name)
        # Each package alone in its own root: the engine's must run without the others.
        cls.roots = {}
        for package, deb in cls.debs.items():
            root = os.path.join(cls.folder, "root-" + package)
            subprocess.run(["dpkg", "-x", deb, root], check=True, timeout=120)
            cls.roots[package] = root
        cls.program_folder = os.path.join(cls.roots.get("tarvixo", cls.folder), "opt", "tarvixo")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_three_packages_of_the_programs_version(self):
        self.assertEqual(sorted(PACKAGES), sorted(self.debs))
        for package, deb in self.debs.items():
            with self.subTest(package):
                self.assertEqual(package, control_field(deb, "Package"))
                self.assertEqual(self.version, control_field(deb, "Version"))
                self.assertTrue(os.path.basename(deb).startswith(
                    "%s_%s_" % (package, self.version)), deb)

    def test_dependencies_of_each_package(self):
        engine = self.debs["tarvixo"]
        depends = control_field(engine, "Depends")
        # The libraries that the engine links, and those it loads when it first fetches,
        # hashes, checks a system login or resolves a name; nothing of a display.
        for library in ["libc6", "libstdc++6", "libcurl4", "libssl3", "libpam0g", "libc-ares2"]:
            self.assertIn(library, package_names(depends))
        self.assertEqual([], [name for name in package_names(depends)
                              if DISPLAY_LIBRARY.search(name)], depends)
        # NTLM logins of system accounts only: recommended, not required.
        self.assertIn("libgssapi-krb5-2", package_names(control_field(engine, "Recommends")))

        gui = control_field(self.debs["tarvixo-gui"], "Depends")
        self.assertIn("tarvixo (= %s)" % self.version, gui)
        self.assertIn("libqt6widgets6", package_names(gui))
        viewer = control_field(self.debs["tarvixo-viewer"], "Depends")
        self.assertIn("libwebkit2gtk-4.1-0", package_names(viewer))
        self.assertNotIn("tarvixo", package_names(viewer))

    def test_each_package_holds_its_part(self):
        cases = [  # (package, paths it holds, paths it must not hold), under its root
            ("tarvixo",
             ["opt/tarvixo/Tarvixo", "opt/tarvixo/Language/Language.xml",
              "opt/tarvixo/Language/enu.ini", "opt/tarvixo/web",
              "opt/tarvixo/share/man/man1/Tarvixo.1", "opt/tarvixo/doc/administration.md",
              "opt/tarvixo/Tarvixo.ini.example", "opt/tarvixo/AccInfo.ini.example"],
             ["opt/tarvixo/TarvixoGui.so", "opt/tarvixo/Web", "usr"]),
            ("tarvixo-gui",
             ["opt/tarvixo/TarvixoGui.so", "usr/share/applications/tarvixo.desktop",
              "usr/share/icons/hicolor/scalable/apps/tarvixo.svg"],
             ["opt/tarvixo/Tarvixo", "opt/tarvixo/Web"]),
            ("tarvixo-viewer", ["opt/tarvixo/Web"],
             ["opt/tarvixo/Tarvixo", "opt/tarvixo/TarvixoGui.so"]),
        ]
        for package, present, absent in cases:
            with self.subTest(package):
                root = self.roots[package]
                for path in present:
                    self.assertTrue(os.path.exists(os.path.join(root, path)), path)
                for path in absent:
                    self.assertFalse(os.path.exists(os.path.join(root, path)), path)
        self.assertTrue(os.access(os.path.join(self.program_folder, "Tarvixo"), os.X_OK))

    def test_description_and_manual_name_every_service(self):
        services = ["HTTP", "HTTPS", "FTP", "gopher", "SOCKS5", "SOCKS4", "SMTP", "POP3",
                    "NNTP", "Telnet", "DNS", "port mapp", "web administration"]
        description = control_field(self.debs["tarvixo"], "Description")
        manual = os.path.join(self.program_folder, "share/man/man1/Tarvixo.1")
        with open(manual) as f:
            page = f.read()
        self.assertIn('"Tarvixo %s"' % self.version, page)
        for service in services:
            with self.subTest(service):
                self.assertIn(service, description)
                self.assertIn(service, page)
        result = subprocess.run(["man", "-l", "-P", "cat", manual], capture_output=True,
                                text=True, timeout=60)
        if result.returncode == 0:  # man-db may be absent; the file is checked above
            self.assertIn("-installsvr", result.stdout)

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

    def test_installed_engine_runs_as_a_service_from_its_folder(self):
        program = os.path.join(self.program_folder, "Tarvixo")
        version = subprocess.run([program, "--version"], capture_output=True, text=True,
                                 timeout=60, check=True).stdout
        self.assertEqual("Tarvixo %s\n" % self.version, version)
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
                    self.assertNotIn("libX11", mapped)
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
