"""FTP servers "on the Internet" for the FTP proxy tests.

    with PyFtpServer("10.200.0.1", 21, root) as server: ...     # pyftpdlib, users below
    with ScriptedFtpServer("10.200.0.2", 21, greeting=[...]) as fake: ...   # records lines

PyFtpServer knows "alice" (password "secret", full rights in root) and "anonymous" (read only).

    with VsftpdServer("10.200.0.2", 21, root) as server: ...   # vsftpd (root only), anonymous

VsftpdServer serves root to "anonymous" (any password), which may upload into root/up.
"""
import logging
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

from relay_peers import Listener

USER, PASSWORD = "alice", "secret"


class PyFtpServer:
    def __init__(self, host, port, root):
        quiet = logging.getLogger("pyftpdlib")
        if not quiet.handlers:
            quiet.addHandler(logging.NullHandler())  # serve_forever would log to stderr
        quiet.setLevel(logging.CRITICAL)
        authorizer = DummyAuthorizer()
        authorizer.add_user(USER, PASSWORD, root, perm="elradfmwMT")
        authorizer.add_anonymous(root)
        handler = type("Handler", (FTPHandler,), {})
        handler.authorizer = authorizer
        handler.banner = "pyftpdlib ready"
        handler.passive_ports = range(40000, 40100)
        # One event loop of its own, run and closed by one thread. pyftpdlib's threaded server
        # is not used: it hands each session from the accepting thread's loop to a thread of its
        # own while that session's timer stays behind on the accepting loop, and all its servers
        # in a process share one loop and one stop flag.
        self.loop = IOLoop()
        self.server = FTPServer((host, port), handler, ioloop=self.loop)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping.is_set():
            self.server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
        self.server.close_all()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.stopping.set()
        self.thread.join(timeout=10)


class ScriptedFtpServer(Listener):
    """One connection at a time: sends the greeting lines, then answers USER with 331, PASS
    with 230 and PASV with a 227 that names pasv_host (its own address when None) and a data
    port that it listens on (or with pasv_refusal when one is given); the data connection gets
    data_bytes. RETR is answered with 150, and with 226 once the data connection has been sent
    its bytes and closed. Every line received and every data peer is recorded."""

    def __init__(self, host, port, greeting=("220 fake ready",), pasv_host=None,
                 data_bytes=b"scripted data\n", pasv_refusal=None):
        self.host = host
        self.greeting = list(greeting)
        self.pasv_host = pasv_host or host
        self.pasv_refusal = pasv_refusal
        self.data_bytes = data_bytes
        self.lines = []
        self.data_peers = []
        self.data_sender = None
        super().__init__(host, port)

    def serve(self, conn):
        try:
            self._serve(conn)
        except OSError:
            pass
        finally:
            conn.close()

    def _serve(self, conn):
        for line in self.greeting:
            conn.sendall(line.encode() + b"\r\n")
        reader = conn.makefile("rb")
        for raw in reader:
            line = raw.decode(errors="replace").rstrip("\r\n")
            self.lines.append(line)
            verb = line[:4].upper()
            if verb == "USER":
                conn.sendall(b"331 password please\r\n")
            elif verb == "PASS":
                conn.sendall(b"230 logged in\r\n")
            elif verb == "PASV" and self.pasv_refusal:
                conn.sendall(self.pasv_refusal.encode() + b"\r\n")
            elif verb == "PASV":
                data = socket.create_server((self.host, 0))
                port = data.getsockname()[1]
                fields = self.pasv_host.replace(".", ",")
                conn.sendall(b"227-the next line has the address\r\n")
                conn.sendall(("227 Entering Passive Mode (%s,%d,%d)\r\n"
                              % (fields, port >> 8, port & 255)).encode())
                self.data_sender = threading.Thread(target=self._send_data, args=(data,),
                                                    daemon=True)
                self.data_sender.start()
            elif verb == "RETR" and self.data_sender:
                conn.sendall(b"150 sending\r\n")
                self.data_sender.join(timeout=60)
                conn.sendall(b"226 done\r\n")
            elif verb == "QUIT":
                conn.sendall(b"221 bye\r\n")
                return
            else:
                conn.sendall(b"200 ok\r\n")

    def _send_data(self, data):
        data.settimeout(10)
        try:
            peer_conn, peer = data.accept()
        except OSError:
            return
        finally:
            data.close()
        self.data_peers.append(peer[0])
        peer_conn.sendall(self.data_bytes)
        peer_conn.close()


class VsftpdServer:
    """vsftpd in the foreground on host:port for anonymous logins; needs root (it drops to the
    "ftp" account). root must be owned by root and not writable by others (vsftpd refuses a
    writable root); root/up is made writable for uploads."""

    UPLOADS = "up"

    def __init__(self, host, port, root):
        self.work = tempfile.mkdtemp(prefix="vsftpd-")
        empty = os.path.join(self.work, "empty")
        os.mkdir(empty)
        uploads = os.path.join(root, self.UPLOADS)
        os.makedirs(uploads, exist_ok=True)
        shutil.chown(uploads, user="ftp")
        config = os.path.join(self.work, "vsftpd.conf")
        with open(config, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=%s" % host,
                "listen_port=%d" % port, "background=NO",
                "anonymous_enable=YES", "local_enable=NO", "anon_root=%s" % root,
                "write_enable=YES", "anon_upload_enable=YES", "anon_other_write_enable=YES",
                "pasv_enable=YES", "pasv_min_port=41000", "pasv_max_port=41100",
                "secure_chroot_dir=%s" % empty,
                # No private namespaces or system call filter: the peer runs in the caller's
                # network namespace, which may be a container's.
                "isolate=NO", "isolate_network=NO", "seccomp_sandbox=NO",
                "xferlog_enable=NO", "dirmessage_enable=NO", "syslog_enable=NO",
                "vsftpd_log_file=%s" % os.path.join(self.work, "vsftpd.log"), ""]))
        self.process = subprocess.Popen(["/usr/sbin/vsftpd", config])
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection((host, port), timeout=1).close()
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.close()
                    raise RuntimeError("vsftpd did not start")
                time.sleep(0.05)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        shutil.rmtree(self.work, ignore_errors=True)
