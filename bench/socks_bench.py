"""SOCKS5 benchmark: Tarvixo against microsocks and dante on loopback, in one run.

Run inside the test namespace (it needs the 10.200.x addresses, since the proxy refuses
client-named loopback targets), with the release build:

    scripts/build.sh release
    scripts/netns-run /usr/bin/python3 bench/socks_bench.py [--connections 500] [--megabytes 1024]

Prints for each proxy: SOCKS5 connection set-up time (connect, greeting, CONNECT reply), the
throughput of one tunnel, and the memory (RSS of the proxy's processes) per open tunnel; then
Tarvixo's ratio to each other proxy (above 1 = Tarvixo ahead).
"""
import argparse
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))

from accounts_file import AUTH_IP, PERMIT_ALL, write_accounts  # noqa: E402
from tarvixo import TarvixoEngine  # noqa: E402

PROXY_HOST = "10.200.0.9"
ORIGIN = "10.200.0.1"
CLIENT = "10.200.1.2"
BLOCK = 1 << 20


def serve(listener, handler):
    def loop():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=handler, args=(conn,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()


def listen(port=0):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((ORIGIN, port))
    s.listen(1024)
    return s


def source_handler(conn):
    """Reads an 8-byte count, then sends that many bytes."""
    try:
        want = struct.unpack(">Q", conn.recv(8))[0]
        block = bytes(BLOCK)
        while want > 0:
            n = min(want, BLOCK)
            conn.sendall(block[:n])
            want -= n
    except OSError:
        pass
    finally:
        conn.close()


def hold_handler(conn):
    """Keeps the connection until the other side closes."""
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass
    finally:
        conn.close()


def socks5_connect(proxy_port, target_port):
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.bind((CLIENT, 0))
    s.connect((PROXY_HOST, proxy_port))
    s.sendall(b"\x05\x01\x00")
    if s.recv(2) != b"\x05\x00":
        raise RuntimeError("method refused")
    s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton(ORIGIN) + struct.pack(">H", target_port))
    reply = b""
    while len(reply) < 10:
        chunk = s.recv(10 - len(reply))
        if not chunk:
            raise RuntimeError("no CONNECT reply")
        reply += chunk
    if reply[1] != 0:
        raise RuntimeError("CONNECT refused (%d)" % reply[1])
    return s


def setup_times(proxy_port, target_port, count):
    times = []
    for _ in range(count):
        start = time.perf_counter()
        s = socks5_connect(proxy_port, target_port)
        times.append(time.perf_counter() - start)
        s.close()
    return statistics.median(times) * 1e6, statistics.mean(times) * 1e6


def throughput(proxy_port, source_port, megabytes):
    s = socks5_connect(proxy_port, source_port)
    total = megabytes << 20
    buffer = bytearray(BLOCK)
    view = memoryview(buffer)
    start = time.perf_counter()
    s.sendall(struct.pack(">Q", total))
    received = 0
    while received < total:
        n = s.recv_into(view)
        if n == 0:
            break
        received += n
    elapsed = time.perf_counter() - start
    s.close()
    if received != total:
        raise RuntimeError("tunnel ended after %d of %d bytes" % (received, total))
    return total / elapsed / (1 << 20)


def process_tree(pid):
    pids = {pid}
    changed = True
    while changed:
        changed = False
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in pids:
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            if ppid in pids:
                pids.add(int(entry))
                changed = True
    return pids


def rss_kib(pid):
    total = 0
    for p in process_tree(pid):
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def memory_per_connection(pid, proxy_port, hold_port, count):
    time.sleep(0.5)
    before = rss_kib(pid)
    tunnels = [socks5_connect(proxy_port, hold_port) for _ in range(count)]
    for t in tunnels:
        t.sendall(b"x")   # every tunnel has relayed a block
    time.sleep(1.0)
    after = rss_kib(pid)
    for t in tunnels:
        t.close()
    return (after - before) / count


def wait_port(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection((PROXY_HOST, port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("port %d does not listen" % port)


DANTE_CONF = """logoutput: /dev/null
internal: {host} port = {port}
external: {origin}
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {{ from: 0.0.0.0/0 to: 0.0.0.0/0 }}
socks pass {{ from: 0.0.0.0/0 to: 0.0.0.0/0 }}
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connections", type=int, default=500)
    parser.add_argument("--megabytes", type=int, default=1024)
    parser.add_argument("--setups", type=int, default=1000)
    args = parser.parse_args()
    os.environ.setdefault("TARVIXO_BIN", os.path.join(ROOT, "build", "release", "Tarvixo"))

    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    source, hold = listen(), listen()
    serve(source, source_handler)
    serve(hold, hold_handler)
    source_port, hold_port = source.getsockname()[1], hold.getsockname()[1]

    folder = tempfile.mkdtemp(prefix="socks-bench-")
    engine = TarvixoEngine(ini={"System": {"StartSocks": 1, "DisableExternalUser": 0},
                                "Port": {"SOCKS": 11080}, "Log": {"SaveLogs": 0}},
                           env={"ASAN_OPTIONS": ""})
    write_accounts(engine.home, auth_model=PERMIT_ALL, auth_type=AUTH_IP)
    engine.start()
    proxies = {"Tarvixo": (engine.process.pid, 11080)}
    others = []
    micro = subprocess.Popen(["microsocks", "-i", PROXY_HOST, "-p", "11081"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    others.append(micro)
    proxies["microsocks"] = (micro.pid, 11081)
    conf = os.path.join(folder, "danted.conf")
    with open(conf, "w") as f:
        f.write(DANTE_CONF.format(host=PROXY_HOST, port=11082, origin=ORIGIN))
    dante = subprocess.Popen(["/usr/sbin/danted", "-f", conf, "-p",
                              os.path.join(folder, "danted.pid")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    others.append(dante)
    proxies["dante"] = (dante.pid, 11082)
    results = {}
    try:
        for name, (pid, port) in proxies.items():
            wait_port(port)
            median_us, mean_us = setup_times(port, hold_port, args.setups)
            mbps = throughput(port, source_port, args.megabytes)
            kib = memory_per_connection(pid, port, hold_port, args.connections)
            results[name] = (median_us, mean_us, mbps, kib)
            print("%-10s set-up median %7.1f us (mean %7.1f)  tunnel %8.1f MiB/s  "
                  "memory %7.1f KiB per open tunnel" % (name, median_us, mean_us, mbps, kib),
                  flush=True)
    finally:
        for p in others:
            p.terminate()
            p.wait(timeout=10)
        engine.stop()
    t = results["Tarvixo"]
    for name, r in results.items():
        if name == "Tarvixo":
            continue
        print("Tarvixo vs %-10s set-up x%.2f  throughput x%.2f  memory x%.2f  (above 1: ahead)"
              % (name, r[0] / t[0], t[2] / r[2], r[3] / t[3] if t[3] > 0 else float("inf")))


if __name__ == "__main__":
    main()
