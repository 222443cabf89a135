#pragma once
// The "Transport" header of an RTSP SETUP exchange, rewritten so that the stream's UDP
// datagrams pass through the proxy's own relay sockets: the client's ports are replaced with
// the proxy's server-side pair on the way to the server, and the server's ports with the
// proxy's client-side pair on the way back (the client's own ports restored). Transports over
// TCP (interleaved in the control connection) are left alone.
#include <string>
#include <string_view>
#include <vector>

// 1 when the first part of a Transport value ("RTP/AVP/UDP", "RTP/AVP", "RTP/AVP/TCP") names
// datagrams: "udp" in it, or no lower transport at all, which means UDP.
int IsUdpTransport(std::string_view firstPart);

// The client's SETUP request (request line first, empty line last): in its first Transport line,
// the first "client_port=" part becomes "client_port=<relayPort>-<relayPort + 1>" everywhere in
// the value. clientPort receives the port the client announced (0 when it named none or one
// that is out of range). 1 when the line was rewritten.
int RewriteSetupRequestTransport(std::vector<std::string>& lines, int relayPort, int& clientPort);

// One line of the server's answer to that SETUP. On a Transport line of a datagram transport,
// "server_port=" becomes the proxy's client-side pair and "client_port=" the client's own ports
// again; the header name and spacing stay. serverPort receives the server's first port when the
// line names one (else it is left as it is). 1 when the line is a datagram Transport line.
int RewriteSetupReplyTransport(std::string& line, int clientSidePort, int clientPort,
                               int& serverPort);
