"""Clients of the web administration for tests: raw HTTP exchanges, curl, and AccInfo.ini read
back as the program wrote it.

    status, headers, body = exchange(port, "GET /account HTTP/1.1\r\n...\r\n\r\n")
    accounts = read_accounts(home)      # [{"UserName": ..., "Password": <clear text>, ...}]
"""
import base64
import os
import socket
import subprocess

from accounts_file import SCRAMBLE_KEY
from tarvixo import CLEAN_ENV, recv_all


def basic(user, password):
    token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    return "Authorization: Basic %s\r\n" % token


def split_answer(raw):
    """(status or None, {lower-case name: value}, body bytes) of a raw HTTP answer."""
    if not raw:
        return None, {}, b""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def exchange(port, request, body_later=None, timeout=10.0, host="127.0.0.1", source=None):
    """Sends the request bytes (then, after a pause, body_later) and reads the answer until the
    server closes: the server has then finished everything the request asked for. source: the
    client's own address."""
    with socket.create_connection((host, port), timeout=timeout,
                                  source_address=(source, 0) if source else None) as sock:
        sock.sendall(request.encode() if isinstance(request, str) else request)
        if body_later is not None:
            import time
            time.sleep(0.5)
            try:
                sock.sendall(body_later.encode())
            except OSError:
                pass
        return recv_all(sock)


def curl(port, path, user=None, password=None, data=None, headers=(), timeout=60):
    """(status, headers, body) of one curl request; status None when nothing came back."""
    args = ["curl", "-sS", "-i", "--max-time", "20"]
    if user is not None:
        args += ["-u", "%s:%s" % (user, password)]
    if data is not None:
        args += ["--data-raw", data]
    for header in headers:
        args += ["-H", header]
    args.append("http://127.0.0.1:%d%s" % (port, path))
    result = subprocess.run(args, capture_output=True, timeout=timeout, env=CLEAN_ENV)
    return split_answer(result.stdout)


def unscramble(text):
    return "".join(chr(SCRAMBLE_KEY - int(text[i:i + 3]))
                   for i in range(0, len(text) - len(text) % 3, 3))


def read_ini(path):
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {})
            elif current is not None and "=" in line:
                key, _, value = line.partition("=")
                current.setdefault(key, value)
    return sections


def read_accounts(home):
    """The accounts of AccInfo.ini in file order, passwords in clear text."""
    sections = read_ini(os.path.join(home, "AccInfo.ini"))
    count = int(sections["System"]["UserCount"])
    accounts = []
    for number in range(1, count + 1):
        record = dict(sections["User%03d" % number])
        record["Password"] = unscramble(record.get("Password", ""))
        accounts.append(record)
    return accounts
