#pragma once
// The client half of an NTLM handshake through GSSAPI, standing in for a browser.
#include <memory>
#include <string>
#include <vector>

class NtlmInitiator {
public:
    NtlmInitiator(const std::string& user, const std::string& password);
    ~NtlmInitiator();
    // First call with an empty input gives NEGOTIATE; with the CHALLENGE it gives AUTHENTICATE.
    bool Step(const std::vector<unsigned char>& input, std::vector<unsigned char>& output);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
