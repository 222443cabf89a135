"""Writes "AccInfo.ini" for an engine under test.

    write_accounts(home, auth_model=1, auth_type=2,
                   users=[{"UserName": "alice", "Password": "secret", "EnableUserPassword": 1}],
                   filters=[{"Name": "NoServer2", "SiteFilter": "server2.test", ...}])

Every user field not given takes the value of a plain enabled account; passwords are given in
clear text and stored scrambled as the program stores them.
"""
import os

SCRAMBLE_KEY = 699

USER_DEFAULTS = {
    "UserName": "", "Password": "", "MACAddress": "",
    "IPAddressLow": "0.0.0.0", "IPAddressHigh": "0.0.0.0",
    "ServiceMask": 254, "MaxConn": -1, "BandWidth": -1, "BandWidth2": -1,
    "WebFilter": -1, "TimeSchedule": -1, "EnableUserPassword": 0, "EnableIPAddress": 0,
    "EnableMACAddress": 0, "Enable": 1, "BelongsGroup": 0, "BelongsGroupName": "",
    "IsGroup": 0, "AutoDisable": 0, "DisableDateTime": "2030-01-01 00:00:00",
    "EnableLeftTime": 0, "EnableBandwidthQuota": 0, "BandwidthQuota": 0,
    "BandwidthQuotaPeriod": 1, "OutgoingIP": "0.0.0.0",
}

FILTER_DEFAULTS = {
    "Name": "", "EnableContentFilter": 0, "EnableSiteFilter": 1, "EnableURLFilter": 0,
    "SiteFilterModel": 1, "ContentFilter": "", "SiteFilter": "", "URLFilter": "",
    "DNSFilter": "",
}

# AuthModel / AuthType values.
PERMIT_ALL, PERMIT_ONLY = 0, 1
AUTH_IP, AUTH_MAC, AUTH_USER_PASSWORD = 0, 1, 2


def scramble(password):
    return "".join("%3d" % (SCRAMBLE_KEY - ord(c)) for c in password)


def write_accounts(home, auth_model, auth_type, users=(), filters=()):
    lines = ["[System]", "UserCount=%d" % len(users), "AuthModel=%d" % auth_model,
             "AuthType=%d" % auth_type, "WebFilterCount=%d" % len(filters),
             "TimeScheduleCount=0"]
    for n, given in enumerate(filters, 1):
        record = dict(FILTER_DEFAULTS, **given)
        lines.append("[Filter%03d]" % n)
        lines += ["%s=%s" % item for item in record.items()]
    for n, given in enumerate(users, 1):
        record = dict(USER_DEFAULTS, **given)
        record["Password"] = scramble(record["Password"])
        lines.append("[User%03d]" % n)
        lines += ["%s=%s" % item for item in record.items()]
    with open(os.path.join(home, "AccInfo.ini"), "w", encoding="utf-8") as f:
        f.write("\r\n".join(lines) + "\r\n")
