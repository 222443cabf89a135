#pragma once
// The systemd unit that runs the engine as a system service.
#include <string>
#include <string_view>

// A unit name part escaped as systemd-escape does it ("a b" -> "a\x20b").
std::string SystemdEscapeUnitName(std::string_view name);
// One ExecStart= word: double-quoted, with '\' and '"' escaped and '%' and '$' doubled.
std::string SystemdQuoteExecArgument(std::string_view argument);
// The full unit file for the program at programPath, started with "-service".
std::string BuildServiceUnitText(std::string_view programPath, std::string_view displayName);
