"""What the engine counted reaches its files when it stops in order: the traffic file of the
day holds every relayed byte of the account and the access log every request, although no
save interval came round while it ran."""
import glob
import os
import socket
import unittest

from http_proxy_fixture import ORIGIN, PROXY_PORT, access_log, engine
from origin_server import OriginServer
from tarvixo import recv_all

REQUESTS = 20
SMALL = b"small page\n"


def get_small():
    request = ("GET http://%s:8000/small HTTP/1.0\r\nHost: %s:8000\r\n\r\n"
               % (ORIGIN, ORIGIN)).encode()
    with socket.create_connection(("127.0.0.1", PROXY_PORT), timeout=30) as s:
        s.sendall(request)
        return recv_all(s)


def traffic_lines(home):
    """{user: (received, sent)} of every traffic file of the log folder."""
    counts = {}
    for path in glob.glob(os.path.join(home, "Log", "data*.txt")):
        with open(path, encoding="utf-8") as f:
            for line in f.read().splitlines()[1:]:
                user, received, sent = line.split("\t")
                counts[user] = (int(received), int(sent))
    return counts


class TrafficFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = OriginServer((ORIGIN, 8000))

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()

    def test_an_orderly_stop_writes_everything_counted(self):
        lan = {"UserName": "lan", "EnableIPAddress": 1, "IPAddressLow": "127.0.0.1",
               "IPAddressHigh": "127.0.0.1"}
        ini = {"Log": {"SaveUserData": 1, "SaveUserDataInterval": 100000}}
        with engine(ini=ini, system={"AuthModel": 1, "AuthType": 0}, users=[lan]) as e:
            e.wait_services([PROXY_PORT])
            for _ in range(REQUESTS):
                self.assertTrue(get_small().endswith(SMALL))
            self.assertEqual(0, e.stop(), e.stderr())
            counts = traffic_lines(e.home)
            log = access_log(e.home)
        self.assertIn("lan", counts)
        received, sent = counts["lan"]
        self.assertGreaterEqual(received, REQUESTS * len(SMALL))
        self.assertGreater(sent, 0)
        self.assertEqual(REQUESTS, log.count(" - lan [") , log)


if __name__ == "__main__":
    unittest.main()
