#!/usr/bin/python3
"""FTP transfer throughput through Tarvixo's FTP port beside a direct transfer, in one run.

    bench/ftp.py [--size MIB] [--rounds N] [--tarvixo PATH]

Runs itself inside the private network namespace (scripts/netns-run). pyftpdlib on
10.200.0.1:21 and vsftpd on 10.200.0.2:21 serve a file from a tmpfs; curl downloads and uploads
it directly and through the proxy (login "alice@10.200.0.1" or "anonymous@10.200.0.2", passive
mode), writing to /dev/null or reading from the tmpfs. Each figure keeps its best round; each
is also given for the data phase alone. Not a test: it asserts nothing.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))

SERVER = "10.200.0.1"
VSFTPD_SERVER = "10.200.0.2"
PORT = 12121
# The whole transfer, as the user waits for it; and its data phase alone. curl (7.88) waits
# about 200 ms before it opens a passive data connection when the answer to EPSV is there as it
# finishes sending the command, which halves the whole figure of a short transfer; the data
# phase leaves that wait out, and the transfers that had it are counted.
PHASES = ("whole", "data phase")
SET_UP_WAIT = 0.15  # seconds before the data phase that only that wait explains


def timed_curl(args):
    """Seconds of the whole transfer, of its data phase alone (curl's own clock, from the
    moment the commands and the data connection are done to the end), and of its set-up."""
    start = time.monotonic()
    result = subprocess.run(["curl", "-sS", "--fail", "-o", "/dev/null",
                             "-w", "%{time_pretransfer} %{time_total}"] + args,
                            check=True, stdout=subprocess.PIPE, text=True)
    whole = time.monotonic() - start
    pretransfer, total = (float(x) for x in result.stdout.split())
    return whole, total - pretransfer, pretransfer


def cpu_seconds(pid):
    """CPU time of every thread of the process so far (the scheduler's nanosecond count)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # the thread ended meanwhile
    return total / 1e9


def own_cpu_seconds():
    """CPU time of this process, pyftpdlib's threads with it (ended threads included)."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=200, help="MiB per transfer")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tarvixo", default=os.path.join(ROOT, "build", "release", "Tarvixo"))
    options = parser.parse_args()
    if os.environ.get("TARVIXO_IN_NETNS") != "1":
        os.execv(os.path.join(ROOT, "scripts", "netns-run"),
                 [os.path.join(ROOT, "scripts", "netns-run"), sys.executable] + sys.argv)
    os.environ["TARVIXO_BIN"] = os.path.abspath(options.tarvixo)

    from accounts_file import AUTH_IP, PERMIT_ALL, write_accounts
    from ftp_peers import PASSWORD, USER, PyFtpServer, VsftpdServer
    from tarvixo import TarvixoEngine

    work = tempfile.mkdtemp(prefix="ftp-bench-")
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", work], check=True)
    try:
        root = os.path.join(work, "root")
        os.mkdir(root)
        source = os.path.join(work, "source.bin")
        with open(source, "wb") as f:
            for _ in range(options.size):
                f.write(os.urandom(1 << 20))
        shutil.copy(source, os.path.join(root, "file.bin"))
        # Each server: its address, login, password and the folder uploads go to.
        servers = {
            "pyftpdlib": (SERVER, USER, PASSWORD, ""),
            "vsftpd": (VSFTPD_SERVER, "anonymous", "bench@", VsftpdServer.UPLOADS + "/"),
        }
        peers = [PyFtpServer(SERVER, 21, root), VsftpdServer(VSFTPD_SERVER, 21, root)]
        engine = TarvixoEngine(ini={"System": {"StartFtp": 1, "DisableExternalUser": 0},
                                    "Port": {"FTP": PORT}})
        write_accounts(engine.home, auth_model=PERMIT_ALL, auth_type=AUTH_IP)
        best = {}
        cpu = {}  # the proxy's CPU seconds per transfer, least of the rounds
        server_cpu = {}  # pyftpdlib's CPU seconds per upload by route, least of the rounds
        waited = {}  # transfers by route whose set-up had curl's wait
        with engine:
            engine.wait_services([PORT])
            pid = engine.process.pid
            for round_ in range(options.rounds):
                for server, (host, user, password, uploads) in servers.items():
                    routes = {
                        "direct": ("ftp://%s/" % host, "%s:%s" % (user, password)),
                        "tarvixo": ("ftp://127.0.0.1:%d/" % PORT,
                                    "%s@%s:%s" % (user, host, password)),
                    }
                    # The order turns in every second round: neither route always goes first.
                    order = list(routes.items())
                    for name, (base, login) in (order if round_ % 2 == 0 else order[::-1]):
                        before = cpu_seconds(pid)
                        down = timed_curl(["--user", login, base + "file.bin"])
                        between = cpu_seconds(pid)
                        server_before = own_cpu_seconds()
                        up = timed_curl(["--user", login, "-T", source,
                                         base + uploads + "up-%s.bin" % name])
                        after = cpu_seconds(pid)
                        if server == "pyftpdlib":
                            used = own_cpu_seconds() - server_before
                            server_cpu[name] = min(server_cpu.get(name, used), used)
                        waited[name] = waited.get(name, 0) + sum(
                            1 for seconds in (down, up) if seconds[2] >= SET_UP_WAIT)
                        for figure, seconds in (("download", down), ("upload", up)):
                            for phase, used in zip(PHASES, seconds):
                                key = (server, phase, figure, name)
                                best[key] = max(best.get(key, 0.0), options.size / used)
                        if name == "tarvixo":
                            for figure, used in (("download", between - before),
                                                 ("upload", after - between)):
                                key = (server, figure)
                                cpu[key] = min(cpu.get(key, used), used)
        for peer in peers:
            peer.close()
        print("%-10s %-10s %10s %10s %6s" % ("MiB/s", "", "direct", "tarvixo", "ratio"))
        for server in servers:
            for phase in PHASES:
                for figure in ("download", "upload"):
                    direct = best[(server, phase, figure, "direct")]
                    proxied = best[(server, phase, figure, "tarvixo")]
                    print("%-10s %-10s %10.1f %10.1f %6.2f   (%s)"
                          % (server, figure, direct, proxied, proxied / direct, phase))
        for server in servers:
            for figure in ("download", "upload"):
                print("tarvixo CPU per %s from %s: %.2f ms per MiB"
                      % (figure, server, cpu[(server, figure)] * 1000 / options.size))
        transfers = options.rounds * len(servers) * 2
        print("transfers whose set-up took %d ms or more: %d of %d direct, %d of %d through tarvixo"
              % (SET_UP_WAIT * 1000, waited["direct"], transfers, waited["tarvixo"], transfers))
        # The server's reads set an upload's pace: what the route costs it shows beside the rate.
        print("pyftpdlib CPU per upload: %.2f ms per MiB direct, %.2f through tarvixo"
              % tuple(server_cpu[name] * 1000 / options.size for name in ("direct", "tarvixo")))
    finally:
        subprocess.run(["umount", work])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
