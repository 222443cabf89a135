"""A real RTSP client (GStreamer's rtspsrc) that plays an rtsp:// URL through an RTSP-aware
proxy, for the tests to run in a subprocess:

    /usr/bin/python3 rtsp_player.py URL PROXY_HOST:PORT udp|tcp FRAMES

rtspsrc's "proxy" setting makes it connect to the proxy and send its requests there with the
full rtsp:// URL. The player decodes the JPEG stream and exits 0 once FRAMES frames were
decoded, 1 on an error or when they do not come within 20 seconds. It prints "FRAMES <n>".
"""
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def main():
    url, proxy, protocol, wanted = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    Gst.init(None)
    pipeline = Gst.parse_launch(
        "rtspsrc name=src location=%s %s protocols=%s latency=0 ! rtpjpegdepay ! "
        "jpegdec ! fakesink name=sink signal-handoffs=true sync=false"
        % (url, "proxy=" + proxy if proxy != "-" else "", protocol))
    loop = GLib.MainLoop()
    state = {"frames": 0, "status": 1}

    def on_frame(_sink, _buffer, _pad):
        state["frames"] += 1
        if state["frames"] == wanted:
            state["status"] = 0
            GLib.idle_add(loop.quit)

    def on_message(_bus, message):
        if message.type == Gst.MessageType.ERROR:
            error, _debug = message.parse_error()
            sys.stderr.write("error: %s\n" % error.message)
            loop.quit()
        elif message.type == Gst.MessageType.EOS:
            loop.quit()

    pipeline.get_by_name("sink").connect("handoff", on_frame)
    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    GLib.timeout_add_seconds(20, loop.quit)
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    print("FRAMES %d" % state["frames"])
    return state["status"]


if __name__ == "__main__":
    sys.exit(main())
