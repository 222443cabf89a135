"""Telnet peers for the Telnet proxy tests.

    with TelnetdHost("10.200.0.1", 2323, script) as host: ...   # inetutils-telnetd per caller
    session = TelnetClient("10.200.0.9", 12323, bind="10.200.1.2")  # inetutils-telnet on a pty

TelnetdHost accepts each caller and runs telnetd on the connection (as inetd would), with the
given shell script in place of the login program.
"""
import os
import pty
import select
import subprocess
import time

from relay_peers import Listener

TELNETD = "/usr/sbin/telnetd"


class TelnetdHost(Listener):
    def __init__(self, host, port, script_path):
        self.script = script_path
        self.children = []
        super().__init__(host, port)

    def serve(self, conn):
        child = subprocess.Popen([TELNETD, "-h", "-E", self.script], stdin=conn, stdout=conn,
                                 stderr=subprocess.DEVNULL)
        conn.close()
        self.children.append(child)

    def close(self):
        super().close()
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait()


class TelnetClient:
    """The telnet program on a pseudo-terminal, as a person would run it."""

    def __init__(self, host, port, bind=None):
        self.master, slave = pty.openpty()
        command = ["telnet"] + (["-b", bind] if bind else []) + [host, str(port)]
        self.process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                                        close_fds=True)
        os.close(slave)
        self.output = b""

    def expect(self, text, timeout=15.0):
        """Reads until text appears in output not yet matched; returns that output up to and
        including text."""
        wanted = text.encode() if isinstance(text, str) else text
        deadline = time.time() + timeout
        while wanted not in self.output:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("%r not seen in %r" % (wanted, self.output[-2000:]))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("telnet ended before %r: %r" % (wanted, self.output))
                self.output += chunk
        end = self.output.index(wanted) + len(wanted)
        seen, self.output = self.output[:end], self.output[end:]
        return seen

    def type(self, line):
        os.write(self.master, line.encode() + b"\r")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        os.close(self.master)
