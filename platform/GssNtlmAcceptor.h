#pragma once
// The server side of an NTLM handshake through GSSAPI's NTLM mechanism (gss-ntlmssp):
// NEGOTIATE in, CHALLENGE out; AUTHENTICATE in, the client's identity known. The mechanism
// checks the answer against winbind or, where NTLM_USER_FILE is set, against that file.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CGssNtlmAcceptor {
public:
    CGssNtlmAcceptor();
    ~CGssNtlmAcceptor();
    CGssNtlmAcceptor(const CGssNtlmAcceptor&) = delete;
    CGssNtlmAcceptor& operator=(const CGssNtlmAcceptor&) = delete;

    enum StepResult { Failed = 0, ContinueNeeded = 1, Complete = 2 };
    // One leg of the handshake. The output token (possibly empty) goes back to the client.
    // After a failure the context is released; the next step starts a new handshake.
    StepResult Step(const unsigned char* token, std::size_t length,
                    std::vector<unsigned char>& output);
    // After Complete: the client's name as the mechanism gives it ("DOMAIN\user").
    std::string PeerName() const;
    // Releases the context; the object can start over.
    void Reset();

    // The token as the mechanism reads it. Clients may leave out the optional 8-byte version
    // field of NEGOTIATE and AUTHENTICATE (curl does), but the mechanism always reads one: it is
    // added as zeros, and an AUTHENTICATE's payload offsets move along. Messages that carry the
    // field, other messages and malformed ones come back unchanged. Step applies it itself.
    static std::vector<unsigned char> WithVersionField(const unsigned char* token,
                                                       std::size_t length);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
