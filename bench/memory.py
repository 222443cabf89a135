#!/usr/bin/env python3
"""Where an idle Tarvixo's memory goes: the proportional set size of each mapping of the engine,
in the state in which bench/run.py takes its idle figure (started with one service on, 50
tunnels set up and closed, a second of rest).

    bench/memory.py [--protocol http|socks] [--tarvixo PATH] [--top N]

Runs itself inside the private network namespace (scripts/netns-run). Prints the smaps_rollup
totals, then one line per library (all its mappings together), the heap, the thread stacks and
the other anonymous mappings, with their Pss, Rss and Private_Dirty in KiB. Private_Dirty of a
library is mostly its relocated data (.data.rel.ro, GOT) and its own heap-like data: what loading
it costs every process, whatever it shares.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (bench/run.py: the same origins, proxy settings and load generator)


def mappings(pid):
    """(name, {field: KiB}) for every mapping of /proc/PID/smaps."""
    result = []
    current = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            words = line.split()
            if "-" in words[0] and len(words) >= 5 and ":" not in words[0]:
                name = words[5] if len(words) > 5 else ""
                current = (name, {})
                result.append(current)
            elif current is not None and len(words) >= 3 and words[2] == "kB":
                current[1][words[0].rstrip(":")] = int(words[1])
    return result


def group_of(name, stacks):
    if name == "[heap]":
        return "[heap]"
    if name.startswith("["):
        return name
    if not name:
        return "[thread stacks]" if stacks else "[anonymous]"
    return os.path.basename(name)


def breakdown(pid):
    """Totals per library or kind of anonymous mapping: name -> {Pss, Rss, Private_Dirty}."""
    groups = {}
    maps = mappings(pid)
    for index, (name, fields) in enumerate(maps):
        # A thread's stack is an anonymous mapping right after its guard page (no access).
        stacks = (not name and index > 0 and not maps[index - 1][0]
                  and maps[index - 1][1].get("Rss", 0) == 0
                  and maps[index - 1][1].get("Size", 0) in (4, 8, 16, 64))
        group = groups.setdefault(group_of(name, stacks),
                                  {"Pss": 0, "Rss": 0, "Private_Dirty": 0, "maps": 0})
        for field in ("Pss", "Rss", "Private_Dirty"):
            group[field] += fields.get(field, 0)
        group["maps"] += 1
    return groups


def rollup(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        return {line.split()[0].rstrip(":"): int(line.split()[1])
                for line in f if line.rstrip().endswith("kB")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--protocol", default="socks", choices=("http", "socks"))
    parser.add_argument("--tarvixo", default=os.path.join(run.ROOT, "build/release/Tarvixo"))
    parser.add_argument("--top", type=int, default=40, help="lines of the table")
    options = parser.parse_args()
    if os.environ.get("TARVIXO_IN_NETNS") != "1":
        netns = os.path.join(run.ROOT, "scripts/netns-run")
        os.execv(netns, [netns, sys.executable] + sys.argv)

    run.tune_namespace()
    workdir = run.mount_work_folder("tarvixo-memory-")
    loadgen = os.path.join(workdir, "loadgen")
    run.subprocess.run(["gcc", "-O2", "-pthread", "-o", loadgen,
                        os.path.join(run.BENCH, "loadgen.c")], check=True)
    origins = run.start_origins(workdir, False, loadgen)
    proxy = run.Tarvixo(workdir, False, options, options.protocol)
    try:
        proxy.start()
        kind = "connect" if options.protocol == "http" else "socks5"
        run.subprocess.run([loadgen, "setup", kind, "127.0.0.1:%d" % proxy.port, run.ECHO,
                            "50", "8"], check=True, capture_output=True)
        time.sleep(1.0)
        pid = proxy.server.pid
        totals = rollup(pid)
        groups = breakdown(pid)
        with open("/proc/%d/status" % pid) as f:
            threads = next(line.split()[1] for line in f if line.startswith("Threads:"))
    finally:
        proxy.stop()
        for server in origins:
            server.stop()
        run.unmount_work_folder(workdir)

    print("Tarvixo -service (%s), %s threads: Pss %d KiB, Rss %d KiB, Private_Dirty %d KiB, "
          "Anonymous %d KiB" % (options.protocol, threads, totals["Pss"], totals["Rss"],
                                totals["Private_Dirty"], totals["Anonymous"]))
    libraries = [g for g in groups if not g.startswith("[")]
    print("%d files mapped" % len(libraries))
    print("%-34s %8s %8s %8s %5s" % ("mapping", "Pss", "Rss", "PrivDirty", "maps"))
    ordered = sorted(groups.items(), key=lambda item: -item[1]["Pss"])
    for name, g in ordered[:options.top]:
        print("%-34s %8d %8d %8d %5d" % (name[:34], g["Pss"], g["Rss"], g["Private_Dirty"],
                                         g["maps"]))
    rest = ordered[options.top:]
    if rest:
        print("%-34s %8d %8d %8d %5d" % ("(%d more)" % len(rest),
                                         sum(g["Pss"] for _, g in rest),
                                         sum(g["Rss"] for _, g in rest),
                                         sum(g["Private_Dirty"] for _, g in rest),
                                         sum(g["maps"] for _, g in rest)))
    shared = sum(g["Pss"] for n, g in groups.items() if not n.startswith("["))
    dirty = sum(g["Private_Dirty"] for n, g in groups.items() if not n.startswith("["))
    print("files together: Pss %d KiB, Private_Dirty %d KiB" % (shared, dirty))


if __name__ == "__main__":
    main()
