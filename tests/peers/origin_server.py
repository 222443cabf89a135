"""Origin servers for the HTTP proxy tests: a small HTTP/1.1 web server with fixed pages, an
echo of request bodies and headers, and a count of accepted TCP connections; and a TLS server
with a self-signed certificate."""
import gzip
import hashlib
import http.server
import os
import socketserver
import ssl
import subprocess
import tempfile
import struct
import threading
import zlib

BIG = os.urandom(3 * 1024 * 1024 + 17)
TITLE_PAGE = b"<html><head><title>Compressed Start Page</title></head><body>" + b"x" * 2000 + \
    b"</body></html>"
# Pages for the web cache: what the origin answers on /cache/..., and the counts of requests.
CACHE_PAGE = b"<html><head><title>Cached Page</title></head><body>" + b"c" * 5000 + \
    b"</body></html>"
CACHE_BIG = os.urandom(10 * 1024 * 1024)
FILTERED_PAGE = b"<html><head><title>Bad</title></head><body>buy casinopoker chips</body></html>"



def png(width, height, rgb):
    """A real PNG image of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return b"\x89PNG\r\n\x1a\n" + \
        chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


# A page for browsers: its script, once the whole page has loaded, writes into the page whether
# the style sheet applied and each image decoded, so a dump of the page shows every resource.
SITE = {
    "/site/index.html": ("text/html; charset=utf-8", b"""<!DOCTYPE html>
<html><head><title>Proxy Test Site</title>
<link rel="stylesheet" href="/site/style.css">
<script src="/site/app.js"></script>
</head><body>
<h1 id="heading">Through the proxy</h1>
<img id="red" src="/site/red.png" alt="red"><img id="blue" src="/site/blue.png" alt="blue">
<p id="report">not loaded</p>
</body></html>
"""),
    "/site/style.css": ("text/css", b"#heading { color: rgb(1, 2, 3); }\n"),
    "/site/app.js": ("application/javascript", b"""window.addEventListener("load", function () {
  var color = getComputedStyle(document.getElementById("heading")).color;
  var sizes = ["red", "blue"].map(function (id) {
    var img = document.getElementById(id);
    return id + "=" + img.naturalWidth + "x" + img.naturalHeight;
  });
  document.getElementById("report").textContent =
    "script ran; heading " + color + "; " + sizes.join(" ");
});
"""),
    "/site/red.png": ("image/png", png(3, 2, (255, 0, 0))),
    "/site/blue.png": ("image/png", png(5, 4, (0, 0, 255))),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, content_type="application/octet-stream", extra=()):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_GET(self):
        self.server.requests.append((self.command, self.path, dict(self.headers),
                                     self.request_version))
        if self.path == "/small":
            self.send_body(b"small page\n", "text/plain")
        elif self.path == "/big":
            self.send_body(BIG)
        elif self.path == "/title.gz":
            self.send_body(gzip.compress(TITLE_PAGE), "text/html",
                           [("Content-Encoding", "gzip")])
        elif self.path == "/filtered.gz":
            self.send_body(gzip.compress(FILTERED_PAGE), "text/html; charset=utf-8",
                           [("Content-Encoding", "gzip")])
        elif self.path in SITE:
            content_type, body = SITE[self.path]
            self.send_body(body, content_type, [("Cache-Control", "no-store")])
        elif self.path.startswith("/cache/"):
            self.send_cache_page(self.path[len("/cache/"):].split("?")[0])
        elif self.path == "/headers":
            text = "".join("%s: %s\n" % kv for kv in self.headers.items())
            self.send_body(text.encode(), "text/plain")
        else:
            self.send_error(404)

    do_HEAD = do_GET

    def send_cache_page(self, name):
        """Pages the web cache may or may not keep, by their name."""
        html = "text/html; charset=utf-8"
        if name == "page.html":
            self.send_body(CACHE_PAGE, html)
        elif name == "image.png":
            self.send_body(png(40, 30, (0, 128, 0)), "image/png")
        elif name == "page.gz":
            self.send_body(gzip.compress(CACHE_PAGE), html, [("Content-Encoding", "gzip")])
        elif name == "big":
            self.send_body(CACHE_BIG)
        elif name == "cookie":
            self.send_body(b"your own page", "text/plain", [("Set-Cookie", "session=1")])
        elif name == "private":
            self.send_body(b"private page", "text/plain", [("Cache-Control", "private")])
        elif name == "pragma":
            self.send_body(b"pragma page", "text/plain", [("Pragma", "no-cache")])
        elif name == "chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"first piece,", b"second piece"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif name == "unmodified":
            self.send_response(304)
            self.end_headers()
        else:
            self.send_body(("plain page " + name).encode(), "text/plain")

    def do_POST(self):
        body = self.read_body()
        self.server.requests.append(("POST", self.path, dict(self.headers), self.request_version))
        self.send_body(hashlib.sha256(body).hexdigest().encode(), "text/plain")


class OriginServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address):
        self.accepts = 0
        self.requests = []
        super().__init__(address, Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def get_request(self):
        conn = super().get_request()
        self.accepts += 1
        return conn

    def close(self):
        self.shutdown()
        self.server_close()


def self_signed_context(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=server2.test", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


class TlsOriginServer(OriginServer):
    """The same pages over TLS."""

    def __init__(self, address):
        self.folder = tempfile.mkdtemp(prefix="tls-origin-")
        self.context = self_signed_context(self.folder)
        super().__init__(address)

    def get_request(self):
        sock, peer = socketserver.TCPServer.get_request(self)
        self.accepts += 1
        return self.context.wrap_socket(sock, server_side=True), peer
