"""The account manager against a running engine: an account made in the manager's editor and
saved with OK reaches the engine (CTRL_ACCOUNTS_CHANGED over the control channel), which then
admits its client through the HTTP proxy; once the manager deletes it, the client is refused.
The manager runs in its GUI test program on the offscreen platform, in the engine's folder.
"""
import os
import subprocess
import unittest

from accinfo import write_accounts
from origin_server import OriginServer
from tarvixo import TarvixoEngine, curl_from

PROXY_PORT = 18080
ORIGIN = "10.200.0.1"
URL = "http://%s:8000/small" % ORIGIN
CLIENT = "127.0.0.1"


class AccountManagerTest(unittest.TestCase):
    def setUp(self):
        self.origin = OriginServer((ORIGIN, 8000))
        self.addCleanup(self.origin.close)
        self.engine = TarvixoEngine(ini={"System": {"StartHttp": 1, "DisableExternalUser": 1}})
        # Only accounts are admitted, and there is none yet.
        write_accounts(self.engine.home, auth_model=1)
        self.engine.start()
        self.addCleanup(self.engine.__exit__, None, None, None)
        self.engine.wait_services([PROXY_PORT])

    def manager_step(self, step):
        program = os.path.join(os.path.dirname(os.environ["TARVIXO_BIN"]), "tests",
                               "gui_DlgAccMgrTest")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TARVIXO_HOME=self.engine.home,
                   TARVIXO_ACCOUNT_STEP=step)
        run = subprocess.run([program, "engineLearnsOfSavedAccounts"], env=env,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("PASS   : DlgAccMgrTest::engineLearnsOfSavedAccounts", run.stdout)

    def request(self):
        status, body, err = curl_from(CLIENT, "-i", "-x", "http://127.0.0.1:%d" % PROXY_PORT, URL)
        self.assertEqual(status, 0, err)
        return body.decode("utf-8", "replace")

    def test_saved_account_admits_and_deleted_one_refuses(self):
        answer = self.request()
        self.assertTrue(answer.startswith("HTTP/1.0 403 "), answer)
        self.assertIn("Auth Result: Invalid user.", answer)

        self.manager_step("add")
        with open(os.path.join(self.engine.home, "AccInfo.ini"), encoding="utf-8") as f:
            stored = f.read()
        self.assertIn("UserName=lab", stored)
        answer = self.request()
        self.assertTrue(answer.startswith("HTTP/1.1 200"), answer + stored)
        self.assertTrue(answer.endswith("\r\n\r\nsmall page\n"), answer)

        self.manager_step("delete")
        answer = self.request()
        self.assertTrue(answer.startswith("HTTP/1.0 403 "), answer)
        self.assertIn("Auth Result: Invalid user.", answer)
        self.assertNotIn("small page", answer)


if __name__ == "__main__":
    unittest.main()
