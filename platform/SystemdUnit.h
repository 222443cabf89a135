#pragma once
// The systemd unit that runs the engine as a system service.
#include <string>
#include <string_view>

// A unit name part escaped as systemd-escape does it ("a b" -> "a\x20b").
std::string SystemdEscapeUnitName(std::string_view name);
// One ExecStart= word: double-quoted, with '\' and '"' escaped and '%' and '$' doubled.
std::string SystemdQuoteExecArgument(std::string_view argument);
// One Environment= assignment, double-quoted, with '\' and '"' escaped and '%' doubled.
std::string SystemdQuoteEnvironment(std::string_view name, std::string_view value);
// The full unit file for the program at programPath, started with "-service"; a program folder
// (non-empty home) is passed on as TARVIXO_HOME.
std::string BuildServiceUnitText(std::string_view programPath, std::string_view displayName,
                                 std::string_view home = {});
