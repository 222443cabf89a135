#pragma once
// Connects the lower layers to the ones above them: the socket toolkit meters through the
// account service, keeps replaced outgoing addresses in its records, and logs on to NTLM
// upstream proxies through the HTTP proxy's NTLM client. Done once before any service starts.
void WireEngineInterfaces();
