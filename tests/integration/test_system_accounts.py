"""Runs the system-account tests of test_accounts with PAM and NSS wrapped.

pam_wrapper and nss_wrapper must be preloaded, so these tests run in a process of their own:
PAM's service "tarvixo" uses pam_matrix with a password file, NSS reads generated passwd,
group and shadow files, and the NTLM mechanism checks users against its user file.
"""
import os
import subprocess
import sys
import tempfile

from wrapped_accounts import wrapper_env, write_file as write, write_pam_service


def test_binary():
    program = os.environ.get("TARVIXO_BIN")
    if not program:
        sys.exit("TARVIXO_BIN is not set")
    return os.path.join(os.path.dirname(program), "tests", "test_accounts")


def make_fixtures(folder):
    users = []
    shadow = []
    for i in range(1, 251):
        name = "user%03d" % i
        gid = 2000 if i == 3 else 100
        users.append("%s:x:%d:%d::/home/%s:/bin/sh" % (name, 1000 + i, gid, name))
        shadow.append("%s:$6$salt$hash:19000:0:99999:7:::" % name)
    extra = [
        ("locked", 1300, "!$6$salt$hash", ""),
        ("nopass", 1301, "*", ""),
        ("expired", 1302, "$6$salt$hash", "1"),
        ("daemon", 1, "*", ""),
        ("nobody", 65534, "*", ""),
    ]
    for name, uid, hashed, expire in extra:
        users.append("%s:x:%d:100::/nonexistent:/bin/sh" % (name, uid))
        shadow.append("%s:%s:19000:0:99999:7::%s:" % (name, hashed, expire))
    write(os.path.join(folder, "passwd"), "\n".join(users) + "\n")
    write(os.path.join(folder, "shadow"), "\n".join(shadow) + "\n")
    write(os.path.join(folder, "group"),
          "users:x:100:\nstaff:x:2000:user001,user002\nempty:x:2001:\n")
    write(os.path.join(folder, "login.defs"), "UID_MIN 1000\nUID_MAX 60000\n")

    passdb = os.path.join(folder, "passdb")
    write(passdb, "alice:Secret-1:tarvixo\nCORP\\bob:pw-2:tarvixo\ncarol:pw-3:other\n")
    return write_pam_service(folder, passdb)


def main():
    binary = test_binary()
    with tempfile.TemporaryDirectory() as folder:
        services = make_fixtures(folder)
        env = dict(os.environ)
        env.update(wrapper_env(binary, folder, services, "fast_unwind_on_malloc=0"))
        env.update({
            "TARVIXO_SYSTEM_ACCOUNT_TESTS": "1",
            "TARVIXO_SYSTEM_ACCOUNT_FIXTURES": folder,
        })
        run = subprocess.run(
            [binary, "--gtest_filter=SystemAccounts.*:NtlmUsersFixture.*"],
            env=env, capture_output=True, text=True, timeout=300)
        sys.stdout.write(run.stdout)
        sys.stderr.write(run.stderr)
        if run.returncode != 0:
            sys.exit("system-account tests failed")
        if "SKIPPED" in run.stdout or "[  PASSED  ]" not in run.stdout:
            sys.exit("system-account tests did not run")
    print("system-account tests passed")


if __name__ == "__main__":
    main()
