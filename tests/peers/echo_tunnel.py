"""A TCP echo server and CONNECT tunnels through the HTTP proxy to it.

    listener = start_echo_server(("10.200.0.3", 7000))
    tunnel = open_tunnel(18080, "10.200.0.3:7000", source="10.200.1.2")
    echoes(tunnel)        # True while the tunnel carries bytes both ways
"""
import socket
import threading


def start_echo_server(address):
    listener = socket.create_server(address)

    def echo(conn):
        with conn:
            while True:
                try:
                    data = conn.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                conn.sendall(data)

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=echo, args=(conn,), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return listener


def open_tunnel(proxy_port, target, source=None, proxy_host="127.0.0.1"):
    s = socket.socket()
    if source:
        s.bind((source, 0))
    s.settimeout(10)
    s.connect((proxy_host, proxy_port))
    s.sendall(b"CONNECT %s HTTP/1.1\r\nHost: x\r\n\r\n" % target.encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    if not head.startswith(b"HTTP/1.1 200"):
        s.close()
        raise ConnectionError("tunnel refused: %r" % head)
    return s


def echoes(sock, payload=b"still here"):
    try:
        sock.sendall(payload)
        got = b""
        while len(got) < len(payload):
            chunk = sock.recv(4096)
            if not chunk:
                return False
            got += chunk
    except OSError:
        return False
    return got == payload
