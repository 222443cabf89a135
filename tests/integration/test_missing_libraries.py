"""The engine without libcurl, libcrypto, libpam and the GSSAPI library, which it loads only
when it first fetches, hashes or checks a login: the program starts and serves proxy requests,
and a request that needs one of them fails as a failed fetch does (a 502 page) instead of ending
the engine. The libraries are hidden from the engine alone, by a mount namespace of its own in
which /dev/null stands over them. The web cache is on, so that plain requests ask for a hash of
their URL."""
import ctypes.util
import os
import signal
import socket
import subprocess
import tempfile
import unittest

from origin_server import OriginServer
from tarvixo import (CLEAN_ENV, DEFAULT_INI, merge_ini, program, recv_all, wait_listening,
                     write_ini)

ORIGIN = "10.200.0.1"
HTTP_PORT = DEFAULT_INI["Port"]["HTTP"]
FTP_HOST = "10.200.0.3"


def library_path(name):
    """The file the dynamic loader opens for a library's name ("crypto" -> its libcrypto)."""
    soname = ctypes.util.find_library(name)
    out = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.strip().startswith(soname + " ") and "x86-64" in line:
            return os.path.realpath(line.split("=>")[1].strip())
    raise RuntimeError("no %s" % soname)


def request(url):
    with socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=30) as s:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % url.encode())
        return recv_all(s)


class MissingLibrariesTest(unittest.TestCase):
    def test_engine_serves_without_them_and_only_their_features_fail(self):
        home = tempfile.mkdtemp(prefix="tarvixo-home-")
        write_ini(os.path.join(home, "Tarvixo.ini"),
                  merge_ini(DEFAULT_INI, {"System": {"StartHttp": 1, "StartFTPWeb": 1,
                                                     "WebCacheEx": 1, "WebCached": 1}}))
        hidden = [library_path(name) for name in ("crypto", "curl", "pam", "gssapi_krb5")]
        hide = " && ".join('mount --bind /dev/null "%s"' % path for path in hidden)
        env = dict(CLEAN_ENV, TARVIXO_HOME=home, TARVIXO_SYSTEMCTL="/bin/false")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        origin = OriginServer((ORIGIN, 8000))
        stderr_path = os.path.join(home, "engine.stderr")
        try:
            with open(stderr_path, "wb") as err:
                engine = subprocess.Popen(
                    ["unshare", "--mount", "sh", "-c", hide + ' && exec "$0" -service',
                     program()], env=env, stdout=subprocess.DEVNULL, stderr=err)
                try:
                    self.assertTrue(wait_listening(HTTP_PORT, timeout=20))
                    # An ftp:// URL is fetched with libcurl: without it, the gateway's page.
                    answer = request("ftp://%s/file.txt" % FTP_HOST)
                    self.assertTrue(answer.startswith(b"HTTP/1.1 502 ")
                                    or answer.startswith(b"HTTP/1.0 502 "), answer[:200])
                    # Plain requests go on, before and after a second failed fetch.
                    for url in ["http://%s:8000/small" % ORIGIN, "ftp://%s/again" % FTP_HOST,
                                "http://%s:8000/small" % ORIGIN]:
                        answer = request(url)
                        if url.startswith("http:"):
                            self.assertTrue(answer.endswith(b"\r\n\r\nsmall page\n"), answer)
                    self.assertIsNone(engine.poll())
                finally:
                    engine.send_signal(signal.SIGTERM)
                    status = engine.wait(timeout=30)
            with open(stderr_path, encoding="utf-8", errors="replace") as f:
                journal = f.read()
            self.assertEqual(0, status, journal)
            # Said once for each, however many calls failed: the web cache hashed every plain
            # request's URL, and the ftp:// URLs were fetched.
            self.assertEqual(1, journal.count("libcrypto.so.3 cannot be used"), journal)
            self.assertEqual(1, journal.count("libcurl.so.4 cannot be used"), journal)
        finally:
            origin.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
