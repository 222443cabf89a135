"""A second host on a real link: a network namespace joined to this one by a veth pair, so that
the kernel learns its MAC address by ARP (loopback has none).

    with VethPeer() as peer:          # this side 10.200.2.1/24, the peer 10.200.2.2/24
        peer.mac                       # "02:..." as the kernel reports it
        peer.run(["curl", ...])        # a command inside the peer's network namespace
"""
import os
import subprocess
import time

LOCAL = "10.200.2.1"
PEER = "10.200.2.2"


def _sh(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout


class VethPeer:
    def __init__(self, local_link="tvx0", peer_link="tvx1", local=LOCAL, peer=PEER):
        self.local_link = local_link
        self.peer_link = peer_link
        self.local = local
        self.peer = peer
        self.process = None
        self.mac = None

    def __enter__(self):
        self.process = subprocess.Popen(["unshare", "--net", "sleep", "3600"])
        pid = str(self.process.pid)
        try:
            # unshare needs a moment to create the namespace before the link can move into it.
            own = os.readlink("/proc/self/ns/net")
            for _ in range(100):
                try:
                    if os.readlink("/proc/%s/ns/net" % pid) != own:
                        break
                except OSError:
                    pass
                time.sleep(0.05)
            _sh("ip", "link", "add", self.local_link, "type", "veth", "peer", "name",
                self.peer_link)
            _sh("ip", "link", "set", self.peer_link, "netns", pid)
            _sh("ip", "addr", "add", self.local + "/24", "dev", self.local_link)
            _sh("ip", "link", "set", self.local_link, "up")
            self.run(["ip", "link", "set", "lo", "up"], check=True)
            self.run(["ip", "addr", "add", self.peer + "/24", "dev", self.peer_link],
                     check=True)
            self.run(["ip", "link", "set", self.peer_link, "up"], check=True)
            words = self.run(["ip", "-o", "link", "show", self.peer_link],
                             check=True).stdout.split()
            self.mac = words[words.index(b"link/ether") + 1].decode().lower()
        except Exception:
            self.__exit__(None, None, None)
            raise
        return self

    def run(self, command, check=False, timeout=120, env=None):
        return subprocess.run(["nsenter", "-t", str(self.process.pid), "-n"] + list(command),
                              capture_output=True, check=check, timeout=timeout, env=env)

    def __exit__(self, *exc):
        subprocess.run(["ip", "link", "del", self.local_link], capture_output=True)
        if self.process:
            self.process.kill()
            self.process.wait()
