"""System accounts for a process under test, without real accounts on the host.

pam_wrapper answers PAM's service "tarvixo" with pam_matrix and a password file; nss_wrapper
answers users and groups from generated passwd, group and shadow files. Both are preloaded into
the process under test (after the sanitizer runtime, which must come first).

    env = system_account_env(folder, users={"alice": ("Secret-1", ["staff"])})
    TarvixoEngine(env=env)
"""
import os
import subprocess

LIBDIR = "/usr/lib/x86_64-linux-gnu"
PAM_MATRIX = LIBDIR + "/pam_wrapper/pam_matrix.so"


def sanitizer_runtime(binary):
    """The sanitizer runtime linked into binary, as a preload list (empty without one)."""
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "libasan" in line and "=>" in line:
            return [line.split("=>")[1].split("(")[0].strip()]
    return []


def write_file(path, text):
    with open(path, "w") as f:
        f.write(text)


def write_pam_service(folder, passdb_path):
    """Writes PAM's service "tarvixo" (pam_matrix over passdb_path); returns the service folder."""
    services = os.path.join(folder, "pam.d")
    os.makedirs(services, exist_ok=True)
    write_file(os.path.join(services, "tarvixo"),
               "auth required %s passdb=%s\naccount required %s passdb=%s\n"
               % (PAM_MATRIX, passdb_path, PAM_MATRIX, passdb_path))
    return services


def write_leak_suppressions(folder):
    """The NTLM mechanism keeps digests and credentials until exit; returns the file's path."""
    path = os.path.join(folder, "lsan.supp")
    write_file(path, "# the NTLM mechanism keeps digests and credentials until exit\n"
                     "leak:gssntlmssp.so\n")
    return path


def wrapper_env(binary, folder, services, asan_options):
    """Preloads both wrappers into binary over folder's passwd, group and shadow files."""
    preload = sanitizer_runtime(binary) + [
        LIBDIR + "/libpam_wrapper.so", LIBDIR + "/libnss_wrapper.so"]
    return {
        "LD_PRELOAD": " ".join(preload),
        "PAM_WRAPPER": "1",
        "PAM_WRAPPER_SERVICE_DIR": services,
        "NSS_WRAPPER_PASSWD": os.path.join(folder, "passwd"),
        "NSS_WRAPPER_GROUP": os.path.join(folder, "group"),
        "NSS_WRAPPER_SHADOW": os.path.join(folder, "shadow"),
        # Full stacks, so that suppressions see the library that allocated.
        "ASAN_OPTIONS": asan_options,
        "LSAN_OPTIONS": "suppressions=" + write_leak_suppressions(folder),
    }


def system_account_env(folder, users):
    """users: name -> (password, [group names]). Returns the environment for the engine."""
    groups = {}
    passwd, shadow, passdb = [], [], []
    for uid, (name, (password, member_of)) in enumerate(sorted(users.items()), 1001):
        passwd.append("%s:x:%d:100::/nonexistent:/bin/sh" % (name, uid))
        shadow.append("%s:$6$salt$hash:19000:0:99999:7:::" % name)
        passdb.append("%s:%s:tarvixo" % (name, password))
        for group in member_of:
            groups.setdefault(group, []).append(name)
    group_lines = ["users:x:100:"] + ["%s:x:%d:%s" % (g, gid, ",".join(members))
                                      for gid, (g, members) in enumerate(sorted(groups.items()),
                                                                         2000)]
    write_file(os.path.join(folder, "passwd"), "\n".join(passwd) + "\n")
    write_file(os.path.join(folder, "shadow"), "\n".join(shadow) + "\n")
    write_file(os.path.join(folder, "group"), "\n".join(group_lines) + "\n")
    passdb_path = os.path.join(folder, "passdb")
    write_file(passdb_path, "\n".join(passdb) + "\n")
    services = write_pam_service(folder, passdb_path)
    return wrapper_env(os.environ["TARVIXO_BIN"], folder, services,
                       "detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0")
