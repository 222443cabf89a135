#!/usr/bin/env python3
"""Compares Tarvixo's HTTP and SOCKS ports and TCP port maps with other proxies and forwarders on
loopback, in one run.

    bench/run.py [--quick] [--only NAME,...] [--json FILE] [--tarvixo PATH]

Runs itself inside the private network namespace (scripts/netns-run). The origins listen on
10.200.0.1 (nginx for small pages, an echo and a byte source for tunnels); each proxy is started
alone on 127.0.0.1, measured and stopped before the next one starts. See bench/README.md.
"""
import argparse
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
ORIGIN = "10.200.0.1"
NGINX_PORT = 80
ECHO = "%s:7000" % ORIGIN
SOURCE = "%s:7001" % ORIGIN
SMALL_URL = "http://%s:%d/small" % (ORIGIN, NGINX_PORT)
SMALL_BODY = "x" * 100 + "\n"
# The same small page, which the origin lets caches keep for an hour.
CACHED_URL = "http://%s:%d/cached" % (ORIGIN, NGINX_PORT)

# Separate CPUs for the proxy, the load generators and the origins, so that they do not take
# turns on one CPU; only where the machine has enough of them.
CPU_PROXY, CPU_CLIENT, CPU_ORIGIN = "0-3", "4-5", "6-7"


def pinned(cpus, argv, pin):
    return (["taskset", "-c", cpus] + argv) if pin else argv


def wait_listening(host, port, timeout=15.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def process_tree(root):
    """The pid and every descendant's pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(children.get(pid, []))
    return pids


def tree_kib(root, name, field):
    """The sum of a "field: N kB" line of /proc/PID/name over a process tree."""
    total = 0
    for pid in process_tree(root):
        try:
            with open("/proc/%d/%s" % (pid, name)) as f:
                for line in f:
                    if line.startswith(field):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def pss_kib(root):
    """Proportional set size of a process tree (shared pages split between their users)."""
    return tree_kib(root, "smaps_rollup", "Pss:")


class Server:
    """A started program, stopped with SIGTERM (SIGKILL after a while)."""

    def __init__(self, name, argv, workdir, env=None):
        self.name = name
        self.log = open(os.path.join(workdir, name + ".out"), "wb")
        self.process = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, env=env,
                                        start_new_session=True)

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        # Programs that fork (squid, danted, nginx) leave nothing behind in their group.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except OSError:
            pass
        self.log.close()


# ---- the proxies ----

class Proxy:
    name = ""
    protocol = ""      # "http" (absolute URLs and CONNECT) or "socks" (SOCKS5)
    port = 0

    def __init__(self, workdir, pin, options):
        self.dir = os.path.join(workdir, self.name)
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o777)   # programs that drop root write their logs here
        self.pin = pin
        self.options = options
        self.server = None

    def argv(self):
        raise NotImplementedError

    def env(self):
        return None

    def start(self):
        self.server = Server(self.name, pinned(CPU_PROXY, self.argv(), self.pin), self.dir,
                             self.env())
        if not wait_listening("127.0.0.1", self.port, timeout=30):
            self.server.stop()
            raise RuntimeError("%s does not listen on %d; see %s" % (self.name, self.port,
                                                                     self.dir))

    def stop(self):
        if self.server:
            self.server.stop()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class Squid(Proxy):
    name, protocol, port = "squid", "http", 13128

    def argv(self):
        conf = self.write("squid.conf", "\n".join([
            "http_port 127.0.0.1:%d" % self.port,
            "http_access allow all",
            "cache deny all",
            "cache_mem 8 MB",
            "access_log stdio:%s/access.log" % self.dir,
            "cache_log %s/cache.log" % self.dir,
            "pid_filename %s/squid.pid" % self.dir,
            "coredump_dir %s" % self.dir,
            "visible_hostname bench",
            "dns_nameservers 127.0.0.1",
            "shutdown_lifetime 0 seconds",
            "max_filedescriptors 16384",
            ""]))
        return ["squid", "-N", "-f", conf]


class SquidCache(Squid):
    """squid keeping answers in its memory cache (no cache folder)."""
    name, protocol, port = "squid-cache", "cache", 13129

    def argv(self):
        argv = super().argv()
        conf = argv[-1]
        with open(conf) as f:
            text = f.read()
        text = text.replace("cache deny all\n", "cache allow all\n").replace(
            "cache_mem 8 MB\n", "cache_mem 64 MB\nmaximum_object_size_in_memory 512 KB\n")
        with open(conf, "w") as f:
            f.write(text)
        return argv


class Tinyproxy(Proxy):
    name, protocol, port = "tinyproxy", "http", 18888

    def argv(self):
        conf = self.write("tinyproxy.conf", "\n".join([
            "User nobody",
            "Group nogroup",
            "Port %d" % self.port,
            "Listen 127.0.0.1",
            "Timeout 600",
            "MaxClients 4000",
            "LogFile \"%s/tinyproxy.log\"" % self.dir,
            "LogLevel Connect",   # one line per connection, like the others' access logs
            "PidFile \"%s/tinyproxy.pid\"" % self.dir,
            ""]))
        return ["tinyproxy", "-d", "-c", conf]


class Microsocks(Proxy):
    name, protocol, port = "microsocks", "socks", 11081

    def argv(self):
        return ["microsocks", "-i", "127.0.0.1", "-p", str(self.port)]


class Danted(Proxy):
    name, protocol, port = "danted", "socks", 11082

    def argv(self):
        conf = self.write("danted.conf", "\n".join([
            "logoutput: %s/danted.log" % self.dir,
            "internal: 127.0.0.1 port = %d" % self.port,
            "external: %s" % ORIGIN,
            "clientmethod: none",
            "socksmethod: none",
            "user.privileged: root",
            "user.unprivileged: nobody",
            "client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }",
            "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }",
            ""]))
        return ["danted", "-f", conf]


class Socat(Proxy):
    """socat forwarding two ports like a pair of TCP port maps (a process per connection, its
    usual way of serving many)."""
    name, protocol, port = "socat", "map", 19100

    def forward(self, port, target):
        return ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork,backlog=4096" % port,
                "TCP:%s" % target]

    def start(self):
        self.servers = [Server("socat-%d" % port, pinned(CPU_PROXY, self.forward(port, target),
                                                         self.pin), self.dir)
                        for port, target in ((self.port, ECHO), (self.port + 1, SOURCE))]
        self.server = self.servers[0]
        for port in (self.port, self.port + 1):
            if not wait_listening("127.0.0.1", port, timeout=30):
                self.stop()
                raise RuntimeError("socat does not listen on %d" % port)

    def stop(self):
        for server in getattr(self, "servers", []):
            server.stop()


class Tarvixo(Proxy):
    """Tarvixo with one service on: the HTTP port, the SOCKS port, or two TCP port maps (to the
    echo and to the byte source)."""

    PORTS = {"http": 18080, "socks": 11080, "map": 19000, "cache": 18080}

    def __init__(self, workdir, pin, options, protocol):
        self.protocol = protocol
        self.name = "tarvixo-" + protocol
        self.port = self.PORTS[protocol]
        super().__init__(workdir, pin, options)

    def argv(self):
        http = 1 if self.protocol in ("http", "cache") else 0
        cache = 1 if self.protocol == "cache" else 0
        socks = 1 if self.protocol == "socks" else 0
        port_map = 1 if self.protocol == "map" else 0
        ini = {
            "Port": {"HTTP": 18080, "SOCKS": 11080, "FTP": 12121, "Telnet": 12323,
                     "News": 11119, "Admin": 18088},
            "Mail": {"PortSMTP": 12525, "PortPOP3": 11110},
            "System": {"StartHttp": http, "StartSecure": http, "StartSocks": socks,
                       "StartFTPWeb": 0, "StartGopher": 0, "StartFtp": 0, "StartTelnet": 0,
                       "StartNews": 0, "StartMail": 0, "StartDNS": -1, "StartMap": port_map,
                       "StartAdmin": 0, "AutoDetect": 0, "AutoUpdate": 0,
                       "DisableExternalUser": 0, "WebCacheEx": cache, "WebCached": cache},
            "Cache": {"CacheTimeout": 60},
            "Map": {"Count": 2,
                    "PortType1": 0, "PortIn1": 19000, "Host1": ORIGIN, "PortOut1": 7000,
                    "PortType2": 0, "PortIn2": 19001, "Host2": ORIGIN, "PortOut2": 7001},
        }
        text = "".join("[%s]\n%s\n" % (section, "".join("%s=%s\n" % kv for kv in keys.items()))
                       for section, keys in ini.items())
        self.write("Tarvixo.ini", text)
        return [self.options.tarvixo, "-service"]

    def env(self):
        return dict(os.environ, TARVIXO_HOME=self.dir, TARVIXO_SYSTEMCTL="/bin/false")


# ---- the measurements ----

class Bench:
    def __init__(self, options, workdir):
        self.options = options
        self.workdir = workdir
        self.pin = (os.cpu_count() or 1) >= 8 and not options.no_pin
        self.loadgen = os.path.join(workdir, "loadgen")
        self.results = {}      # figure -> {entry: value}
        scale = 0.5 if options.quick else 1.0
        self.seconds = max(2.0, 10 * scale)
        self.setup_count = int(3000 * scale)
        self.setup_rate_count = int(20000 * scale)
        self.hold_count = options.connections

    def run(self, argv, timeout=300):
        result = subprocess.run(pinned(CPU_CLIENT, argv, self.pin), capture_output=True,
                                text=True, timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError("%s failed: %s" % (argv[0], result.stderr.strip()))
        return result.stdout

    @staticmethod
    def fields(line):
        words = line.split()
        return {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}

    def record(self, figure, entry, value):
        """Keeps the best value of the rounds: other load on the machine only makes figures
        worse, so the best one is the closest to what the program can do."""
        keep_best(self.results.setdefault(figure, {}), entry, value, higher_is_better(figure))
        print("  %-34s %s" % (figure, format_value(figure, value)), flush=True)

    # HTTP: small pages through the proxy with wrk.
    def wrk(self, url, connections, threads, proxy_port=None):
        env = dict(os.environ, BENCH_URL=url if proxy_port else "")
        target = "http://127.0.0.1:%d/" % proxy_port if proxy_port else url
        argv = ["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % self.seconds,
                "--timeout", "5s", "-s", os.path.join(BENCH, "proxy_request.lua"), target]
        result = subprocess.run(pinned(CPU_CLIENT, argv, self.pin), capture_output=True,
                                text=True, env=env, timeout=self.seconds + 60)
        line = next((l for l in result.stdout.splitlines() if l.startswith("RESULT ")), None)
        if result.returncode != 0 or line is None:
            raise RuntimeError("wrk failed: %s %s" % (result.stdout, result.stderr))
        f = self.fields(line[len("RESULT "):])
        if f["errors"] or f["status"]:
            print("  warning: %d socket errors, %d non-2xx answers"
                  % (f["errors"], f["status"]), flush=True)
        f["rps"] = f["requests"] / (f["duration_us"] / 1e6)
        return f

    def http_figures(self, entry, proxy_port, url=SMALL_URL, label="http"):
        loaded = self.wrk(url, 64, 2, proxy_port)
        self.record("%s requests/s (64 conn)" % label, entry, loaded["rps"])
        self.record("%s latency p50 us (64 conn)" % label, entry, loaded["p50"])
        self.record("%s latency p99 us (64 conn)" % label, entry, loaded["p99"])
        single = self.wrk(url, 1, 1, proxy_port)
        self.record("%s latency p50 us (1 conn)" % label, entry, single["p50"])
        self.record("%s latency p99 us (1 conn)" % label, entry, single["p99"])

    def cache_figures(self, entry, proxy_port):
        """Small cached answers: the page is fetched once, then every request is answered from
        the proxy's cache."""
        subprocess.run(["curl", "-sS", "-o", "/dev/null", "-x",
                        "http://127.0.0.1:%d" % proxy_port, CACHED_URL], check=True, timeout=30)
        self.http_figures(entry, proxy_port, CACHED_URL, "cached")

    def setup_p50(self, kind, proxy):
        f = self.fields(self.run([self.loadgen, "setup", kind, proxy, ECHO,
                                  str(self.setup_count), "1"]))
        self.check_errors(f, "set-up")
        return f

    def stream_mib(self, kind, proxy, streams):
        f = self.fields(self.run([self.loadgen, "stream", kind, proxy, SOURCE,
                                  str(streams), str(self.seconds)]))
        if f["failed"]:
            print("  warning: %d streams failed" % f["failed"], flush=True)
        return f["bytes"] / f["seconds"] / 1048576

    def tunnel_figures(self, entry, kind, proxy):
        label = "connect" if kind == "connect" else "socks5"
        if kind == "direct":
            label = "direct"
        # Tarvixo's figures are also set against a direct run taken just before each: the
        # machine's pace drifts over the minutes between the direct entry and this one.
        beside_direct = entry.startswith("tarvixo")
        direct = self.setup_p50("direct", "-") if beside_direct else None
        f = self.setup_p50(kind, proxy)
        self.record("%s set-up p50 us" % label, entry, f["p50"])
        self.record("%s set-up p99 us" % label, entry, f["p99"])
        if direct:
            self.record("%s set-up p50 added us" % label, entry, f["p50"] - direct["p50"])
        f = self.fields(self.run([self.loadgen, "setup", kind, proxy, ECHO,
                                  str(self.setup_rate_count), "16"]))
        self.check_errors(f, "set-up")
        self.record("%s set-ups/s (16 at once)" % label, entry, f["ops"] / f["seconds"])
        for streams in (1, 4):
            count = "%d stream%s" % (streams, "s" if streams > 1 else "")
            direct = self.stream_mib("direct", "-", streams) if beside_direct else None
            mib = self.stream_mib(kind, proxy, streams)
            self.record("%s tunnel MiB/s (%s)" % (label, count), entry, mib)
            if direct:
                self.record("%s/direct MiB/s (%s)" % (label, count), entry, mib / direct)

    @staticmethod
    def check_errors(f, what):
        if f["errors"]:
            print("  warning: %d of %d %s attempts failed"
                  % (f["errors"], f["errors"] + f["ops"], what), flush=True)

    def memory_figures(self, entry, kind, proxy, pid):
        label = "connect" if kind == "connect" else "socks5"
        # One-time start-up costs (first thread, pools) before the idle figure.
        self.run([self.loadgen, "setup", kind, proxy, ECHO, "50", "8"])
        time.sleep(1.0)
        idle = pss_kib(pid)
        holder = subprocess.Popen(pinned(CPU_CLIENT, [self.loadgen, "hold", kind, proxy, ECHO,
                                                      str(self.hold_count)], self.pin),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            f = self.fields(holder.stdout.readline())
            time.sleep(1.0)
            loaded = pss_kib(pid)
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
        if not f.get("open"):
            raise RuntimeError("no tunnel opened for the memory figure")
        if f["errors"]:
            print("  warning: %d tunnels did not open" % f["errors"], flush=True)
        self.record("%s idle memory MiB" % label, entry, idle / 1024)
        self.record("%s memory KiB per open tunnel" % label, entry,
                    max(0, loaded - idle) / f["open"])

    def map_figures(self, entry, port):
        """A forwarded port is a tunnel without a handshake: port to the echo, port + 1 to the
        byte source."""
        echo, source = "127.0.0.1:%d" % port, "127.0.0.1:%d" % (port + 1)
        f = self.fields(self.run([self.loadgen, "setup", "direct", "-", echo,
                                  str(self.setup_count), "1"]))
        self.check_errors(f, "set-up")
        self.record("map set-up p50 us", entry, f["p50"])
        self.record("map set-up p99 us", entry, f["p99"])
        f = self.fields(self.run([self.loadgen, "setup", "direct", "-", echo,
                                  str(self.setup_rate_count), "16"]))
        self.check_errors(f, "set-up")
        self.record("map set-ups/s (16 at once)", entry, f["ops"] / f["seconds"])
        for streams in (1, 4):
            f = self.fields(self.run([self.loadgen, "stream", "direct", "-", source,
                                      str(streams), str(self.seconds)]))
            if f["failed"]:
                print("  warning: %d streams failed" % f["failed"], flush=True)
            self.record("map MiB/s (%d stream%s)" % (streams, "s" if streams > 1 else ""),
                        entry, f["bytes"] / f["seconds"] / 1048576)

    def measure_proxy(self, proxy):
        print("%s (%s port %d)" % (proxy.name, proxy.protocol, proxy.port), flush=True)
        proxy.start()
        if proxy.protocol == "cache":
            try:
                self.cache_figures(proxy.name, proxy.port)
            finally:
                proxy.stop()
            return
        if proxy.protocol == "map":
            try:
                self.map_figures(proxy.name, proxy.port)
            finally:
                proxy.stop()
            return
        try:
            address = "127.0.0.1:%d" % proxy.port
            kind = "connect" if proxy.protocol == "http" else "socks5"
            self.memory_figures(proxy.name, kind, address, proxy.server.pid)
            if proxy.protocol == "http":
                self.http_figures(proxy.name, proxy.port)
            self.tunnel_figures(proxy.name, kind, address)
            if not proxy.server.alive():
                raise RuntimeError("%s ended during the run" % proxy.name)
        finally:
            proxy.stop()

    def measure_direct(self):
        print("direct (no proxy: the ceiling of origins and load generators)", flush=True)
        self.http_figures("direct", None)
        self.tunnel_figures("direct", "direct", "-")


# ---- the report ----

HIGHER_IS_BETTER = ("requests/s", "set-ups/s", "MiB/s")


def higher_is_better(figure):
    return any(word in figure for word in HIGHER_IS_BETTER)


def keep_best(values, entry, value, higher):
    """Keeps value as entry's figure in values unless an earlier round's was better."""
    if entry not in values or (value > values[entry]) == higher:
        values[entry] = value


def format_value(figure, value):
    if "/direct" in figure:
        return "%.2f" % value
    if "MiB/s" in figure or "requests/s" in figure or "set-ups/s" in figure:
        return "%.0f" % value
    if "KiB" in figure or "MiB" in figure:
        return "%.1f" % value
    return "%.0f" % value


def report(results, entries):
    """One table per figure; "x" is how many times better Tarvixo is (above 1: Tarvixo ahead)."""
    print("\n=== results (x = how many times better Tarvixo is than this proxy) ===")
    for figure, values in results.items():
        tarvixo = next((v for e, v in values.items() if e.startswith("tarvixo")), None)
        cells = []
        for entry in entries:
            if entry not in values:
                continue
            value = values[entry]
            cell = "%s=%s" % (entry, format_value(figure, value))
            if tarvixo is not None and not entry.startswith("tarvixo") and entry != "direct":
                if higher_is_better(figure):
                    ratio = tarvixo / value if value else float("inf")
                else:
                    ratio = value / tarvixo if tarvixo else float("inf")
                cell += " (x%.2f)" % ratio
            cells.append(cell)
        print("%-34s %s" % (figure, "  ".join(cells)))
    report_against_direct(results)


def report_against_direct(results):
    """What a tunnel through Tarvixo costs beside the same load without a proxy, each figure
    against a direct run taken just before it (the best round)."""
    lines = []
    for label, entry in (("connect", "tarvixo-http"), ("socks5", "tarvixo-socks")):
        for figure in ("%s/direct MiB/s (1 stream)", "%s/direct MiB/s (4 streams)",
                       "%s set-up p50 added us"):
            value = results.get(figure % label, {}).get(entry)
            if value is not None:
                lines.append("%-34s %s" % (figure % label, format_value(figure, value)))
    if lines:
        print("\n=== Tarvixo against the direct transfer of the same run ===")
        print("\n".join(lines))


def start_origins(workdir, pin, loadgen, cpus=CPU_ORIGIN):
    conf = os.path.join(workdir, "nginx.conf")
    for name in ("small", "cached"):
        with open(os.path.join(workdir, name), "w") as f:
            f.write(SMALL_BODY)
    with open(conf, "w") as f:
        f.write("""
daemon off;
worker_processes 2;
pid %(dir)s/nginx.pid;
error_log %(dir)s/nginx-error.log warn;
events { worker_connections 16384; }
http {
    access_log off;
    keepalive_requests 10000000;
    keepalive_timeout 600s;
    client_body_temp_path %(dir)s/nginx-body;
    proxy_temp_path %(dir)s/nginx-proxy;
    fastcgi_temp_path %(dir)s/nginx-fastcgi;
    uwsgi_temp_path %(dir)s/nginx-uwsgi;
    scgi_temp_path %(dir)s/nginx-scgi;
    server {
        listen %(origin)s:%(port)d;
        root %(dir)s;
        default_type text/plain;
        location = /small { }
        location = /cached { expires 1h; }
    }
}
""" % {"dir": workdir, "origin": ORIGIN, "port": NGINX_PORT})
    servers = [Server("nginx", pinned(cpus, ["nginx", "-c", conf, "-e",
                                                   os.path.join(workdir, "nginx-error.log")],
                                      pin), workdir),
               Server("origins", pinned(cpus, [loadgen, "serve", ECHO, SOURCE], pin),
                      workdir)]
    for host, port in ((ORIGIN, NGINX_PORT), (ORIGIN, 7000), (ORIGIN, 7001)):
        if not wait_listening(host, port):
            raise RuntimeError("origin %s:%d does not listen; see %s" % (host, port, workdir))
    return servers


def tune_namespace():
    """Room for many short connections in a row (this namespace's own settings). The
    proxies listen below 30000, out of the way of the short-lived ports."""
    for key, value in (("net/ipv4/ip_local_port_range", "30000 65000"),
                       ("net/ipv4/tcp_tw_reuse", "1"),
                       ("net/core/somaxconn", "4096")):
        try:
            with open("/proc/sys/" + key, "w") as f:
                f.write(value)
        except OSError:
            pass
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def mount_work_folder(prefix):
    """A new folder with a tmpfs on it. Logs and program folders in memory: no figure should
    depend on the disk (tinyproxy syncs its log after every line). The mount lives only in this
    namespace."""
    workdir = tempfile.mkdtemp(prefix=prefix)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755,size=1g", "tmpfs", workdir],
                   check=True)
    return workdir


def unmount_work_folder(workdir):
    # Lazily: a program that is still on its way out may hold the folder a moment longer.
    subprocess.run(["umount", "-l", workdir])
    try:
        os.rmdir(workdir)
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="half the durations and counts")
    parser.add_argument("--only", default="",
                        help="comma-separated entries: direct, tarvixo-http, squid, tinyproxy, "
                             "tarvixo-socks, microsocks, danted, tarvixo-map, socat, "
                             "tarvixo-cache, squid-cache")
    parser.add_argument("--tarvixo", default=os.path.join(ROOT, "build/release/Tarvixo"))
    parser.add_argument("--connections", type=int, default=1000,
                        help="open tunnels for the memory figure")
    parser.add_argument("--rounds", type=int, default=1,
                        help="measure every entry this many times; the best figure counts")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--no-pin", action="store_true", help="do not pin CPUs")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs)")
    options = parser.parse_args()

    if os.environ.get("TARVIXO_IN_NETNS") != "1":
        os.execv(os.path.join(ROOT, "scripts/netns-run"),
                 [os.path.join(ROOT, "scripts/netns-run"), sys.executable] + sys.argv)

    for tool in ("wrk", "nginx", "squid", "tinyproxy", "microsocks", "danted", "socat", "gcc",
                 "taskset"):
        if not shutil.which(tool):
            sys.exit("%s is missing: run bench/setup.sh" % tool)
    tune_namespace()
    workdir = mount_work_folder("tarvixo-bench-")
    bench = Bench(options, workdir)
    subprocess.run(["gcc", "-O2", "-pthread", "-o", bench.loadgen,
                    os.path.join(BENCH, "loadgen.c")], check=True)

    proxies = {
        "tarvixo-http": lambda: Tarvixo(workdir, bench.pin, options, "http"),
        "squid": lambda: Squid(workdir, bench.pin, options),
        "tinyproxy": lambda: Tinyproxy(workdir, bench.pin, options),
        "tarvixo-socks": lambda: Tarvixo(workdir, bench.pin, options, "socks"),
        "microsocks": lambda: Microsocks(workdir, bench.pin, options),
        "danted": lambda: Danted(workdir, bench.pin, options),
        "tarvixo-map": lambda: Tarvixo(workdir, bench.pin, options, "map"),
        "socat": lambda: Socat(workdir, bench.pin, options),
        "tarvixo-cache": lambda: Tarvixo(workdir, bench.pin, options, "cache"),
        "squid-cache": lambda: SquidCache(workdir, bench.pin, options),
    }
    entries = ["direct"] + list(proxies)
    wanted = [e for e in options.only.split(",") if e] or list(entries)
    for e in wanted:
        if e not in entries:
            sys.exit("unknown entry %s" % e)
    if any(e.startswith("tarvixo") for e in wanted):
        if not os.access(options.tarvixo, os.X_OK):
            sys.exit("%s is missing: run scripts/build.sh release" % options.tarvixo)

    print("work folder %s; CPUs %s" % (workdir, "pinned (proxy %s, load %s, origins %s)"
                                        % (CPU_PROXY, CPU_CLIENT, CPU_ORIGIN)
                                        if bench.pin else "not pinned"), flush=True)
    origins = start_origins(workdir, bench.pin, bench.loadgen)
    failed = []
    try:
        for round_ in range(options.rounds):
            if options.rounds > 1:
                print("--- round %d of %d" % (round_ + 1, options.rounds), flush=True)
            # The order turns in every second round: no entry always comes first or last.
            for entry in (entries if round_ % 2 == 0 else list(reversed(entries))):
                if entry not in wanted or entry in failed:
                    continue
                try:
                    if entry == "direct":
                        bench.measure_direct()
                    else:
                        bench.measure_proxy(proxies[entry]())
                except (RuntimeError, subprocess.TimeoutExpired) as error:
                    print("  %s: FAILED: %s" % (entry, error), flush=True)
                    failed.append(entry)
    finally:
        for server in origins:
            server.stop()
    report(bench.results, entries)
    if options.json:
        with open(options.json, "w") as f:
            json.dump(bench.results, f, indent=2, sort_keys=True)
    if failed or options.keep:
        logs = tempfile.mkdtemp(prefix="tarvixo-bench-logs-")
        try:
            shutil.copytree(workdir, logs, dirs_exist_ok=True, ignore_dangling_symlinks=True,
                            ignore=shutil.ignore_patterns("loadgen"))
        except shutil.Error:
            pass   # sockets and the like
        print("%slogs in %s" % ("failed: %s; " % ", ".join(failed) if failed else "", logs))
    unmount_work_folder(workdir)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
