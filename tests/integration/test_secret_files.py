"""The program's files across their history: a control key that other users may read is
refused with a message saying how to mend it, and the hidden temporaries that a killed save
left behind are gone after the next start."""
import os
import stat
import time
import unittest

from tarvixo import TarvixoEngine, wait_for


class SecretFilesTest(unittest.TestCase):
    def test_a_control_key_others_may_read_is_refused(self):
        e = TarvixoEngine()
        key = os.path.join(e.home, "Control.key")
        with open(key, "w") as f:
            f.write("ab" * 32 + "\n")
        os.chmod(key, 0o644)
        try:
            with self.assertRaises(RuntimeError) as refused:
                e.start()
            self.assertIn('chmod o-rwx %s' % key, str(refused.exception))
            self.assertEqual(0o644, stat.S_IMODE(os.stat(key).st_mode), "the key was changed")
        finally:
            if e.process.poll() is None:
                e.process.kill()
                e.process.wait()
            e.stderr_file.close()
        # Mended as the message says, the same key serves.
        os.chmod(key, 0o600)
        with e:
            control = e.control()
            control.close()

    def test_stale_temporaries_of_killed_saves_are_removed_at_start(self):
        e = TarvixoEngine()
        hour_ago = time.time() - 3600
        stale = [".Tarvixo.ini.a1B2c3", ".AccInfo.ini.Zz9Yy8"]
        kept = [".AccInfo.ini.fresh1",  # a save of another process may be under way
                ".notes.txt.a1B2c3"]    # not one of the program's files
        for name in stale + kept:
            path = os.path.join(e.home, name)
            with open(path, "w") as f:
                f.write("[System]\npartial")
            if name != ".AccInfo.ini.fresh1":
                os.utime(path, (hour_ago, hour_ago))
        with e:
            self.assertTrue(wait_for(lambda: not any(
                os.path.exists(os.path.join(e.home, name)) for name in stale)),
                os.listdir(e.home))
            for name in kept:
                self.assertTrue(os.path.exists(os.path.join(e.home, name)), name)


if __name__ == "__main__":
    unittest.main()
