"""Peers that try to mislead the proxy: a name server whose answers change between two
lookups of one name, and an origin that records the exact bytes it receives and answers with
scripted bytes (extra bytes included)."""
import socket
import threading
import time

from dnslib import QTYPE, RR, A
from dnslib.server import BaseResolver, DNSLogger, DNSServer

NAME_SERVER = "10.200.0.6"


class AlternatingResolver(BaseResolver):
    """Each A lookup of a name gets the next address of its list, round and round."""

    def __init__(self, names):
        self.names = {name.rstrip(".").lower(): list(addresses)
                      for name, addresses in names.items()}
        self.lookups = {name: 0 for name in self.names}
        self.lock = threading.Lock()

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).rstrip(".").lower()
        if request.q.qtype == QTYPE.A and name in self.names:
            with self.lock:
                addresses = self.names[name]
                address = addresses[self.lookups[name] % len(addresses)]
                self.lookups[name] += 1
            reply.add_answer(RR(request.q.qname, QTYPE.A, rdata=A(address), ttl=0))
        return reply


class RebindingNameServer:
    """A name server on NAME_SERVER:53 (the test points the namespace's resolver at it)."""

    def __init__(self, names):
        self.resolver = AlternatingResolver(names)
        quiet = DNSLogger("-request,-reply,-truncated,-error,-recv,-send,-data", False)
        self.server = DNSServer(self.resolver, address=NAME_SERVER, port=53, logger=quiet)
        self.server.start_thread()

    def close(self):
        self.server.stop()
        self.server.server.server_close()


class RecordingOrigin:
    """Accepts connections; each gets the next scripted answer once a request header has
    arrived, and everything a connection sends is kept in received (one bytes per connection)."""

    def __init__(self, address, answers=(), answer=None):
        self.answers = list(answers)
        self.answer = answer
        self.received = []
        self.lock = threading.Lock()
        self.listener = socket.create_server(address)
        threading.Thread(target=self.serve, daemon=True).start()

    @property
    def accepts(self):
        with self.lock:
            return len(self.received)

    def close(self):
        self.listener.close()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                index = len(self.received)
                self.received.append(b"")
                answer = self.answers.pop(0) if self.answers else self.answer
            threading.Thread(target=self.serve_one, args=(conn, index, answer),
                             daemon=True).start()

    def serve_one(self, conn, index, answer):
        answered = False
        with conn:
            conn.settimeout(30)
            while True:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    return
                if not chunk:
                    return
                with self.lock:
                    self.received[index] += chunk
                    data = self.received[index]
                if not answered and answer is not None and b"\r\n\r\n" in data:
                    answered = True
                    time.sleep(0.2)  # what the client sends along arrives first
                    conn.sendall(answer)
