/*
 * Checks the listening ports and the bind address in the INI text and finds a recorded problem
 * again by section and key. CSettings::Load runs the check on the document it has just read and
 * keeps the result in SettingsData::Problems. Absent keys are not reported.
 */
#include "core/SettingsCheck.h"

#include "core/TextConvert.h"
#include "platform/IniFile.h"
#include "platform/NetAddress.h"

#include <charconv>

namespace {

struct PortKey {
    const char* Section;
    const char* Key;
};

constexpr PortKey LISTENING_PORTS[] = {
    {"Port", "HTTP"}, {"Port", "SOCKS"}, {"Port", "FTP"},      {"Port", "Telnet"},
    {"Port", "News"}, {"Port", "Admin"}, {"Mail", "PortSMTP"}, {"Mail", "PortPOP3"},
};

// The whole text must be digits in range: "80x" stops before the x, "70000" parses but is too
// large, and an empty text or "+80" does not parse.
bool IsPortNumber(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

} // namespace

std::string SettingsProblem::Message() const
{
    return "[" + Section + "] " + Key + "=" + Value + ": " + Reason;
}

std::vector<SettingsProblem> CheckSettingsDocument(const platform::IniDocument& doc)
{
    std::vector<SettingsProblem> problems;
    for (const PortKey& port : LISTENING_PORTS) {
        const auto value = doc.Find(port.Section, port.Key);
        if (value && !IsPortNumber(TrimView(*value)))
            problems.push_back({port.Section, port.Key, *value, "not a port number (1-65535)"});
    }
    // An empty bind address is accepted, while an empty port is reported.
    const auto bind = doc.Find("Networks", "ServerBindIPAddress");
    if (bind && !TrimView(*bind).empty() &&
        platform::ParseDottedIPv4(TrimView(*bind)) == platform::IPV4_NONE)
        problems.push_back({"Networks", "ServerBindIPAddress", *bind, "not an IPv4 address"});
    return problems;
}

// The result points into problems, so it is valid only while that vector lives unchanged.
const SettingsProblem* FindSettingsProblem(const std::vector<SettingsProblem>& problems,
                                           std::string_view section, std::string_view key)
{
    for (const SettingsProblem& problem : problems)
        if (EqualsNoCase(problem.Section, section) && EqualsNoCase(problem.Key, key))
            return &problem;
    return nullptr;
}
