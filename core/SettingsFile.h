#pragma once
// The mapping between SettingsData and the keys of "Tarvixo.ini": which key, which default,
// which spelling and which written form. Pure functions over an IniDocument; CSettings does
// the file handling around them.
#include "core/Settings.h"
#include "platform/IniFile.h"

#include <array>
#include <string>
#include <string_view>

// Reads every key of the file into data. Reading and writing share one table of keys, so a
// key is read from where it is written. Members that are not stored (pages, PAC, addresses,
// ...) and port-map records beyond the count keep their values. LocalIP is only read as text
// here.
void ReadSettingsDocument(const platform::IniDocument& doc, const std::string& appDir,
                          SettingsData& data);

// The passwords in their stored (scrambled) form.
struct StoredPasswords {
    std::string Admin;
    std::string Dial;
    std::string Proxy;
    std::array<std::string, PROXY_KIND_COUNT> Kind{};
};
// Scrambles every password; false (with a message naming the key) when one cannot be stored
// exactly, in which case nothing may be written.
bool ScrambleSettingsPasswords(const SettingsData& data, StoredPasswords& out, std::string& error);

// Writes every key into doc, in the order the program always wrote them. Keys that Save does
// not own ([ListWidth], the [System] version marker, comments) stay.
void WriteSettingsDocument(const SettingsData& data, const StoredPasswords& passwords,
                           platform::IniDocument& doc);

// [System] SocketIdleTimeout: minutes as a real number (in any locale), held in seconds.
int ParseIdleTimeoutSeconds(std::string_view minutesText);
std::string FormatIdleTimeoutMinutes(int seconds);
