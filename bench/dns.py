#!/usr/bin/env python3
"""Compares Tarvixo's DNS service with dnsmasq forwarding to the same upstream server, in one
run: queries per second and latency measured by dnsperf.

    bench/dns.py [--seconds N] [--rounds N] [--tarvixo PATH] [--upstream-ttl SECONDS]

Runs itself inside the private network namespace (scripts/netns-run). The upstream is dnsmasq
on 10.200.0.1 answering 100 names of its own; the namespace's resolv.conf names it, so Tarvixo
(which answers through the system resolver) and the forwarding dnsmasq ask the same server.
Each server under test runs alone on 127.0.0.x:53; with several rounds the servers take turns
and each figure keeps its best round. The upstream's answers carry TTL 0 unless --upstream-ttl
says otherwise: with a TTL the servers with a cache answer repeated names from it. See
bench/README.md.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UPSTREAM = "10.200.0.1"
NAMES = ["host%d.bench.test" % i for i in range(100)]
LOADS = [("1 outstanding", 1), ("50 outstanding", 50)]


def address_of(i):
    return "10.200.9.%d" % (i + 1)


def start(argv, env=None):
    return subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def stop(process):
    process.terminate()
    try:
        process.wait(15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def dnsmasq(listen, extra):
    return start(["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-hosts",
                  "--bind-interfaces", "--listen-address=" + listen, "--port=53", "--pid-file=",
                  "--user=root"] + extra)


def answers(server):
    result = subprocess.run(["dig", "@" + server, "+noedns", "+short", "+tries=1", "+time=1",
                             NAMES[0]], capture_output=True, text=True)
    return result.stdout.strip() == address_of(0)


def wait_answering(server, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if answers(server):
            return True
        time.sleep(0.2)
    return False


def dnsperf(server, queries, seconds, outstanding):
    out = subprocess.run(["dnsperf", "-s", server, "-d", queries, "-l", str(seconds), "-c", "1",
                          "-q", str(outstanding), "-t", "2"],
                         capture_output=True, text=True).stdout
    qps = re.search(r"Queries per second:\s+([\d.]+)", out)
    latency = re.search(r"Average Latency \(s\):\s+([\d.]+)", out)
    lost = re.search(r"Queries lost:\s+(\d+)", out)
    if not (qps and latency):
        return None
    return float(qps.group(1)), float(latency.group(1)) * 1000, int(lost.group(1)) if lost else 0


def best(kept, new):
    """The better round: more queries per second and, separately, the lower latency."""
    if kept is None or new is None:
        return kept or new
    return max(kept[0], new[0]), min(kept[1], new[1]), max(kept[2], new[2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tarvixo", default=os.path.join(ROOT, "build/release/Tarvixo"))
    parser.add_argument("--upstream-ttl", type=int, default=0)
    args = parser.parse_args()
    if os.environ.get("TARVIXO_IN_NETNS") != "1":
        os.execv(os.path.join(ROOT, "scripts/netns-run"),
                 [os.path.join(ROOT, "scripts/netns-run"), sys.executable] + sys.argv)

    work = tempfile.mkdtemp(prefix="tarvixo-dns-bench.")
    queries = os.path.join(work, "queries")
    with open(queries, "w") as f:
        f.write("".join("%s A\n" % n for n in NAMES))
    resolv = os.path.join(work, "resolv.conf")
    with open(resolv, "w") as f:
        f.write("nameserver %s\n" % UPSTREAM)
    subprocess.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)

    upstream = dnsmasq(UPSTREAM, ["--no-resolv", "--local=/bench.test/",
                                  "--local-ttl=%d" % args.upstream_ttl] +
                       ["--host-record=%s,%s" % (n, address_of(i)) for i, n in enumerate(NAMES)])
    results = {}
    try:
        assert wait_answering(UPSTREAM), "the upstream dnsmasq does not answer"
        home = os.path.join(work, "home")
        os.mkdir(home)
        with open(os.path.join(home, "Tarvixo.ini"), "w") as f:
            f.write("[System]\nStartDNS=1\nDisableExternalUser=0\nStartHttp=0\nStartFTPWeb=0\n"
                    "StartGopher=0\nStartSecure=0\nStartSocks=0\nStartFtp=0\nStartTelnet=0\n"
                    "StartNews=0\nStartMail=0\nStartMap=0\nStartAdmin=0\nAutoDetect=0\n"
                    "[Networks]\nServerBindIPAddress=127.0.0.1\n")
        entries = [
            ("tarvixo", "127.0.0.1",
             lambda: start([args.tarvixo, "-service"],
                           env=dict(os.environ, TARVIXO_HOME=home,
                                    TARVIXO_SYSTEMCTL="/bin/false"))),
            ("dnsmasq", "127.0.0.2",
             lambda: dnsmasq("127.0.0.2", ["--no-resolv", "--server=" + UPSTREAM])),
            ("dnsmasq-nocache", "127.0.0.3",
             lambda: dnsmasq("127.0.0.3", ["--no-resolv", "--server=" + UPSTREAM,
                                           "--cache-size=0"])),
        ]
        failed = set()
        for round_ in range(args.rounds):
            # The order turns in every second round: no server always comes first or last.
            for name, server, launch in (entries if round_ % 2 == 0 else entries[::-1]):
                if name in failed:
                    continue
                process = launch()
                try:
                    if not wait_answering(server):
                        print("%s: FAILED to answer" % name)
                        failed.add(name)
                        continue
                    for load, outstanding in LOADS:
                        figures = dnsperf(server, queries, args.seconds, outstanding)
                        results[(name, load)] = best(results.get((name, load)), figures)
                finally:
                    stop(process)
    finally:
        stop(upstream)
        subprocess.run(["umount", "/etc/resolv.conf"])
        shutil.rmtree(work, ignore_errors=True)

    print("%-16s %-15s %12s %14s %8s" % ("server", "load", "queries/s", "latency (ms)", "lost"))
    for (name, load), figures in results.items():
        if figures is None:
            print("%-16s %-15s %12s" % (name, load, "FAILED"))
            continue
        print("%-16s %-15s %12.0f %14.3f %8d" % (name, load, figures[0], figures[1], figures[2]))
    for load, _ in LOADS:
        ours = results.get(("tarvixo", load))
        for other in ("dnsmasq", "dnsmasq-nocache"):
            theirs = results.get((other, load))
            if ours and theirs:
                print("tarvixo / %s, %s: %.2f x queries per second" %
                      (other, load, ours[0] / theirs[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
