#pragma once
// The Telnet proxy: a small command prompt on the proxy host from which a Telnet client opens
// a connection to any host (relayed through the proxy) or pings a host; after a connection
// ends the user is back at the prompt.
#include <string>

#include "core/ServiceBasic.h"

class CServiceTelnet : public CServiceBasic {
public:
    CServiceTelnet();
    ~CServiceTelnet() override;

    // One client connection, from admission to the end; always 0.
    int HandleConnection(ConnectionSlot* slot) override;
    bool AwaitsFirstRequest() const override { return true; }

    // Reads one line and classifies it (TELNET_COMMANDS). 1 / 0 (the connection ends).
    int ReadCommand(SOCKET client, ConnectionSlot* slot, int& index, std::string& argument);
    // Exactly one line, peeked for its end so that nothing past it is taken; character-at-a-
    // time clients build it byte by byte. Backspaces are applied. A line longer than the
    // buffer is taken off the socket through its end and comes back empty. 1 / 0.
    int ReadTelnetLine(SOCKET s, ConnectionSlot* slot, std::string& line);
    // Connects to host:port and relays until either side ends; the result is not used.
    int OpenHost(ConnectionSlot* slot, SOCKET client, SOCKET hostSocket, const std::string& host,
                 int port);
    void Ping(ConnectionSlot* slot, SOCKET client, const std::string& host);

private:
    void OpenCommand(ConnectionSlot* slot, SOCKET client, const std::string& argument);
};

extern CServiceTelnet g_ServiceTelnet;
