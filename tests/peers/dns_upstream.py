"""A real upstream DNS server for tests: dnsmasq answering a few names of its own, with every
other name under its domain answered "no such name", and no forwarding anywhere.

    with DnsUpstream("10.200.0.1", {"www.upstream.test": "10.200.0.5"}) as upstream:
        with resolv_conf(upstream.address):   # this process's resolver asks it
            ...
"""
import contextlib
import os
import shutil
import socket
import subprocess
import tempfile
import time

import dnslib


def query_a(server, name, port=53, timeout=2.0, edns=False):
    """One A query over UDP: the reply's dnslib record, or None when nothing came."""
    request = dnslib.DNSRecord.question(name, "A")
    if edns:
        request.add_ar(dnslib.EDNS0())
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(request.pack(), (server, port))
        try:
            data, _ = s.recvfrom(4096)
        except socket.timeout:
            return None
    return dnslib.DNSRecord.parse(data)


class DnsUpstream:
    def __init__(self, address, names, domain="upstream.test", port=53):
        self.address = address
        self.port = port
        self.names = dict(names)
        self.domain = domain
        self.process = None

    def __enter__(self):
        program = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"
        args = [program, "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                "--no-hosts", "--bind-interfaces", "--listen-address=" + self.address,
                "--port=%d" % self.port, "--pid-file=", "--user=root", "--cache-size=0",
                "--local=/%s/" % self.domain]
        args += ["--host-record=%s,%s" % (name, address) for name, address in self.names.items()]
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        probe = next(iter(self.names))
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("dnsmasq ended (%s)" % self.process.returncode)
            reply = query_a(self.address, probe, self.port, timeout=0.2)
            if reply is not None and reply.rr:
                return self
        self.__exit__(None, None, None)
        raise RuntimeError("dnsmasq does not answer on %s" % self.address)

    def __exit__(self, *exc):
        if self.process:
            self.process.terminate()
            self.process.wait(10)


@contextlib.contextmanager
def _mounted_over(target, content):
    """A file with content mounted over target for the block, in this mount namespace only
    (the test wrapper made it, so the host's own file is untouched)."""
    fd, path = tempfile.mkstemp(prefix="tarvixo-%s." % os.path.basename(target))
    with os.fdopen(fd, "w") as f:
        f.write(content)
    os.chmod(path, 0o644)
    subprocess.run(["mount", "--bind", path, target], check=True)
    try:
        yield
    finally:
        subprocess.run(["umount", target], check=False)
        os.unlink(path)


def resolv_conf(*servers, timeout=2):
    """Points this namespace's resolver at the servers, which it asks once and waits timeout
    seconds for."""
    return _mounted_over("/etc/resolv.conf", "".join("nameserver %s\n" % s for s in servers) +
                         "options timeout:%d attempts:1\n" % timeout)


def hosts_file(lines):
    """Adds lines to this namespace's /etc/hosts for the block."""
    with open("/etc/hosts", encoding="utf-8") as f:
        current = f.read()
    return _mounted_over("/etc/hosts", current + "".join(line + "\n" for line in lines))
