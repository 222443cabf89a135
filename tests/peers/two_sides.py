"""This host on the edge of a LAN: a LAN side and an Internet side, each a second host on a veth
link, the default route through the Internet side, and DNS down (a resolver that nobody
answers, so names fail at once and the engine's check sites cannot be found).

    with TwoSides("192.168.50.1", "192.168.50.2", "203.0.113.5", "203.0.113.1") as sides:
        sides.lan.run(["curl", ...])     # a client on the LAN
        sides.wan.run(["curl", ...])     # a client on the Internet
"""
import os
import subprocess
import tempfile

from veth_peer import VethPeer


class TwoSides:
    def __init__(self, lan_host, lan_client, wan_host, wan_gateway, prefix="tvx"):
        self.addresses = (lan_host, lan_client, wan_host, wan_gateway)
        self.prefix = prefix
        self.lan = None
        self.wan = None
        self.mounted = False

    def __enter__(self):
        lan_host, lan_client, wan_host, wan_gateway = self.addresses
        try:
            resolv = os.path.join(tempfile.mkdtemp(prefix="two-sides-"), "resolv.conf")
            with open(resolv, "w") as f:
                f.write("nameserver 127.0.0.1\n")
            subprocess.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
            self.mounted = True
            self.lan = VethPeer(self.prefix + "-lan", self.prefix + "-lanp", lan_host,
                                lan_client).__enter__()
            self.wan = VethPeer(self.prefix + "-wan", self.prefix + "-wanp", wan_host,
                                wan_gateway).__enter__()
            subprocess.run(["ip", "route", "add", "default", "via", wan_gateway], check=True)
        except Exception:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for peer in (self.wan, self.lan):
            if peer:
                peer.__exit__(None, None, None)
        if self.mounted:
            subprocess.run(["umount", "/etc/resolv.conf"])
