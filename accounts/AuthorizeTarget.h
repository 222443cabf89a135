#pragma once
// The connection that an authorisation judges, as far as the decision needs to reach it.
// A connection's own handler reaches its socket directly; the monitor, which works on copies
// of slots, reaches the live connection only through the pool (by index and generation), so a
// refusal can never land in another connection that reused the socket number.
#include <cstddef>
#include <cstdint>
#include <string>

struct HeldLogin;

class IAuthorizeTarget {
public:
    virtual ~IAuthorizeTarget() = default;
    // Whether the connection still runs (the connection-limit wait ends when it does not).
    virtual bool IsActive() = 0;
    // Local IPv4 address (network byte order) the connection arrived on; 0 when unknown.
    virtual std::uint32_t LocalAddress() = 0;
    // Sends a refusal page: first discards up to discardUpTo bytes the client already sent
    // (when readable at once), then sends, then half-closes when asked.
    virtual void SendRefusal(const std::string& page, std::size_t discardUpTo, bool halfClose) = 0;
    // Whether the decision may hold this connection's answer back (the login throttle's delay):
    // only a connection's own handler may; the monitor's re-checks never wait.
    virtual bool CanPauseAnswer() const { return false; }
    // Holds the answer for milliseconds; false when the wait ended early on a stop.
    virtual bool PauseAnswer(int /*milliseconds*/) { return true; }
    // The login of this connection that already waited its turn, if any (see HeldLogin).
    virtual HeldLogin* HeldTurn() { return nullptr; }
};
