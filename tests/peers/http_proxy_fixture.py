"""An engine with the HTTP proxy on, and curl and the access log to check what it did.

    with engine(ini={"Log": {"PicInfo": 1}}, users=[...]) as e:
        e.wait_services([PROXY_PORT])
        curl("http://%s:8000/small" % ORIGIN)
        wait_for(lambda: "/small" in access_log(e.home))
"""
import glob
import os
import subprocess

from tarvixo import CLEAN_ENV, TarvixoEngine, merge_ini

PROXY_PORT = 18080
PROXY = "http://127.0.0.1:%d" % PROXY_PORT
ORIGIN = "10.200.0.1"
TLS_ORIGIN = "10.200.0.2"
HTTP_ON = {"System": {"StartHttp": 1, "StartSecure": 1, "DisableExternalUser": 0},
           "Log": {"SaveLogs": 1, "MaxSaveDays": 7, "SaveWebTitleEx": 1}}

def accounts_file(home, system, users=(), filters=()):
    """AccInfo.ini: [System] keys, then users and web filters as dicts of keys."""
    lines = ["[System]", "UserCount=%d" % len(users), "WebFilterCount=%d" % len(filters),
             "TimeScheduleCount=0"] + ["%s=%s" % kv for kv in system.items()]
    for i, f in enumerate(filters, 1):
        lines.append("[Filter%03d]" % i)
        lines += ["%s=%s" % kv for kv in f.items()]
    for i, u in enumerate(users, 1):
        record = {"Password": "", "MACAddress": "", "IPAddressLow": "0.0.0.0",
                  "IPAddressHigh": "0.0.0.0", "ServiceMask": 4294967295, "MaxConn": -1,
                  "BandWidth": -1, "BandWidth2": -1, "WebFilter": -1, "TimeSchedule": -1,
                  "EnableUserPassword": 0, "EnableIPAddress": 0, "EnableMACAddress": 0,
                  "Enable": 1, "BelongsGroup": 0, "BelongsGroupName": "", "IsGroup": 0,
                  "AutoDisable": 0, "EnableLeftTime": 0, "EnableBandwidthQuota": 0,
                  "OutgoingIP": "0.0.0.0"}
        record.update(u)
        lines.append("[User%03d]" % i)
        lines += ["%s=%s" % kv for kv in record.items()]
    with open(os.path.join(home, "AccInfo.ini"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def engine(ini=None, system=None, users=(), filters=(), env=None):
    """An engine with the HTTP proxy on (ini overrides HTTP_ON) and the given accounts."""
    e = TarvixoEngine(ini=merge_ini(HTTP_ON, ini), env=env)
    accounts_file(e.home, system or {"AuthModel": 0, "AuthType": 0}, users, filters)
    return e


def curl(*args, timeout=60):
    """curl through the proxy, without the host's proxy variables."""
    return subprocess.run(["curl", "-sS", "--max-time", "30", "-x", PROXY] + list(args),
                          capture_output=True, timeout=timeout, env=CLEAN_ENV)


def access_log(home):
    """Every access log file of the program folder home, as one text."""
    text = ""
    for path in sorted(glob.glob(os.path.join(home, "Log", "log*.txt"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text
