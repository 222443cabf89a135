"""Small servers "on the Internet" for the relay tests (SOCKS and the other relays): HTTP origin,
an endless HTTP download, TCP echo, a TCP server that tells the caller's address, UDP echo. Each runs in daemon threads
until close().

    with HttpOrigin("10.200.0.1", 8000, files={"a.bin": data}) as origin: ...
"""
import http.server
import os
import socket
import socketserver
import threading


class _Server:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Listener(_Server):
    """Accepts callers on host:port (0: any port, in self.port) in a daemon thread, one after
    the other, and hands each connection to self.serve(conn), which owns it."""

    def __init__(self, host, port):
        self.listener = socket.create_server((host, port))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._accept_loop, daemon=True)
        self.thread.start()

    def _accept_loop(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.serve(conn)

    def serve(self, conn):
        conn.close()

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()


class HttpOrigin(_Server):
    """GET /<name> serves files[name] with Content-Length; GET /nolength/<name> serves it
    without one and closes the connection; anything else is 404."""

    def __init__(self, host, port, files):
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                origin.requests.append((self.client_address[0], self.requestline))
                name = self.path.lstrip("/")
                with_length = not name.startswith("nolength/")
                name = name.split("/", 1)[1] if not with_length else name
                body = files.get(name)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                if with_length:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.requests = []
        self.server = http.server.ThreadingHTTPServer((host, port), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class _Tcp(_Server):
    def __init__(self, host, port, serve):
        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                try:
                    serve(self.request, self.client_address)
                except OSError:
                    pass

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.server = socketserver.ThreadingTCPServer((host, port), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class TcpServe(_Tcp):
    """Runs serve(conn, peer) for every caller; the connection closes when it returns."""


class TcpEcho(_Tcp):
    """Echoes every byte until the caller closes."""

    def __init__(self, host, port=0):
        def serve(conn, _):
            while True:
                data = conn.recv(65536)
                if not data:
                    return
                conn.sendall(data)

        super().__init__(host, port, serve)


def read_http_header(conn):
    """The bytes of a request's or an answer's header up to its empty line (and what came with
    them); fewer when the other side closes first."""
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return request
        request += chunk
    return request


class EndlessHttp(_Tcp):
    """Answers any request with a body of the given length (far more than a test reads), sent
    as fast as the connection takes it."""

    def __init__(self, host, port, length):
        def serve(conn, _):
            if b"\r\n\r\n" not in read_http_header(conn):
                return
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"Content-Length: %d\r\n\r\n" % length)
            block = os.urandom(65536)
            for _ in range(0, length, len(block)):
                conn.sendall(block)

        super().__init__(host, port, serve)


class WhoAmI(_Tcp):
    """Sends "address:port\\n" of the caller as this server sees it, then closes."""

    def __init__(self, host, port=0):
        def serve(conn, peer):
            conn.sendall(("%s:%d\n" % peer).encode())

        super().__init__(host, port, serve)


class UdpEcho(_Server):
    """Sends every datagram back to its sender."""

    def __init__(self, host, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind((host, port))
        self.address = self.sock.getsockname()
        self.senders = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                data, sender = self.sock.recvfrom(65535)
            except OSError:
                return
            self.senders.append(sender)
            try:
                self.sock.sendto(data, sender)
            except OSError:
                pass

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def random_bytes(size):
    return os.urandom(size)
