"""tinyproxy as an upstream HTTP proxy that asks for the Basic login "up" / "upsecret"."""
import os
import subprocess

PORT = 8888
USER, PASSWORD = "up", "upsecret"


def start_tinyproxy(folder, address, extra=""):
    """Starts tinyproxy on address:8888 (its configuration in folder); the caller terminates
    the process it returns."""
    conf = os.path.join(folder, "tinyproxy.conf")
    with open(conf, "w") as f:
        f.write("Port %d\nListen %s\nTimeout 30\nMaxClients 20\nBasicAuth %s %s\n%s"
                "LogLevel Critical\n" % (PORT, address, USER, PASSWORD, extra))
    return subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
