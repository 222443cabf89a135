"""AccInfo.ini and LeftTime.ini fixtures for tests that run the engine.

    write_accounts(home, users=[account("lan", EnableIPAddress=1, ...)],
                   schedules=[schedule("Office", {weekday: "08:00-12:00"})],
                   auth_model=1, left_times={"lan": 60000})
"""
import os

from accounts_file import scramble  # the stored form of a password

SYSTEM_ACCOUNT_MARKER = "_DK_WKAV_JDIZ"
SERVICE_WWW = 0x02
ALL_SERVICES = 4294967295


def account(name, **keys):
    """One [UserNNN] record: nothing identifies it until the test enables something."""
    record = {"UserName": name, "Password": "", "MACAddress": "", "IPAddressLow": "0.0.0.0",
              "IPAddressHigh": "0.0.0.0", "ServiceMask": ALL_SERVICES, "MaxConn": -1,
              "BandWidth": -1, "BandWidth2": -1, "WebFilter": -1, "TimeSchedule": -1,
              "EnableUserPassword": 0, "EnableIPAddress": 0, "EnableMACAddress": 0,
              "Enable": 1, "BelongsGroup": 0, "BelongsGroupName": "", "IsGroup": 0,
              "AutoDisable": 0, "DisableDateTime": "2099-01-01 00:00:00", "EnableLeftTime": 0,
              "EnableBandwidthQuota": 0, "OutgoingIP": "0.0.0.0"}
    record.update(keys)
    return record


def ip_account(name, low, high=None, **keys):
    return account(name, EnableIPAddress=1, IPAddressLow=low, IPAddressHigh=high or low, **keys)


def password_account(name, password, **keys):
    return account(name, EnableUserPassword=1, Password=scramble(password), **keys)


def system_account(name, is_group=False, **keys):
    """An account checked against the host's system accounts (a user, or a group)."""
    return account(name, EnableUserPassword=1, Password=scramble(SYSTEM_ACCOUNT_MARKER),
                   IsGroup=1 if is_group else 0, **keys)


def schedule(name, days, mask=ALL_SERVICES):
    """A weekly schedule: days maps tm_wday (0 = Sunday) to periods "HH:MM-HH:MM+..."; the
    other days have no period. mask says which services the schedule restricts."""
    record = {"Name": name}
    for day in range(7):
        record[str(day)] = days.get(day, "")
        record["Mask%d" % day] = mask
    return record


def write_accounts(home, users=(), schedules=(), filters=(), auth_model=1, auth_type=0,
                   left_times=None):
    lines = ["[System]", "UserCount=%d" % len(users), "AuthModel=%d" % auth_model,
             "AuthType=%d" % auth_type, "WebFilterCount=%d" % len(filters),
             "TimeScheduleCount=%d" % len(schedules)]
    for number, section in ((("Filter", filters), ("Time", schedules), ("User", users))):
        for i, record in enumerate(section, 1):
            lines.append("[%s%03d]" % (number, i))
            lines += ["%s=%s" % kv for kv in record.items()]
    with open(os.path.join(home, "AccInfo.ini"), "w", encoding="utf-8") as f:
        f.write("\r\n".join(lines) + "\r\n")
    with open(os.path.join(home, "LeftTime.ini"), "w", encoding="utf-8") as f:
        f.write("[LeftTime]\r\n")
        for name, ms in (left_times or {}).items():
            f.write("%s=%d\r\n" % (name, ms))
