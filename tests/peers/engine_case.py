"""A test class with one running engine for all its tests.

    class MyTest(EngineTestCase):
        INI = {...}                        # Tarvixo.ini sections over the defaults
        ACCOUNTS = dict(auth_model=..., auth_type=..., users=[...])   # write_accounts arguments
        PORTS = [12121]                    # services to wait for
        ENV = {...}                        # environment of the engine over the usual one
"""
import unittest

from accounts_file import AUTH_IP, PERMIT_ALL, write_accounts
from tarvixo import TarvixoEngine, wait_for

CTRL_GET_TRAFFIC_TOTAL_KB = 32873
CTRL_GET_CONNECTION_COUNT = 32880
CTRL_ID_TEXT = 0xFFFFFFFF


class EngineTestCase(unittest.TestCase):
    INI = {}
    ACCOUNTS = dict(auth_model=PERMIT_ALL, auth_type=AUTH_IP)
    PORTS = ()
    ENV = None

    @classmethod
    def setUpClass(cls):
        cls.engine = TarvixoEngine(ini=cls.INI, env=cls.ENV)
        write_accounts(cls.engine.home, **cls.ACCOUNTS)
        cls.engine.__enter__()
        cls.engine.wait_services(cls.PORTS)

    @classmethod
    def tearDownClass(cls):
        cls.engine.__exit__(None, None, None)

    def connection_count(self):
        control = self.engine.control()
        try:
            return control.command(CTRL_GET_CONNECTION_COUNT)
        finally:
            control.close()

    def assertNoOnlineEntries(self, timeout=15.0):
        self.assertTrue(wait_for(lambda: self.connection_count() == 0, timeout=timeout),
                        "online entries left: %d" % self.connection_count())

    def traffic_kb(self, user):
        """The account's traffic in both directions, in KiB."""
        control = self.engine.control()
        try:
            control.send(("%u,%u,0,0\r\n%s\r\n.\r\n"
                          % (CTRL_ID_TEXT, CTRL_GET_TRAFFIC_TOTAL_KB, user)).encode())
            return int(control.read_line())
        finally:
            control.close()
