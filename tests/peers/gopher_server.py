"""A small gopher server "on the Internet": answers each selector from a dict of bytes, an
unknown selector with an error item. Records the selectors asked for."""
import socketserver
import threading


class GopherServer:
    def __init__(self, host, port, items):
        self.selectors = []
        owner = self

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                selector = self.rfile.readline().rstrip(b"\r\n").decode("latin-1")
                owner.selectors.append(selector)
                default = b"3no such selector\t\terror.host\t1\r\n.\r\n"
                self.wfile.write(items.get(selector, default))

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.server = socketserver.ThreadingTCPServer((host, port), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever,
                                       kwargs={"poll_interval": 0.2}, daemon=True)
        self.thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
