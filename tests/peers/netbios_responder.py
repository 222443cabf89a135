"""A computer that answers NetBIOS node-status queries (UDP 137) with its name and MAC address,
as a client PC on the LAN does. Run it inside a peer's network namespace:

    python3 netbios_responder.py NAME MAC [ADDRESS]
"""
import socket
import struct
import sys


def node_status_reply(request, name, mac):
    """The answer to a node-status request: one unique workstation name, then the MAC."""
    header = request[:2] + struct.pack(">HHHHH", 0x8400, 0, 1, 0, 0)
    question_name = request[12:46]  # the encoded wildcard name the request asked about
    entry = name.upper().encode("ascii")[:15].ljust(15, b" ") + b"\x00" + struct.pack(">H", 0x0400)
    statistics = bytes.fromhex(mac.replace(":", "")) + bytes(40)
    data = bytes([1]) + entry + statistics
    answer = question_name + struct.pack(">HHIH", 0x0021, 0x0001, 0, len(data)) + data
    return header + answer


def main():
    name, mac = sys.argv[1], sys.argv[2]
    address = sys.argv[3] if len(sys.argv) > 3 else "0.0.0.0"
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind((address, 137))
        print("ready", flush=True)
        while True:
            request, peer = sock.recvfrom(2048)
            if len(request) >= 50:
                sock.sendto(node_status_reply(request, name, mac), peer)


if __name__ == "__main__":
    main()
