"""squid as a real upstream proxy for tests and benchmarks: a minimal configuration in a folder of
its own (no disk cache, no DNS, logs and pid file there), optionally wanting an NTLM login that
squid's NTLM test helper accepts for any user and password.

    with SquidProxy(("10.200.0.7", 3128), ntlm=True) as squid:
        ...                      # squid.access_log() lists the lines squid logged
"""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

NTLM_HELPER = "/usr/lib/squid/ntlm_fake_auth"


def config(folder, address, ntlm):
    lines = [
        "http_port %s:%d" % address,
        "pid_filename %s/squid.pid" % folder,
        "cache_log %s/cache.log" % folder,
        "access_log stdio:%s/access.log" % folder,
        "cache_store_log none",
        "coredump_dir %s" % folder,
        "netdb_filename none",
        "pinger_enable off",
        # Targets are addresses; nothing needs a name server inside the test namespace.
        "dns_nameservers 127.0.0.1",
        "cache deny all",
        "cache_mem 8 MB",
        "shutdown_lifetime 0 seconds",
        "visible_hostname squid.test",
    ]
    if ntlm:
        lines += [
            "auth_param ntlm program %s" % NTLM_HELPER,
            "auth_param ntlm children 2",
            "acl auth proxy_auth REQUIRED",
            "http_access allow auth",
        ]
    else:
        lines.append("http_access allow all")
    lines.append("http_access deny all")
    return "\n".join(lines) + "\n"


class SquidProxy:
    def __init__(self, address, ntlm=False):
        self.address = address
        self.folder = tempfile.mkdtemp(prefix="squid-")
        # Started as root, squid works as its own system user, which must write the folder.
        if os.geteuid() == 0:
            try:
                user = pwd.getpwnam("proxy")
                os.chown(self.folder, user.pw_uid, user.pw_gid)
            except KeyError:
                pass
        self.conf = os.path.join(self.folder, "squid.conf")
        with open(self.conf, "w") as f:
            f.write(config(self.folder, address, ntlm))
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, kind, value, tb):
        self.stop()
        if kind is None:
            shutil.rmtree(self.folder, ignore_errors=True)
        else:
            print("squid folder kept: %s\n%s" % (self.folder, self.cache_log()[-4000:]))

    def start(self, timeout=20.0):
        self.process = subprocess.Popen(["squid", "-N", "-f", self.conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("squid ended early:\n" + self.cache_log())
            try:
                with socket.create_connection(self.address, timeout=0.5):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("squid does not listen:\n" + self.cache_log())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def read(self, name):
        try:
            with open(os.path.join(self.folder, name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def cache_log(self):
        return self.read("cache.log")

    def access_log(self):
        """Each logged request as a list of fields: time, elapsed, client, result/status, bytes,
        method, URL, user, hierarchy/peer, type."""
        return [line.split() for line in self.read("access.log").splitlines() if line.strip()]
