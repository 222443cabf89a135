"""The network utilities on real interfaces, inside the test network namespace: a veth link to
a second host that receives the Wake-on-LAN datagrams, dnsmasq for the DNS lookup on given
servers (after a server that never answers). The checks themselves are a gtest of the core test
program, run here with the environment describing what was made."""
import os
import socket
import subprocess
import sys
import time

from dns_upstream import DnsUpstream
from veth_peer import LOCAL, PEER, VethPeer

BUILD_DIR = os.path.dirname(os.environ["TARVIXO_BIN"])
TEST_PROGRAM = os.path.join(BUILD_DIR, "tests", "test_core")
SECOND = "192.168.77.1"  # a second address on the link: one datagram per host address
MAC = "00:11:22:33:44:55"
SILENT = "10.200.0.2"    # receives DNS queries and never answers

RECEIVER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 4000))
s.settimeout(15)
print("ready", flush=True)
got = []
try:
    while len(got) < 3:
        data, sender = s.recvfrom(2048)
        got.append("%s %d %s" % (sender[0], len(data), data.hex()))
        s.settimeout(2)
except socket.timeout:
    pass
print("\n".join(got), flush=True)
"""


def main():
    with VethPeer(local_link="tvxw0", peer_link="tvxw1") as peer, \
            DnsUpstream("10.200.0.1", {"www.upstream.test": "10.200.0.5"}):
        # Broadcast addresses as a LAN's hosts have them ("brd +"), so that the peer takes the
        # directed broadcasts of both networks as its own.
        for command in (["ip", "addr", "del", LOCAL + "/24", "dev", "tvxw0"],
                        ["ip", "addr", "add", LOCAL + "/24", "brd", "+", "dev", "tvxw0"],
                        ["ip", "addr", "add", SECOND + "/24", "brd", "+", "dev", "tvxw0"]):
            subprocess.run(command, check=True)
        for command in (["ip", "addr", "del", PEER + "/24", "dev", "tvxw1"],
                        ["ip", "addr", "add", PEER + "/24", "brd", "+", "dev", "tvxw1"],
                        ["ip", "addr", "add", "192.168.77.2/24", "brd", "+", "dev", "tvxw1"]):
            peer.run(command, check=True)
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind((SILENT, 53))
        receiver = subprocess.Popen(["nsenter", "-t", str(peer.process.pid), "-n",
                                     "/usr/bin/python3", "-c", RECEIVER],
                                    stdout=subprocess.PIPE, text=True)
        assert receiver.stdout.readline().strip() == "ready"
        env = dict(os.environ,
                   TARVIXO_LIVE_WOL_MAC=MAC,
                   TARVIXO_LIVE_LOCAL=LOCAL,
                   TARVIXO_LIVE_PICKED=SECOND,  # the first address in 192.0.0.0/3
                   TARVIXO_LIVE_DNS_NAME="www.upstream.test",
                   TARVIXO_LIVE_DNS_ANSWER="10.200.0.5",
                   TARVIXO_LIVE_DNS_SERVERS="%s;10.200.0.1" % SILENT)
        result = subprocess.run([TEST_PROGRAM, "--gtest_filter=NetworkUtilitiesLiveTest.*",
                                 "--gtest_brief=1"], env=env, capture_output=True, text=True,
                                timeout=120)
        lines = receiver.communicate(timeout=30)[0].split("\n")
        silent.close()
    ok = result.returncode == 0 and "1 test" in result.stdout and "SKIPPED" not in result.stdout
    print(result.stdout + result.stderr)
    datagrams = sorted(l for l in lines if l.strip())
    print("received:", datagrams)
    expected_payload = "ff" * 6 + "001122334455" * 16 + "00" * 6
    expected = sorted("%s 108 %s" % (source, expected_payload) for source in (LOCAL, SECOND))
    if datagrams != expected:
        print("FAIL: one magic packet per host address expected:", expected)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
