#pragma once
// Admission of a client by its address alone, for the relays whose login belongs to the server
// the client names (FTP, Telnet, mail, news): no password for the proxy can be asked there, so
// an account that needs one is refused.
#include "core/ConnectionSlot.h"

// true when the account service admits the connection (its online entry then exists); false
// when it refused (its refusal has been sent, no online entry was made).
bool AdmitClientWithoutPassword(ConnectionSlot* slot);
