"""Socket core cases that need non-loopback addresses: an interface in 192.168.1.0/24 for the
outgoing-address replacement, and non-loopback sockets for the trace file. Runs the unit test
program's namespace-only cases inside the test network namespace."""
import os
import subprocess
import sys


def main():
    program = os.path.join(os.path.dirname(os.environ["TARVIXO_BIN"]), "tests", "test_core")
    for cmd in (
        ["ip", "link", "add", "tvx0", "type", "veth", "peer", "name", "tvx1"],
        ["ip", "addr", "add", "192.168.1.35/24", "dev", "tvx0"],
        ["ip", "link", "set", "tvx0", "up"],
        ["ip", "link", "set", "tvx1", "up"],
    ):
        subprocess.run(cmd, check=True)
    env = dict(os.environ, TARVIXO_NETNS_SOCKET_TESTS="1")
    result = subprocess.run([program, "--gtest_filter=NetnsSocketTest.*"], env=env)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
