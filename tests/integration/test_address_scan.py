"""The account manager's address scan on a real link: a computer in its own network namespace
behind a veth pair answers NetBIOS node status, and the scan dialog (run by its GUI test
program on the offscreen platform) finds it with its computer name and the MAC of its link.
"""
import os
import subprocess
import unittest

from veth_peer import VethPeer

HERE = os.path.dirname(os.path.abspath(__file__))


class AddressScanTest(unittest.TestCase):
    def test_scan_finds_the_peer_with_its_name_and_mac(self):
        program = os.path.join(os.path.dirname(os.environ["TARVIXO_BIN"]), "tests",
                               "gui_DlgAutoScanTest")
        responder = os.path.join(HERE, "..", "peers", "netbios_responder.py")
        with VethPeer("tvx-scan", "tvx-scanp", "10.200.7.1", "10.200.7.2") as peer:
            node = subprocess.Popen(
                ["nsenter", "-t", str(peer.process.pid), "-n", "python3", responder,
                 "LABPC-7", peer.mac, peer.peer],
                stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(node.stdout.readline().strip(), "ready")
                env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                           TARVIXO_SCAN_PEER=peer.peer,
                           TARVIXO_SCAN_PEER_MAC=peer.mac.replace(":", ""),
                           TARVIXO_SCAN_PEER_NAME="LABPC-7")
                run = subprocess.run([program, "realNetworkScan"], env=env, capture_output=True,
                                     text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn("PASS   : DlgAutoScanTest::realNetworkScan", run.stdout)
            finally:
                node.kill()
                node.wait()


if __name__ == "__main__":
    unittest.main()
