"""MAC lookup through the kernel's neighbour table.

A veth link joins this namespace to a second one that holds a real host at 10.200.2.2, so its
MAC is learnt by the kernel's own ARP after the lookup prompts resolution. A permanent entry
stands for a host configured by hand, and an address nobody holds must fail.
"""
import os
import subprocess
import sys


def sh(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True).stdout


def link_mac(output):
    words = output.split()
    return words[words.index("link/ether") + 1].lower()


def main():
    program = os.environ.get("TARVIXO_BIN")
    if not program:
        sys.exit("TARVIXO_BIN is not set")
    binary = os.path.join(os.path.dirname(program), "tests", "test_accounts")
    peer = subprocess.Popen(["unshare", "--net", "sleep", "120"])
    try:
        pid = str(peer.pid)
        sh("ip", "link", "add", "tvx0", "type", "veth", "peer", "name", "tvx1")
        # unshare needs a moment to create the namespace before the link can move into it.
        for _ in range(50):
            if os.readlink("/proc/%s/ns/net" % pid) != os.readlink("/proc/self/ns/net"):
                break
            subprocess.run(["sleep", "0.1"])
        sh("ip", "link", "set", "tvx1", "netns", pid)
        sh("ip", "addr", "add", "10.200.2.1/24", "dev", "tvx0")
        sh("ip", "link", "set", "tvx0", "up")
        inside = ["nsenter", "-t", pid, "-n"]
        sh(*inside, "ip", "addr", "add", "10.200.2.2/24", "dev", "tvx1")
        sh(*inside, "ip", "link", "set", "tvx1", "up")
        host_mac = link_mac(sh(*inside, "ip", "-o", "link", "show", "tvx1"))
        sh("ip", "neigh", "add", "10.200.2.9", "lladdr", "02:00:00:00:00:09",
           "dev", "tvx0", "nud", "permanent")
        neighbours = "10.200.2.2=%s;10.200.2.9=02:00:00:00:00:09;10.200.2.50=" % host_mac
        env = dict(os.environ, TARVIXO_LIVE_NEIGHBOURS=neighbours)
        run = subprocess.run([binary, "--gtest_filter=MacAddressLive.*"], env=env,
                             capture_output=True, text=True, timeout=120)
        sys.stdout.write(run.stdout)
        sys.stderr.write(run.stderr)
        if run.returncode != 0:
            sys.exit("MAC lookup test failed")
        if "SKIPPED" in run.stdout or "[  PASSED  ] 1 test" not in run.stdout:
            sys.exit("MAC lookup test did not run")
    finally:
        peer.kill()
        peer.wait()
    print("MAC lookup test passed")


if __name__ == "__main__":
    main()
