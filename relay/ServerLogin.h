#pragma once
// The "user#server" logins of the mail and news proxies: the client names the real server
// inside its user name, joined to the real user name by the last '#'.
#include <string>
#include <string_view>

struct ServerLogin {
    std::string User; // may be empty: no login at the server
    std::string Host;
};

// What a "##" in the login means before the split.
enum class DoubleHashRule {
    None,         // no special meaning (news)
    DropFromIt,   // the text from the first "##" to the end is dropped (POP3)
    DropThroughIt // the text up to and including the first "##" is dropped (SMTP)
};

// Splits the login at its last '#'. false when it has no '#' (after the "##" rule).
bool SplitServerLogin(std::string_view login, DoubleHashRule rule, ServerLogin& result);
