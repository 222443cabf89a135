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
import threading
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
    def __init__(self, address, names, domain="upstream.test", port=53, prefix=()):
        """prefix: words put before the command (nsenter into another host's namespace)."""
        self.prefix = list(prefix)
        self.address = address
        self.port = port
        self.names = dict(names)
        self.domain = domain
        self.process = None

    def __enter__(self):
        program = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"
        args = self.prefix + [program, "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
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


class DroppingUpstream:
    """A name server that answers its own names, says "no such name" for every other name
    except those under drop_suffix, whose queries it reads and never answers: an upstream
    that has gone dead for them.

        with DroppingUpstream("10.200.0.1", {"www.upstream.test": "10.200.0.5"}) as upstream:
            upstream.dropped   # how many queries went unanswered so far
    """

    def __init__(self, address, names, drop_suffix=".dead.test", port=53):
        self.address = address
        self.port = port
        self.names = dict(names)
        self.drop_suffix = drop_suffix
        self.dropped = 0
        self._socket = None
        self._thread = None
        self._stop = threading.Event()

    def __enter__(self):
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((self.address, self.port))
        self._socket.settimeout(0.2)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(10)
        self._socket.close()

    def _serve(self):
        while not self._stop.is_set():
            try:
                data, sender = self._socket.recvfrom(4096)
            except socket.timeout:
                continue
            try:
                request = dnslib.DNSRecord.parse(data)
            except Exception:  # not a DNS message: nothing to answer
                continue
            name = str(request.q.qname).rstrip(".")
            if name.endswith(self.drop_suffix):
                self.dropped += 1
                continue
            reply = request.reply()
            if name in self.names:
                reply.add_answer(dnslib.RR(name, dnslib.QTYPE.A,
                                           rdata=dnslib.A(self.names[name])))
            else:
                reply.header.rcode = dnslib.RCODE.NXDOMAIN
            self._socket.sendto(reply.pack(), sender)
