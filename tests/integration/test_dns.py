"""The DNS service with real clients: dig and dnslib queries against the engine on port 53,
which answers from the namespace's hosts file and from dnsmasq as the upstream server that the
namespace's resolv.conf names. An upstream that never answers some names checks that questions
waiting on it hold up no other name; a resolv.conf that names the service itself checks that it
never asks itself. A second host on a veth link checks that datagrams arriving on an address
that is not local get no answer while external users are refused, and serves as an upstream
that is not this host."""
import concurrent.futures
import contextlib
import os
import random
import select
import socket
import subprocess
import sys
import threading
import unittest

import dnslib
import dnslib.server

from dns_upstream import DnsUpstream, DroppingUpstream, hosts_file, query_a, resolv_conf
from tarvixo import TarvixoEngine, wait_for, wait_listening
from veth_peer import LOCAL as VETH_LOCAL, PEER as VETH_PEER, VethPeer

UPSTREAM = "10.200.0.1"
UPSTREAM_NAMES = {"www.upstream.test": "10.200.0.5", "ftp.upstream.test": "10.200.0.6"}
HOSTS_NAMES = {"mailhost": "10.200.0.7", "mailhost.lan": "10.200.0.7"}
SOCKS_PORT = 11080
LAN_SIDE = "10.200.3.1"  # the host's LAN address in the external-user checks


def dns_ini(**system):
    keys = {"StartDNS": 1, "AutoDetect": 0, "LocalIP": LAN_SIDE, "DisableExternalUser": 1}
    keys.update(system)
    return {"System": keys}


def dig(*args, server="127.0.0.1"):
    """dig's output and exit status (9: no reply)."""
    result = subprocess.run(["dig", "@" + server, "+tries=1", "+time=2", "+noadflag"] + list(args),
                            capture_output=True, text=True, timeout=30)
    return result.stdout, result.returncode


def ask(name, qtype="A", qclass=1, server="127.0.0.1", timeout=2.0, source=None):
    request = dnslib.DNSRecord(q=dnslib.DNSQuestion(name, getattr(dnslib.QTYPE, qtype), qclass))
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        if source:
            s.bind((source, 0))
        s.settimeout(timeout)
        s.sendto(request.pack(), (server, 53))
        try:
            data, _ = s.recvfrom(4096)
        except socket.timeout:
            return None
    reply = dnslib.DNSRecord.parse(data)
    assert reply.header.id == request.header.id
    return reply


def wait_dns(server="127.0.0.1"):
    return wait_for(lambda: ask("mailhost", server=server, timeout=0.3) is not None, 15)


class DnsService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        stack = contextlib.ExitStack()
        cls.addClassCleanup(stack.close)
        stack.enter_context(hosts_file(["%s %s" % (a, n) for n, a in HOSTS_NAMES.items()]))
        stack.enter_context(DnsUpstream(UPSTREAM, UPSTREAM_NAMES))
        stack.enter_context(resolv_conf(UPSTREAM))
        # The upstream server holds port 53 of its own address, so the service cannot take
        # the port on every address: it binds loopback, as on a host with a local resolver.
        ini = dns_ini()
        ini["Networks"] = {"ServerBindIPAddress": "127.0.0.1"}
        cls.engine = stack.enter_context(TarvixoEngine(ini=ini))
        assert wait_dns(), cls.engine.stderr()

    def test_dig_gets_names_from_the_hosts_file_and_the_upstream_server(self):
        for name, address in list(HOSTS_NAMES.items()) + list(UPSTREAM_NAMES.items()):
            out, status = dig("+noedns", name, "A")
            self.assertEqual(status, 0, out)
            self.assertIn("status: NOERROR", out, name)
            self.assertIn("flags: qr rd ra; QUERY: 1, ANSWER: 1,", out, name)
            self.assertRegex(out, r"\n%s\.\s+0\s+IN\s+A\s+%s\n" % (name.replace(".", r"\."),
                                                                   address.replace(".", r"\.")))

    def test_query_types(self):
        rows = [
            # meaning, type, class, answered with the address
            ("A", "A", 1, True),
            ("any type", "ANY", 1, True),
            ("any class", "A", 255, True),
            ("AAAA gets an empty answer", "AAAA", 1, False),
            ("MX gets an empty answer", "MX", 1, False),
            ("PTR gets an empty answer", "PTR", 1, False),
            ("TXT gets an empty answer", "TXT", 1, False),
            ("class CHAOS gets an empty answer", "A", 3, False),
            ("zone transfer gets an empty answer", "AXFR", 1, False),
        ]
        for meaning, qtype, qclass, answered in rows:
            with self.subTest(meaning):
                reply = ask("www.upstream.test", qtype, qclass)
                self.assertIsNotNone(reply)
                self.assertEqual(reply.header.rcode, 0)
                self.assertEqual(reply.header.qr, 1)
                self.assertEqual(reply.header.ra, 1)
                self.assertEqual(reply.header.rd, 0 if qtype == "AXFR" else 1)
                if answered:
                    self.assertEqual(len(reply.rr), 1)
                    self.assertEqual(str(reply.rr[0].rdata), "10.200.0.5")
                    self.assertEqual(reply.rr[0].ttl, 0)
                    self.assertEqual(reply.rr[0].rtype, dnslib.QTYPE.A)
                else:
                    self.assertEqual(len(reply.rr), 0)

    def test_a_name_that_does_not_exist_gets_no_such_name(self):
        for qtype in ("A", "AAAA", "MX"):
            out, status = dig("+noedns", "nothere.upstream.test", qtype)
            self.assertEqual(status, 0, out)
            self.assertIn("status: NXDOMAIN", out, qtype)
            self.assertIn("QUERY: 1, ANSWER: 0,", out, qtype)
        # A name that exists keeps its empty answer for a type it has no address of.
        out, status = dig("+noedns", "www.upstream.test", "AAAA")
        self.assertIn("status: NOERROR", out)
        self.assertIn("QUERY: 1, ANSWER: 0,", out)

    def test_the_journal_names_the_address_and_port(self):
        self.assertIn("DNS service listening on 127.0.0.1 port 53 (UDP)", self.engine.stderr())

    def test_queries_with_an_additional_record_get_a_format_error(self):
        # dig adds an EDNS record unless told not to: one question and nothing else is all
        # that the service reads.
        out, status = dig("www.upstream.test", "A")
        self.assertEqual(status, 0, out)
        self.assertIn("status: FORMERR", out)
        self.assertIn("QUERY: 0, ANSWER: 0, AUTHORITY: 0, ADDITIONAL: 0", out)
        out, status = dig("+noedns", "+short", "www.upstream.test", "A")
        self.assertEqual(out.strip(), "10.200.0.5")

    def test_changes_of_the_hosts_file_and_resolv_conf_are_answered_from(self):
        def addresses(name):
            reply = ask(name, timeout=0.5)
            return [str(r.rdata) for r in reply.rr] if reply else None

        with hosts_file(["10.200.0.8 newhost"]):
            self.assertTrue(wait_for(lambda: addresses("newhost") == ["10.200.0.8"], 10))
        self.assertTrue(wait_for(lambda: addresses("newhost") == [], 10))
        with DnsUpstream("10.200.0.2", {"www.upstream.test": "10.200.0.4"}):
            with resolv_conf("10.200.0.2"):
                self.assertTrue(
                    wait_for(lambda: addresses("www.upstream.test") == ["10.200.0.4"], 10))
            self.assertTrue(
                wait_for(lambda: addresses("www.upstream.test") == ["10.200.0.5"], 10))

    def test_parallel_clients_each_get_the_answer_to_their_own_query(self):
        names = list(UPSTREAM_NAMES.items()) + list(HOSTS_NAMES.items())

        def client(number):
            rng = random.Random(number)
            wrong = []
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(10)
                for _ in range(200):
                    name, address = rng.choice(names)
                    request = dnslib.DNSRecord.question(name, "A")
                    s.sendto(request.pack(), ("127.0.0.1", 53))
                    reply = dnslib.DNSRecord.parse(s.recvfrom(4096)[0])
                    if (reply.header.id != request.header.id or str(reply.q.qname) != name + "."
                            or [str(r.rdata) for r in reply.rr] != [address]):
                        wrong.append((name, str(reply)))
            return wrong

        with concurrent.futures.ThreadPoolExecutor(50) as pool:
            results = list(pool.map(client, range(50)))
        self.assertEqual([w for r in results for w in r], [])


class HeldNameResolver(dnslib.server.BaseResolver):
    """An upstream that answers its names at once, with their addresses in the order given,
    except one name that it holds until told."""

    def __init__(self, names, held):
        self.names = names
        self.held = held
        self.held_asked = threading.Event()
        self.release = threading.Event()

    def resolve(self, request, handler):
        name = str(request.q.qname).rstrip(".")
        reply = request.reply()
        if name == self.held:
            self.held_asked.set()
            self.release.wait(30)
        for address in self.names.get(name, []):
            reply.add_answer(dnslib.RR(name, dnslib.QTYPE.A, rdata=dnslib.A(address)))
        return reply


class DnslibUpstream(unittest.TestCase):
    """The upstream is a dnslib server that the test steers."""

    HELD = "slow.upstream.test"
    NAMES = {HELD: ["10.200.0.9"], "www.upstream.test": ["10.200.0.5"],
             "ftp.upstream.test": ["10.200.0.6"], "news.upstream.test": ["10.200.0.8"],
             "many.upstream.test": ["10.200.0.9", "10.200.0.3", "10.200.0.2", "10.200.0.4"]}

    @classmethod
    def setUpClass(cls):
        stack = contextlib.ExitStack()
        cls.addClassCleanup(stack.close)
        cls.resolver = HeldNameResolver(cls.NAMES, cls.HELD)
        quiet = dnslib.server.DNSLogger("-request,-reply,-truncated,-error", prefix=False)
        upstream = dnslib.server.DNSServer(cls.resolver, address=UPSTREAM, port=53, logger=quiet)
        upstream.start_thread()
        stack.callback(upstream.stop)
        stack.callback(cls.resolver.release.set)
        # The system resolver waits long enough for the held name to come back in the end.
        stack.enter_context(resolv_conf(UPSTREAM, timeout=20))
        ini = dns_ini()
        ini["Networks"] = {"ServerBindIPAddress": "127.0.0.1"}
        stack.enter_context(TarvixoEngine(ini=ini))
        assert wait_for(lambda: ask("www.upstream.test", timeout=0.3) is not None, 15)

    def test_other_names_are_answered_while_one_is_still_resolving(self):
        held_request = dnslib.DNSRecord.question(self.HELD, "A")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as held_client:
            held_client.sendto(held_request.pack(), ("127.0.0.1", 53))
            self.assertTrue(self.resolver.held_asked.wait(10))
            # Several clients at once, more queries than one after the other.
            others = ["www.upstream.test", "ftp.upstream.test", "news.upstream.test"] * 4
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                replies = list(pool.map(lambda n: ask(n, timeout=5), others))
            self.assertFalse(self.resolver.release.is_set())
            self.assertEqual([[str(r.rdata) for r in reply.rr] if reply else None
                              for reply in replies],
                             [self.NAMES[n] for n in others])
            self.resolver.release.set()
            held_client.settimeout(15)
            reply = dnslib.DNSRecord.parse(held_client.recvfrom(4096)[0])
            self.assertEqual(reply.header.id, held_request.header.id)
            self.assertEqual([str(r.rdata) for r in reply.rr], self.NAMES[self.HELD])

    def test_a_name_with_several_addresses_is_answered_with_the_first_listed(self):
        reply = ask("many.upstream.test")
        self.assertEqual([str(r.rdata) for r in reply.rr], ["10.200.0.9"])


DEAD_WAIT = 10  # seconds the resolver waits for the dead upstream's answer
SERVFAIL, REFUSED = 2, 5
SO_RCVBUFFORCE = 33  # a receive buffer above the system's default limit (root)


class Asker:
    """A client on one address that sends A queries and reads the replies."""

    def __init__(self, source):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # Room for every reply of a burst while the test is busy elsewhere.
        self.socket.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 1 << 20)
        self.socket.bind((source, 0))
        self.requests = {}
        self.rcodes = {}
        self.next_id = random.randrange(0x10000)

    def send(self, names):
        # Replies are told apart by their ids: each question of this asker has its own (random
        # ids repeat among a hundred questions for about one asker in fourteen, and the reply
        # to the first question of a pair was lost to the test).
        for name in names:
            request = dnslib.DNSRecord.question(name, "A")
            request.header.id = self.next_id
            self.next_id = (self.next_id + 1) % 0x10000
            self.requests[request.header.id] = name
            self.socket.sendto(request.pack(), ("127.0.0.1", 53))

    def has_reply(self):
        return bool(select.select([self.socket], [], [], 0)[0])

    def collect(self, count, timeout):
        """The RCODEs of the replies that came within timeout, until count had come."""
        self.socket.settimeout(timeout)
        try:
            while len(self.rcodes) < count:
                reply = dnslib.DNSRecord.parse(self.socket.recvfrom(4096)[0])
                if self.requests.get(reply.header.id) == str(reply.q.qname).rstrip("."):
                    self.rcodes[reply.header.id] = reply.header.rcode
        except socket.timeout:
            pass
        return sorted(self.rcodes.values())

    def close(self):
        self.socket.close()


class DeadUpstream(unittest.TestCase):
    """The upstream answers its own names and never answers names under dead.test."""

    @classmethod
    def setUpClass(cls):
        stack = contextlib.ExitStack()
        cls.addClassCleanup(stack.close)
        stack.enter_context(hosts_file(["%s %s" % (a, n) for n, a in HOSTS_NAMES.items()]))
        cls.upstream = stack.enter_context(DroppingUpstream(UPSTREAM, UPSTREAM_NAMES))
        stack.enter_context(resolv_conf(UPSTREAM, timeout=DEAD_WAIT))
        ini = dns_ini()
        ini["Networks"] = {"ServerBindIPAddress": "127.0.0.1"}
        stack.enter_context(TarvixoEngine(ini=ini))
        assert wait_dns()

    def askers(self, sources):
        askers = [Asker(source) for source in sources]
        for asker in askers:
            self.addCleanup(asker.close)
        return askers

    def send_dead_names(self, askers, per_asker, tag):
        """Each asker asks per_asker names of the dead upstream, a few at a time so that no
        burst overflows a socket of a busy machine; returns once the upstream has read them."""
        dropped = self.upstream.dropped
        for start in range(0, per_asker, 20):
            for i, asker in enumerate(askers):
                asker.send(["%s%d-%d.dead.test" % (tag, i, n)
                            for n in range(start, min(start + 20, per_asker))])
            dropped += len(askers) * (min(start + 20, per_asker) - start)
            self.assertTrue(wait_for(lambda: self.upstream.dropped >= dropped, 20))

    def test_known_names_are_answered_while_300_questions_wait_on_the_dead_upstream(self):
        flood = self.askers(["10.200.1.2", "10.200.1.3", "10.200.1.4"])
        self.send_dead_names(flood, 100, "wait")
        for _ in range(3):
            for name, address in list(HOSTS_NAMES.items()) + list(UPSTREAM_NAMES.items()):
                reply = ask(name, timeout=1.0)
                self.assertIsNotNone(reply, name)
                self.assertEqual([str(r.rdata) for r in reply.rr], [address], name)
        self.assertFalse(any(asker.has_reply() for asker in flood))  # they were still waiting
        # When the resolver gives up, each of them learns that the name could not be found out.
        for asker in flood:
            self.assertEqual(asker.collect(100, DEAD_WAIT + 20), [SERVFAIL] * 100)

    def test_questions_of_one_address_beyond_its_bound_are_refused_at_once(self):
        bound = 128  # questions of one client address waiting for the servers
        asker, = self.askers(["10.200.1.5"])
        self.send_dead_names([asker], bound, "bound")
        asker.send(["beyond%d.dead.test" % n for n in range(40)])
        self.assertEqual(asker.collect(40, DEAD_WAIT - 1), [REFUSED] * 40)
        # Another address's question goes to the servers meanwhile.
        reply = ask("www.upstream.test", timeout=1.0, source="10.200.1.6")
        self.assertEqual([str(r.rdata) for r in reply.rr], ["10.200.0.5"])
        self.assertEqual(asker.collect(bound + 40, DEAD_WAIT + 20),
                         [SERVFAIL] * bound + [REFUSED] * 40)

    def test_dig_gets_a_server_failure_for_a_name_of_the_dead_upstream(self):
        out, status = dig("+noedns", "+time=%d" % (DEAD_WAIT + 10), "one.dead.test", "A")
        self.assertEqual(status, 0, out)
        self.assertIn("status: SERVFAIL", out)


def udp_datagrams_received():
    """The namespace's count of UDP datagrams delivered to its sockets."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("InDatagrams")])


class SelfPointingResolvConf(unittest.TestCase):
    """resolv.conf names the host itself while the service listens on every address."""

    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        self.stack = stack
        stack.enter_context(hosts_file(["%s %s" % (a, n) for n, a in HOSTS_NAMES.items()]))

    def start_engine(self, *servers):
        self.stack.enter_context(resolv_conf(*servers))
        self.stack.enter_context(TarvixoEngine(ini=dns_ini()))
        self.assertTrue(wait_dns())

    def assert_answered_without_a_loop(self, names, rcode):
        before = udp_datagrams_received()
        for name in names:
            reply = ask(name, timeout=1.0)
            self.assertIsNotNone(reply, name)
            self.assertEqual(reply.header.rcode, rcode, name)
            hosts = ask("mailhost", timeout=1.0)
            self.assertEqual([str(r.rdata) for r in hosts.rr], [HOSTS_NAMES["mailhost"]])
        # Each question and its reply, and at most one exchange with another server; a service
        # that asked itself would see its own questions come back again and again.
        self.assertLess(udp_datagrams_received() - before, 5 * len(names) + 20)

    def test_only_this_host_named_the_names_outside_the_hosts_file_fail_at_once(self):
        self.start_engine("127.0.0.1", "10.200.1.2")
        self.assert_answered_without_a_loop(["u%d.upstream.test" % i for i in range(60)],
                                            SERVFAIL)

    def test_the_other_servers_named_beside_this_host_are_asked(self):
        peer = self.stack.enter_context(VethPeer(local_link="tvxd2", peer_link="tvxd3"))
        self.stack.enter_context(DnsUpstream(VETH_PEER, UPSTREAM_NAMES,
                                             prefix=["nsenter", "-t", str(peer.process.pid),
                                                     "-n"]))
        self.start_engine("127.0.0.1", VETH_PEER)
        self.assert_answered_without_a_loop(["u%d.upstream.test" % i for i in range(60)], 3)
        reply = ask("www.upstream.test")
        self.assertEqual([str(r.rdata) for r in reply.rr], ["10.200.0.5"])


class ExternalDatagrams(unittest.TestCase):
    """A LAN host on a veth link asks the address of this side of the link."""

    @classmethod
    def setUpClass(cls):
        stack = contextlib.ExitStack()
        cls.addClassCleanup(stack.close)
        stack.enter_context(hosts_file(["%s %s" % (a, n) for n, a in HOSTS_NAMES.items()]))
        cls.peer = stack.enter_context(VethPeer(local_link="tvxd0", peer_link="tvxd1"))
        # A second host address: a host with a single one takes it as local whatever is set.
        subprocess.run(["ip", "addr", "add", LAN_SIDE + "/24", "dev", "tvxd0"], check=True)

    def peer_asks(self):
        result = self.peer.run(["dig", "@" + VETH_LOCAL, "+noedns", "+tries=1", "+time=2",
                                "+short", "mailhost", "A"])
        # +short prints the addresses, or ";;" lines when no reply came.
        return ",".join(line for line in result.stdout.decode().split("\n")
                        if line and not line.startswith(";;"))

    def test_answers_depend_on_the_arrival_address_while_external_users_are_refused(self):
        rows = [
            ("refused, arrival address not local", dns_ini(), ""),
            ("refused, arrival address listed as local",
             dns_ini(LocalIP=LAN_SIDE + ";" + VETH_LOCAL), "10.200.0.7"),
            ("external users allowed", dns_ini(DisableExternalUser=0), "10.200.0.7"),
        ]
        for meaning, ini, expected in rows:
            with self.subTest(meaning), TarvixoEngine(ini=ini):
                self.assertTrue(wait_dns())  # loopback is always local
                self.assertEqual(self.peer_asks(), expected)


class PortHeldByAnotherServer(unittest.TestCase):
    def test_the_other_services_run_on_and_the_holder_is_named(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # held by this test's process
        holder.bind(("127.0.0.1", 53))
        ini = dns_ini()
        ini["System"]["StartSocks"] = 1
        ini["Networks"] = {"ServerBindIPAddress": "127.0.0.1"}
        ini["Port"] = {"SOCKS": SOCKS_PORT}
        try:
            with TarvixoEngine(ini=ini) as engine:
                self.assertTrue(wait_listening(SOCKS_PORT))
                self.assertIsNone(ask("mailhost", timeout=1.0))
                # The failure is written after the holder of the port was looked up: the
                # other services may be up well before that on a loaded machine.
                holder_named = "is using port 53."
                self.assertTrue(wait_for(lambda: holder_named in engine.stderr(), timeout=60),
                                engine.stderr())
                journal = engine.stderr()
                self.assertIn("DNS service startup failed!", journal)
                self.assertIn("Cannot listen on 127.0.0.1 port 53: Address already in use", journal)
                self.assertIn("%s[PID %d] is using port 53." % (os.readlink("/proc/self/exe"),
                                                                os.getpid()), journal)
                self.assertNotIn("DNS service listening", journal)
        finally:
            holder.close()

    def test_dns_off_leaves_the_port_free(self):
        with TarvixoEngine(ini=dns_ini(StartDNS=-1)):
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
                # Binding succeeds only while nothing of the engine holds the port.
                wait_for(lambda: False, 1.5)
                probe.bind(("0.0.0.0", 53))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
