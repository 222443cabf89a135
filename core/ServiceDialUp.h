#pragma once
// Dial-up links through pppd: the entries are the peers of /etc/ppp/peers, a dial runs
// "pppd call <entry> updetach file <private options>", a hang-up stops the pppd of every ppp
// link that is up. The operations keep no state; any thread may call them.
#include <string>
#include <vector>

class CServiceDialUp {
public:
    CServiceDialUp() = delete;
    virtual ~CServiceDialUp() = default;

    // True when at least one ppp link is up (false without pppd).
    static bool IsConnected();
    // Empties the list, then adds the peer names in name order; returns their number.
    static int GetEntries(std::vector<std::string>& entries);
    // 1 when every active link was stopped; 0 when none was active (text untouched) or one
    // could not be stopped (text of the last failure; the others are still stopped).
    static int HangUpAll(std::string& errText);
    // Dials a listed entry and returns once the link is up (1) or the attempt failed (0, with
    // a text when errText is given). User name and password reach pppd through a private
    // options file, never its command line; empty ones keep the values of the peer file.
    static int Dial(const std::string& entry, const std::string& phone, const std::string& user,
                    const std::string& password, std::string* errText);

    // The options-file text for a user name and password; 0 when a value holds a control
    // character (it would end the option and start another).
    static int BuildCredentialOptions(const std::string& user, const std::string& password,
                                      std::string& options);
    // The text for a pppd exit status.
    static std::string DialErrorText(int exitStatus);
};
