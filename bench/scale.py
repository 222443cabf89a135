#!/usr/bin/env python3
"""Many SOCKS5 tunnels at once: Tarvixo (with many and with few IP accounts) beside microsocks
and danted, in one run.

    bench/scale.py [--tunnels N] [--active N] [--accounts N] [--seconds S] [--rounds N]
                   [--only NAME,...]

Each proxy in turn holds --tunnels tunnels open from --accounts client addresses; --active of
them move data as fast as they can, while set-ups are timed one after the other; then set-ups
are timed again while the same tunnels move --equal-load KiB/s each, the same load for every
proxy. Then every tunnel falls idle and the proxy's CPU time is read. See bench/README.md.
"""
import argparse
import ipaddress
import os
import resource
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import run as base  # noqa: E402  (the entries, origins and helpers of the main benchmark)

SOURCES = ipaddress.IPv4Address("10.201.0.1")   # client addresses added to this namespace
FEW_ACCOUNTS = 10
# CPUs: the proxy has 0-3 (as in run.py). The timed set-ups go to an echo server of their own,
# and it and their client have CPU 7 to themselves: beside a proxy that moves much data the
# streams' readers and sources fill their CPUs, and the timed client's packets would wait in the
# same CPUs' network processing behind the streams' (no nice value reaches that), so that the
# figure showed the harness, not the proxy. The sources get two CPUs and the readers, which
# discard what they read, one: so the proxy's CPUs, not the harness's, bound the throughput.
CPU_STREAMS = "4"
CPU_ORIGINS = "5-6"
CPU_TIMED = "7"
OPEN_TUNNELS = "tunnels open and idle"   # a count: more is better
TIMED_ECHO = "%s:7002" % base.ORIGIN
TIMED_SPARE = "%s:7003" % base.ORIGIN   # the timed echo's byte source, never used
HOLD_PER_CLIENT = 4000   # idle tunnels per loadgen process
DESCRIPTOR_MARGIN = 40   # descriptors a proxy opens besides its tunnels (logs, wake-ups)


def add_source_addresses(count):
    """count client addresses on the loopback interface of this namespace (/32 each)."""
    batch = "".join("addr add %s/32 dev lo\n" % (SOURCES + i) for i in range(count))
    subprocess.run(["ip", "-batch", "-"], input=batch, text=True, check=True)


def cpu_seconds(root):
    """CPU time of a process tree in seconds, to the nanosecond: the run time of every thread
    (the tick counts of /proc/PID/stat are too coarse for an idle process), and the ticks of
    the children that ended and were waited for (a forking proxy's worker that ends during the
    reading keeps its time in the tree)."""
    total = 0
    for pid in base.process_tree(root):
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[13]) + int(fields[14])) * 1e9 / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            pass
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                    total += int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                pass
    return total / 1e9


def descriptors(root):
    """Open descriptors of a process tree."""
    total = 0
    for pid in base.process_tree(root):
        try:
            total += len(os.listdir("/proc/%d/fd" % pid))
        except OSError:
            pass
    return total


def rss_kib(root):
    """Resident set size of a process tree."""
    return base.tree_kib(root, "status", "VmRSS:")


def raise_file_limit(wanted):
    """The open-file limit that this run (and the programs it starts) may use: wanted, or as
    close to it as the system lets a process raise it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(wanted, hard), max(wanted, hard)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class ScaleTarvixo(base.Tarvixo):
    """Tarvixo's SOCKS port with an account file of IP accounts covering every client address:
    one account per address, or FEW_ACCOUNTS accounts that share the addresses among them."""

    def __init__(self, workdir, pin, options, accounts):
        self.accounts = accounts
        super().__init__(workdir, pin, options, "socks")
        self.name = "tarvixo-%dacc" % accounts
        self.dir = os.path.join(workdir, self.name)
        os.makedirs(self.dir, exist_ok=True)

    def argv(self):
        argv = super().argv()
        clients = self.options.accounts
        per = max(1, -(-clients // self.accounts))
        lines = ["[System]", "UserCount=%d" % self.accounts, "AuthModel=1", "AuthType=0",
                 "WebFilterCount=0", "TimeScheduleCount=0"]
        for n in range(self.accounts):
            low = SOURCES + n * per
            high = SOURCES + min(clients, (n + 1) * per) - 1
            lines += ["[User%03d]" % (n + 1), "UserName=client%d" % (n + 1), "Password=",
                      "IPAddressLow=%s" % low, "IPAddressHigh=%s" % high, "EnableIPAddress=1",
                      "ServiceMask=4294967295", "MaxConn=-1", "BandWidth=-1", "BandWidth2=-1",
                      "WebFilter=-1", "TimeSchedule=-1", "Enable=1"]
        self.write("AccInfo.ini", "\r\n".join(lines) + "\r\n")
        return argv


class ScaleBench:
    def __init__(self, options, workdir, loadgen, pin, limit):
        self.options = options
        self.limit = limit
        self.workdir = workdir
        self.loadgen = loadgen
        self.pin = pin
        self.results = {}
        self.env = dict(os.environ, LOADGEN_SOURCES="%s/%d" % (SOURCES, options.accounts))

    def record(self, figure, entry, value):
        """Keeps the best value of the rounds, as run.py does."""
        higher = base.higher_is_better(figure) or figure == OPEN_TUNNELS
        base.keep_best(self.results.setdefault(figure, {}), entry, value, higher)
        print("  %-40s %s" % (figure, format_value(figure, value)), flush=True)

    def loadgen_argv(self, *args):
        return base.pinned(CPU_STREAMS, [self.loadgen] + [str(a) for a in args], self.pin)

    def hold(self, proxy, count):
        """Loadgens that hold count idle tunnels until they are closed, HOLD_PER_CLIENT each
        at most (so the client side never meets its own descriptor limit);
        (processes, open, errors)."""
        holders, opened, errors = [], 0, 0
        while count > 0:
            part = min(count, HOLD_PER_CLIENT)
            count -= part
            holder = subprocess.Popen(
                self.loadgen_argv("hold", "socks5", proxy, base.ECHO, part),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=self.env)
            holders.append(holder)
            f = base.Bench.fields(holder.stdout.readline())
            opened += int(f.get("open", 0))
            errors += int(f.get("errors", 0))
        return holders, opened, errors

    def room(self, pid):
        """Tunnels that fit in the proxy's open-file limit beside what it holds already, two
        descriptors each (for a process tree that forks per client, each process has a limit
        of its own: no bound)."""
        if len(base.process_tree(pid)) > 1:
            return self.options.tunnels
        return (self.limit - descriptors(pid) - DESCRIPTOR_MARGIN) // 2

    def timed_setups_while_moving(self, address, rate):
        """--setups set-ups timed one after the other while --active tunnels read from the byte
        source, each as fast as it comes (rate 0) or at rate bytes per second;
        (set-up fields, stream fields)."""
        o = self.options
        pace = [rate] if rate > 0 else []
        streams = subprocess.Popen(
            self.loadgen_argv("stream", "socks5", address, base.SOURCE, o.active, o.seconds,
                              *pace),
            stdout=subprocess.PIPE, text=True, env=self.env)
        time.sleep(min(3.0, o.seconds / 3))
        setup = base.Bench.fields(subprocess.run(
            base.pinned(CPU_TIMED, [self.loadgen, "setup", "socks5", address, TIMED_ECHO,
                                    str(o.setups), "1"], self.pin),
            capture_output=True, text=True, env=self.env, timeout=300).stdout)
        stream = base.Bench.fields(streams.communicate(timeout=o.seconds + 120)[0])
        if setup.get("errors"):
            print("  warning: %d set-ups failed under load" % setup["errors"], flush=True)
        if stream.get("failed"):
            print("  warning: %d of %d streams failed" % (stream["failed"], o.active),
                  flush=True)
        return setup, stream

    def measure(self, proxy):
        o = self.options
        print("%s (socks port %d)" % (proxy.name, proxy.port), flush=True)
        proxy.start()
        holders = []
        try:
            address = "127.0.0.1:%d" % proxy.port
            pid = proxy.server.pid
            subprocess.run(self.loadgen_argv("setup", "socks5", address, base.ECHO, 50, 8),
                           capture_output=True, env=self.env, timeout=120)
            time.sleep(1.0)
            idle_rss = rss_kib(pid)

            # While data moves, each moving tunnel may hold a pipe (two descriptors) more.
            room = self.room(pid)
            idle_count = min(o.tunnels, room - o.active) - o.active
            if idle_count + o.active < o.tunnels:
                print("  the open-file limit %d leaves room for %d tunnels (%d moving) of %d"
                      % (self.limit, idle_count + o.active, o.active, o.tunnels), flush=True)
            more_holders, opened, errors = self.hold(address, idle_count)
            holders += more_holders
            if errors:
                print("  warning: %d of %d idle tunnels did not open" % (errors, idle_count),
                      flush=True)

            setup, stream = self.timed_setups_while_moving(address, 0)
            self.record("set-up p50 us under load", proxy.name, setup.get("p50", 0))
            self.record("set-up p99 us under load", proxy.name, setup.get("p99", 0))
            total = stream.get("bytes", 0) / stream.get("seconds", 1) / 1048576
            self.record("aggregate MiB/s (%d streams)" % o.active, proxy.name, total)
            self.record("MiB/s per moving tunnel", proxy.name, total / o.active)
            if o.equal_load > 0:
                time.sleep(1.0)
                setup, _ = self.timed_setups_while_moving(address, o.equal_load * 1024)
                self.record("set-up p50 us at equal load", proxy.name, setup.get("p50", 0))
                self.record("set-up p99 us at equal load", proxy.name, setup.get("p99", 0))

            # The moving tunnels and their pipes are gone: idle ones take their place, as many
            # as the limit lets the whole count reach.
            time.sleep(1.0)
            wanted = max(0, min(o.tunnels, opened + self.room(pid)) - opened)
            more_holders, more, errors = self.hold(address, wanted)
            holders += more_holders
            open_now = opened + more
            time.sleep(2.0)
            before = cpu_seconds(pid)
            time.sleep(o.idle_seconds)
            used = cpu_seconds(pid) - before
            self.record(OPEN_TUNNELS, proxy.name, open_now)
            self.record("idle CPU % of one core", proxy.name, 100.0 * used / o.idle_seconds)
            self.record("RSS KiB per tunnel", proxy.name,
                        max(0, rss_kib(pid) - idle_rss) / max(1, open_now))
            if not proxy.server.alive():
                raise RuntimeError("%s ended during the run" % proxy.name)
        finally:
            for holder in holders:
                holder.stdin.close()
                holder.wait(timeout=120)
            proxy.stop()


def format_value(figure, value):
    if "CPU" in figure:
        return "%.3f" % value
    if "per moving tunnel" in figure:
        return "%.2f" % value
    return base.format_value(figure, value)


def report(results, entries):
    print("\n=== scale run (x = how many times better %s is than this entry) ===" % entries[0])
    for figure, values in results.items():
        reference = values.get(entries[0])
        cells = []
        for entry in entries:
            if entry not in values:
                continue
            cell = "%s=%s" % (entry, format_value(figure, values[entry]))
            if reference is not None and entry != entries[0] and "open" not in figure:
                value = values[entry]
                if base.higher_is_better(figure):
                    ratio = reference / value if value else float("inf")
                else:
                    ratio = value / reference if reference else float("inf")
                cell += " (x%.2f)" % ratio
            cells.append(cell)
        print("%-40s %s" % (figure, "  ".join(cells)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tunnels", type=int, default=10000, help="tunnels open at once")
    parser.add_argument("--active", type=int, default=1000, help="of them, moving data")
    parser.add_argument("--accounts", type=int, default=2000,
                        help="client addresses, one IP account each")
    parser.add_argument("--seconds", type=float, default=15.0, help="length of the data phase")
    parser.add_argument("--idle-seconds", type=float, default=10.0,
                        help="how long the idle CPU time is read")
    parser.add_argument("--setups", type=int, default=2000, help="set-ups timed under load")
    parser.add_argument("--equal-load", type=int, default=256,
                        help="KiB/s each moving tunnel carries while set-ups are timed at "
                             "equal load (0: no such phase)")
    parser.add_argument("--rounds", type=int, default=1,
                        help="measure every proxy this many times, the order reversed in every "
                             "second round, and keep each figure's best")
    parser.add_argument("--only", default="",
                        help="comma-separated: tarvixo-many, tarvixo-few, microsocks, danted")
    parser.add_argument("--tarvixo", default=os.path.join(base.ROOT, "build/release/Tarvixo"))
    parser.add_argument("--no-pin", action="store_true", help="do not pin CPUs")
    options = parser.parse_args()

    if os.environ.get("TARVIXO_IN_NETNS") != "1":
        netns = os.path.join(base.ROOT, "scripts/netns-run")
        os.execv(netns, [netns, sys.executable] + sys.argv)

    base.tune_namespace()
    # Every tunnel holds two descriptors in the proxy (and a pipe while it moves data); the
    # proxies inherit this limit. Where it is short, each proxy gets as many tunnels as fit
    # beside what it holds after its start (ScaleBench.room).
    limit = raise_file_limit(2 * options.tunnels + 2 * options.active + 1000)
    if limit < 2 * options.tunnels + 2 * options.active + DESCRIPTOR_MARGIN:
        print("the open-file limit is %d (the hard limit): fewer than %d tunnels may fit"
              % (limit, options.tunnels))
    add_source_addresses(options.accounts)

    # The harness spends as little as it can per byte (see bench/README.md); the origins and
    # the readers inherit this.
    os.environ["LOADGEN_LEAN"] = "1"
    workdir = base.mount_work_folder("tarvixo-scale-")
    pin = (os.cpu_count() or 1) >= 8 and not options.no_pin
    loadgen = os.path.join(workdir, "loadgen")
    subprocess.run(["gcc", "-O2", "-pthread", "-o", loadgen,
                    os.path.join(BENCH, "loadgen.c")], check=True)
    bench = ScaleBench(options, workdir, loadgen, pin, limit)
    proxies = {
        "tarvixo-many": lambda: ScaleTarvixo(workdir, pin, options, options.accounts),
        "tarvixo-few": lambda: ScaleTarvixo(workdir, pin, options, FEW_ACCOUNTS),
        "microsocks": lambda: base.Microsocks(workdir, pin, options),
        "danted": lambda: base.Danted(workdir, pin, options),
    }
    wanted = [e for e in options.only.split(",") if e] or list(proxies)
    print("%d tunnels (%d moving data) from %d client addresses; work folder %s"
          % (options.tunnels, options.active, options.accounts, workdir), flush=True)
    if options.equal_load > 0:
        print("equal load: %d KiB/s per moving tunnel, %.0f MiB/s in all"
              % (options.equal_load, options.equal_load * options.active / 1024.0), flush=True)
    origins = base.start_origins(workdir, pin, loadgen, CPU_ORIGINS)
    origins.append(base.Server("timed-echo",
                               base.pinned(CPU_TIMED, [loadgen, "serve", TIMED_ECHO, TIMED_SPARE],
                                           pin), workdir))
    host, port = TIMED_ECHO.split(":")
    if not base.wait_listening(host, int(port)):
        raise RuntimeError("the timed echo server does not listen; see %s" % workdir)
    entries, failed = [proxies[key]().name for key in wanted], []
    try:
        for round_ in range(options.rounds):
            if options.rounds > 1:
                print("--- round %d of %d" % (round_ + 1, options.rounds), flush=True)
            # The order turns in every second round: no proxy always comes first or last.
            for key in (wanted if round_ % 2 == 0 else list(reversed(wanted))):
                proxy = proxies[key]()
                if proxy.name in failed:
                    continue
                try:
                    bench.measure(proxy)
                except (RuntimeError, subprocess.TimeoutExpired) as error:
                    print("  %s: FAILED: %s" % (proxy.name, error), flush=True)
                    failed.append(proxy.name)
    finally:
        for server in origins:
            server.stop()
    report(bench.results, entries)
    base.unmount_work_folder(workdir)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
