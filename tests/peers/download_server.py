"""A web server for the download tests, over HTTP or HTTPS (a certificate for 127.0.0.1 and
localhost made by the test with openssl, which doubles as the test's CA):
  /files/<name>       a file of the served folder (404 when missing)
  /status/<code>      that status with a short body
  /empty              200 with an empty body
  /nolength/<n>       n bytes without Content-Length, then the connection closes
  /short/<n>          announces n bytes, sends half, closes
  /hold/<n>           n bytes with Content-Length, then keeps the connection open
  /slow/<n>           n bytes in chunks of 1000 with a pause after each
  /headers            the request's header lines as the body
  /redirect/<name>    302 to /files/<name>
  any other path      the file at that path below the served folder
Every request line (path and query) is kept in `requests`, and written to requests.log in the
served folder. Run as a program it prints its port on the first line of its output."""
import argparse
import http.server
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and localhost; the path of the PEM file serves
    as the CA file of the client."""
    cert = os.path.join(folder, "server-cert.pem")
    key = os.path.join(folder, "server-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body, length=None, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length is not False:
            self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        server = self.server
        with server.lock:
            server.requests.append(self.path)
            server.headers.append(str(self.headers))
            with open(os.path.join(server.folder, "requests.log"), "a") as log:
                log.write(self.path + "\n")
        path = self.path.split("?", 1)[0]
        parts = path.strip("/").split("/", 1)
        kind, arg = parts[0], (parts[1] if len(parts) > 1 else "")
        if kind == "files":
            name = os.path.basename(arg)
            full = os.path.join(server.folder, name)
            if not name or not os.path.isfile(full):
                self._send(404, b"not found")
                return
            with open(full, "rb") as f:
                self._send(200, f.read())
        elif kind == "status":
            self._send(int(arg), b"status body")
        elif kind == "empty":
            self._send(200, b"")
        elif kind == "nolength":
            self.close_connection = True
            self._send(200, b"n" * int(arg), length=False, headers=[("Connection", "close")])
        elif kind == "short":
            self.close_connection = True
            n = int(arg)
            self._send(200, b"s" * (n // 2), length=n)
        elif kind == "hold":
            self._send(200, b"h" * int(arg))
            time.sleep(20)
        elif kind == "slow":
            n = int(arg)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            while sent < n:
                chunk = min(1000, n - sent)
                try:
                    self.wfile.write(b"w" * chunk)
                    self.wfile.flush()
                except OSError:
                    return
                sent += chunk
                time.sleep(0.05)
        elif kind == "headers":
            self._send(200, str(self.headers).encode())
        elif kind == "redirect":
            self._send(302, b"", headers=[("Location", "/files/" + arg)])
        else:
            # Any other path: the file at that path below the served folder.
            root = os.path.realpath(server.folder)
            full = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if full.startswith(root + os.sep) and os.path.isfile(full):
                with open(full, "rb") as f:
                    self._send(200, f.read())
            else:
                self._send(404, b"not found")


class DownloadServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, folder, tls=False, host="127.0.0.1", port=0, cert_folder=None):
        self.folder = folder
        self.lock = threading.Lock()
        self.requests = []
        self.headers = []
        self.context = None
        if tls:
            cert, key = make_certificate(cert_folder or folder)
            self.ca_file = cert
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(cert, key)
        super().__init__((host, port), Handler)
        self.port = self.server_address[1]

    def get_request(self):
        sock, peer = super().get_request()
        if self.context:
            sock = self.context.wrap_socket(sock, server_side=True)
        return sock, peer

    def handle_error(self, request, client_address):
        pass  # clients that give up early are part of the tests

    def start(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = DownloadServer(args.folder, tls=args.tls, port=args.port)
    print(server.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
