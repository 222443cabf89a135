"""A real RTSP server (GStreamer's RTSP server library) that streams a JPEG test pattern at
/pattern, for the tests to run in a subprocess:

    /usr/bin/python3 rtsp_server.py ADDRESS PORT

It prints "READY" once it listens, then one line per SETUP that it handles, with the Transport
header as it reached the server and as the server answered it:
    SETUP-REQUEST <peer address> <Transport value>
    SETUP-REPLY <Transport value>
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

PIPELINE = ("( videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=160,height=120,"
            "framerate=25/1 ! jpegenc ! rtpjpegpay name=pay0 pt=26 )")


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def transport_of(message):
    result, value = message.get_header(GstRtsp.RTSPHeaderField.TRANSPORT, 0)
    return value if result == GstRtsp.RTSPResult.OK else ""


def on_setup(client, context):
    say("SETUP-REQUEST %s %s" % (client.get_connection().get_ip(),
                                 transport_of(context.request)))
    return GstRtsp.RTSPStatusCode.OK


def on_send(_client, _context, message):
    # Only the answer to a SETUP carries a Transport header.
    value = transport_of(message)
    if message.type == GstRtsp.RTSPMsgType.RESPONSE and value:
        say("SETUP-REPLY %s" % value)


def on_client(server, client):
    client.connect("pre-setup-request", on_setup)
    client.connect("send-message", on_send)


def main():
    address, port = sys.argv[1], sys.argv[2]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(address)
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(PIPELINE)
    factory.set_shared(False)
    server.get_mount_points().add_factory("/pattern", factory)
    server.connect("client-connected", on_client)
    if server.attach(None) == 0:
        say("FAILED")
        return 1
    say("READY")
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
