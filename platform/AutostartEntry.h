#pragma once
// The login autostart entry of the program for the current user:
// $XDG_CONFIG_HOME/autostart/Tarvixo.desktop (XDG_CONFIG_HOME defaults to ~/.config).
// Entries of other names in that folder are never touched.
#include <string>
#include <string_view>

namespace platform {

// Full path of the running program file.
std::string RunningProgramPath();

// Full path of the entry; empty when neither XDG_CONFIG_HOME nor HOME gives a folder.
std::string AutostartEntryPath();
// 1 when the entry exists and is not empty.
int AutostartEntryExists();
// Writes the entry starting programPath (folder created when missing); 1 on success.
int CreateAutostartEntry(const std::string& programPath);
// Removes the entry; 1 when it is gone afterwards.
int RemoveAutostartEntry();

// One Exec argument quoted as the Desktop Entry format wants it, ready to be written as the
// value: inside double quotes '"', '`', '$' and '\' are escaped, '%' is doubled, and then the
// string-value escapes are applied (a backslash doubled again, control characters escaped).
std::string QuoteDesktopExecArgument(std::string_view argument);

} // namespace platform
