"""Local address detection on real interfaces.

Runs inside the test network namespace: a veth pair gets LAN and "Internet" addresses, a web
server listens on the Internet side, and the settings' detection (run as a filtered gtest of
the core test program) must tell the addresses apart.
"""
import json
import os
import socket
import subprocess
import sys
import threading

BUILD_DIR = os.path.dirname(os.environ["TARVIXO_BIN"])
TEST_PROGRAM = os.path.join(BUILD_DIR, "tests", "test_core")
LAN = "192.168.0.1"
INTERNET = "203.0.113.5"
EXTRA = "10.0.0.2"


def ip(*args):
    subprocess.run(["ip", *args], check=True)


def host_addresses():
    """IPv4 addresses of up, non-loopback interfaces in the kernel's order."""
    links = {l["ifname"]: l for l in json.loads(
        subprocess.run(["ip", "-j", "link", "show"], check=True, capture_output=True,
                       text=True).stdout)}
    out = []
    for entry in json.loads(subprocess.run(["ip", "-j", "-4", "addr", "show"], check=True,
                                           capture_output=True, text=True).stdout):
        flags = links[entry["ifname"]]["flags"]
        if "LOOPBACK" in flags or "UP" not in flags:
            continue
        out += [a["local"] for a in entry.get("addr_info", [])]
    return out


class WebServer:
    """Accepts and closes connections on port 80, like a web site that answers."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, 80))
        self.sock.listen(16)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.close()

    def stop(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        self.thread.join(5)


def run_detection(meaning, detect, web_sites, local_ip, expect_local, expect_internet,
                  expect_found):
    env = dict(os.environ,
               TARVIXO_LIVE_DETECT=str(detect),
               TARVIXO_LIVE_HOST=",".join(host_addresses()),
               TARVIXO_LIVE_WEB_SITES=web_sites,
               TARVIXO_LIVE_LOCALIP=local_ip,
               TARVIXO_LIVE_EXPECT_LOCAL=",".join(expect_local),
               TARVIXO_LIVE_EXPECT_INTERNET=expect_internet,
               TARVIXO_LIVE_EXPECT_FOUND=str(expect_found))
    result = subprocess.run(
        [TEST_PROGRAM, "--gtest_filter=LocalAddressesLiveTest.*", "--gtest_brief=1"],
        env=env, capture_output=True, text=True, timeout=120)
    if result.returncode != 0 or "1 test" not in result.stdout or "SKIPPED" in result.stdout:
        print(f"FAIL: {meaning}\n{result.stdout}{result.stderr}")
        return False
    print(f"ok: {meaning}")
    return True


def main():
    ip("link", "add", "tvx-lan", "type", "veth", "peer", "name", "tvx-wan")
    ip("addr", "add", f"{LAN}/24", "dev", "tvx-lan")
    ip("addr", "add", f"{INTERNET}/24", "dev", "tvx-wan")
    ip("link", "set", "tvx-lan", "up")
    ip("link", "set", "tvx-wan", "up")
    hosts = host_addresses()
    assert sorted(hosts) == sorted([LAN, INTERNET]), hosts

    # An unresolvable name and an unreachable address come first and must be skipped.
    sites = f"nowhere.invalid;198.51.100.7;{INTERNET}"
    ok = True
    server = WebServer(INTERNET)
    ok &= run_detection("detect on: the address that reaches the web site is the Internet one",
                        1, sites, "", [LAN], INTERNET, 1)
    server.stop()
    ok &= run_detection("detect on, no web site answers: every address is local",
                        1, sites, "", hosts, "0.0.0.0", 0)

    ip("addr", "add", f"{EXTRA}/24", "dev", "tvx-lan")
    hosts = host_addresses()
    unlisted = [a for a in hosts if a != LAN]
    ok &= run_detection("detect off: the last host address not configured is the Internet one",
                        0, sites, LAN, [LAN], unlisted[-1], 1)

    ip("link", "del", "tvx-lan")
    ip("link", "add", "tvx-one", "type", "veth", "peer", "name", "tvx-down")
    ip("addr", "add", f"{LAN}/24", "dev", "tvx-one")
    ip("addr", "add", f"{INTERNET}/24", "dev", "tvx-down")  # stays down: not an address
    ip("link", "set", "tvx-one", "up")
    ok &= run_detection("a single address is both local and Internet address",
                        1, "198.51.100.7", "", [LAN], LAN, 0)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
