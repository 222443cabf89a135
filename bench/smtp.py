#!/usr/bin/python3
"""SMTP sessions through Tarvixo's SMTP port beside the same sessions sent straight to the
server, in one run.

    bench/smtp.py [--quick] [--rounds N] [--json FILE] [--tarvixo PATH]

Runs itself inside the private network namespace (scripts/netns-run). aiosmtpd processes share
10.200.0.1:25 (the port the proxy always uses), accept AUTH LOGIN and drop what they receive.
Client processes log in, send messages and quit, one after the other, for a fixed time: with one
message per session and with long sessions, from one and from 16 connections at once. See
bench/README.md. Not a test: it asserts nothing.
"""
import argparse
import asyncio
import base64
import json
import multiprocessing
import os
import socket
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))

import run as common  # noqa: E402  (the runner's helpers: work folder, best of the rounds)

SERVER = "10.200.0.1"
SMTP_PORT = 25
PROXY_PORT = 12525
USER, PASSWORD = "alice", "secret"
SINKS = 4                    # aiosmtpd processes: one is single-threaded Python
MESSAGES_PER_LONG_SESSION = 50
WARM_UP_SESSIONS = 20
MESSAGE = (b"From: a@example.org\r\nTo: b@example.org\r\nSubject: bench\r\n\r\n"
           + b"x" * 70 + b"\r\n") * 8
# (figure, connections, messages per session)
LOADS = [
    ("smtp sessions/s (1 conn)", 1, 1),
    ("smtp sessions/s (16 conn)", 16, 1),
    ("smtp messages/s, long sessions (1 conn)", 1, MESSAGES_PER_LONG_SESSION),
    ("smtp messages/s, long sessions (16 conn)", 16, MESSAGES_PER_LONG_SESSION),
]


# ---- the sink ----

def sink(ready):
    """One aiosmtpd server on the shared port: logs alice in, answers every message 250 and
    keeps nothing."""
    from aiosmtpd.smtp import SMTP, AuthResult

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            return "250 OK"

    class Sink(SMTP):
        def connection_made(self, transport):
            super().connection_made(transport)
            # aiosmtpd writes a reply line by line: with the send delay on, the lines after
            # the first wait for the client's delayed acknowledgement (40 ms per EHLO).
            transport.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP,
                                                          socket.TCP_NODELAY, 1)

    def authenticate(server, session, envelope, mechanism, auth_data):
        return AuthResult(success=(auth_data.login.decode(), auth_data.password.decode())
                          == (USER, PASSWORD), handled=False)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    listener.bind((SERVER, SMTP_PORT))
    listener.listen(1024)
    loop = asyncio.new_event_loop()
    loop.run_until_complete(loop.create_server(
        lambda: Sink(Handler(), authenticator=authenticate, auth_require_tls=False,
                     hostname="sink.test"), sock=listener))
    ready.set()
    loop.run_forever()


def start_sinks(pin):
    ready = [multiprocessing.Event() for _ in range(SINKS)]
    sinks = [multiprocessing.Process(target=sink, args=(event,), daemon=True) for event in ready]
    for process in sinks:
        process.start()
        if pin:
            os.sched_setaffinity(process.pid, cpus(common.CPU_ORIGIN))
    for event in ready:
        if not event.wait(30):
            raise RuntimeError("the SMTP sink does not start")
    return sinks


def cpus(text):
    first, _, last = text.partition("-")
    return set(range(int(first), int(last or first) + 1))


# ---- the client ----

class Session:
    """One SMTP client connection, read reply by reply (a reply ends at "ddd " or "ddd\\r\\n")."""

    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def reply(self):
        while True:
            start = 0
            while True:
                end = self.pending.find(b"\r\n", start)
                if end < 0:
                    break
                line = self.pending[start:end]
                start = end + 2
                if len(line) < 4 or line[3:4] != b"-":
                    self.pending = self.pending[start:]
                    return int(line[:3])
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("closed")
            self.pending += data

    def ask(self, line, expected):
        self.sock.sendall(line)
        code = self.reply()
        if code != expected:
            raise RuntimeError("%r answered %d" % (line, code))

    def close(self):
        self.sock.close()


def one_session(host, port, login, messages, deadline=None):
    """A whole session; the messages accepted before the deadline (all without one)."""
    session = Session(host, port)
    sent = 0
    try:
        if session.reply() != 220:
            raise RuntimeError("no greeting")
        session.ask(b"EHLO client.test\r\n", 250)
        session.ask(b"AUTH LOGIN\r\n", 334)
        session.ask(base64.b64encode(login.encode()) + b"\r\n", 334)
        session.ask(base64.b64encode(PASSWORD.encode()) + b"\r\n", 235)
        for _ in range(messages):
            session.ask(b"MAIL FROM:<a@example.org>\r\n", 250)
            session.ask(b"RCPT TO:<b@example.org>\r\n", 250)
            session.ask(b"DATA\r\n", 354)
            session.ask(MESSAGE + b".\r\n", 250)
            if deadline is not None and time.time() >= deadline:
                break
            sent += 1
        session.ask(b"QUIT\r\n", 221)
    finally:
        session.close()
    return sent


def client(host, port, login, messages, start, seconds, results):
    """Sessions one after the other from start for seconds; puts (sessions, messages,
    failure): the sessions ended and the messages accepted within the time."""
    while time.time() < start:
        time.sleep(0.001)
    deadline = start + seconds
    sessions = sent = 0
    try:
        while time.time() < deadline:
            sent += one_session(host, port, login, messages, deadline)
            sessions += 1 if time.time() < deadline else 0
        results.put((sessions, sent, None))
    except (OSError, RuntimeError, ValueError) as error:
        results.put((sessions, sent, str(error)))


def measure(host, port, login, connections, messages, seconds, pin):
    """Sessions per second (one message each) or messages per second (long sessions) from
    connections clients at once."""
    results = multiprocessing.Queue()
    start = time.time() + 0.5
    clients = [multiprocessing.Process(target=client,
                                       args=(host, port, login, messages, start, seconds,
                                             results))
               for _ in range(connections)]
    for process in clients:
        process.start()
        if pin:
            os.sched_setaffinity(process.pid, cpus(common.CPU_CLIENT))
    outcomes = [results.get(timeout=seconds + 120) for _ in clients]
    for process in clients:
        process.join()
    failures = [failure for _, _, failure in outcomes if failure]
    if failures:
        raise RuntimeError("a client failed: %s" % failures[0])
    index = 0 if messages == 1 else 1
    return sum(outcome[index] for outcome in outcomes) / seconds


def warm_up(host, port, login):
    """A few untimed sessions: the first ones pay for starts and caches on both sides."""
    for _ in range(WARM_UP_SESSIONS):
        one_session(host, port, login, 1)


# ---- the proxy ----

class TarvixoSmtp(common.Proxy):
    """Tarvixo with its SMTP port alone; everyone may use it (no account file)."""

    name = "tarvixo-smtp"
    port = PROXY_PORT

    def argv(self):
        ini = {
            "Port": {"HTTP": 18080, "SOCKS": 11080, "FTP": 12121, "Telnet": 12323,
                     "News": 11119, "Admin": 18088},
            "Mail": {"PortSMTP": PROXY_PORT, "PortPOP3": 11110},
            "System": {"StartHttp": 0, "StartSecure": 0, "StartSocks": 0, "StartFTPWeb": 0,
                       "StartGopher": 0, "StartFtp": 0, "StartTelnet": 0, "StartNews": 0,
                       "StartMail": 1, "StartDNS": -1, "StartMap": 0, "StartAdmin": 0,
                       "AutoDetect": 0, "AutoUpdate": 0, "DisableExternalUser": 0},
        }
        self.write("Tarvixo.ini", "".join(
            "[%s]\n%s\n" % (section, "".join("%s=%s\n" % kv for kv in keys.items()))
            for section, keys in ini.items()))
        return [self.options.tarvixo, "-service"]

    def env(self):
        return dict(os.environ, TARVIXO_HOME=self.dir, TARVIXO_SYSTEMCTL="/bin/false")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="a second per figure")
    parser.add_argument("--seconds", type=float, default=5.0, help="per figure and entry")
    parser.add_argument("--rounds", type=int, default=1,
                        help="measure both entries this many times, the order reversed in every "
                             "second round, and keep each figure's best")
    parser.add_argument("--tarvixo", default=os.path.join(ROOT, "build/release/Tarvixo"))
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--no-pin", action="store_true", help="do not pin CPUs")
    options = parser.parse_args()
    if os.environ.get("TARVIXO_IN_NETNS") != "1":
        os.execv(os.path.join(ROOT, "scripts/netns-run"),
                 [os.path.join(ROOT, "scripts/netns-run"), sys.executable] + sys.argv)
    if not os.access(options.tarvixo, os.X_OK):
        sys.exit("%s is missing: run scripts/build.sh release" % options.tarvixo)
    seconds = 1.0 if options.quick else options.seconds
    pin = (os.cpu_count() or 1) >= 8 and not options.no_pin

    common.tune_namespace()
    workdir = common.mount_work_folder("tarvixo-smtp-bench-")
    results = {}  # figure -> {entry: value}
    entries = ["direct", "tarvixo-smtp"]
    sinks = start_sinks(pin)
    failed = False
    try:
        for round_ in range(options.rounds):
            if options.rounds > 1:
                print("--- round %d of %d" % (round_ + 1, options.rounds), flush=True)
            for entry in (entries if round_ % 2 == 0 else entries[::-1]):
                print("%s:" % entry, flush=True)
                proxy = None
                if entry == "direct":
                    host, port, login = SERVER, SMTP_PORT, USER
                else:
                    proxy = TarvixoSmtp(workdir, pin, options)
                    host, port, login = "127.0.0.1", PROXY_PORT, "%s#%s" % (USER, SERVER)
                try:
                    if proxy:
                        proxy.start()
                    warm_up(host, port, login)
                    for figure, connections, messages in LOADS:
                        value = measure(host, port, login, connections, messages, seconds, pin)
                        common.keep_best(results.setdefault(figure, {}), entry, value, True)
                        print("  %-42s %.0f" % (figure, value), flush=True)
                except (RuntimeError, OSError) as error:
                    print("  %s: FAILED: %s" % (entry, error), flush=True)
                    failed = True
                finally:
                    if proxy:
                        proxy.stop()
    finally:
        for process in sinks:
            process.terminate()
            process.join()
        common.unmount_work_folder(workdir)

    print("\n=== results (best of %d round%s) ===" % (options.rounds,
                                                      "" if options.rounds == 1 else "s"))
    for figure, values in results.items():
        cells = ["%s=%.0f" % (entry, values[entry]) for entry in entries if entry in values]
        if "direct" in values and "tarvixo-smtp" in values:
            cells.append("tarvixo/direct=%.2f" % (values["tarvixo-smtp"] / values["direct"]))
        print("%-42s %s" % (figure, "  ".join(cells)))
    if options.json:
        with open(options.json, "w") as f:
            json.dump(results, f, indent=2, sort_keys=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
