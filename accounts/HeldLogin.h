#pragma once
// A login whose turn at the login failures a handler has taken already (BeginLogin) because it
// tried the password another way first (the HTTP proxy's system logon). The authorisation that
// follows judges a stored password of the same name without taking a second turn, and its
// verdict is the login's; when nothing judges the name, the handler counts the refusal itself.
#include <string>

struct HeldLogin {
    std::string User;
    // A turn is taken and no verdict has been counted yet.
    bool Open = false;
};
