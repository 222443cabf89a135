#pragma once
// Checks of the values in Tarvixo.ini that would otherwise be used wrapped or half-read (a
// port of 70000, "abc" read as 0). A value that fails keeps its service stopped, and the
// message names the section, the key and the value as written.
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class IniDocument;
}

struct SettingsProblem {
    std::string Section;
    std::string Key;
    std::string Value;
    std::string Reason;
    // "[Port] HTTP=70000: not a port number (1-65535)"
    std::string Message() const;

    friend bool operator==(const SettingsProblem&, const SettingsProblem&) = default;
};

// Every listening port ([Port] and [Mail]) and [Networks] ServerBindIPAddress that is present
// but not usable.
std::vector<SettingsProblem> CheckSettingsDocument(const platform::IniDocument& doc);

// The problem of section/key (compared without case), or null.
const SettingsProblem* FindSettingsProblem(const std::vector<SettingsProblem>& problems,
                                           std::string_view section, std::string_view key);
