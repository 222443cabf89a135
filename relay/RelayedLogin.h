#pragma once
// The logins that the mail and news proxies pass on to the server a client names: the server
// judges the password, the proxy counts its verdicts in the account service's login failures,
// so that a client that guesses is slowed down, or locked out, before the next attempt.
#include <string>
#include <string_view>

#include "core/ConnectionSlot.h"
#include "core/ServiceBasic.h"
#include "relay/ServerLogin.h"

// The name under which a relayed login is counted: the user at the server.
std::string RelayedLoginName(const ServerLogin& login);

// Before the login is passed on: waits the client's delay (its own connection only). true to go
// on; false when the client is locked out, too many of its attempts wait, or the service
// stopped: the refusal (errorCode, e.g. "-ERR", and the reason) has then been sent.
bool BeginRelayedLogin(CServiceBasic& service, ConnectionSlot* slot, const ServerLogin& login,
                       std::string_view errorCode);

// Passes the server's answer to the password on to the client (for SMTP every line of a
// multi-line reply; one line otherwise) and counts it: accepted when the answer begins with
// acceptedCode. 1 accepted, 0 refused or a read or send failed (the session then ends, so that
// the next attempt comes through BeginRelayedLogin again).
int RelayLoginVerdict(CServiceBasic& service, ConnectionSlot* slot, SOCKET server, SOCKET client,
                      const ServerLogin& login, std::string_view acceptedCode, bool smtpReply);
