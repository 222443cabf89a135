#pragma once
// The two target texts that give a TCP port map another job than relaying to a fixed host:
// "autoproxy" answers a proxy auto-config script, "proxy://host/path/script" fetches every
// request of the port through a web script on that host. What they send, as pure functions.
#include <cstdint>
#include <string>
#include <string_view>

// "autoproxy" as a whole, without regard to case.
bool IsAutoProxyTarget(std::string_view target);
// Begins with "proxy://", without regard to case.
bool IsWebScriptTarget(std::string_view target);

// The whole auto-config answer: header, then pacText up to its first zero byte, or (when that
// is empty) a script that sends everything to localAddressNet:httpPort.
std::string BuildAutoProxyAnswer(std::string_view pacText, std::uint32_t localAddressNet,
                                 int httpPort);

// Script host (up to the first '/' after "proxy://") and script path (from the last '/').
// false when the target has no '/' after the host: it names no script.
bool SplitWebScriptTarget(std::string_view target, std::string& scriptHost,
                          std::string& scriptPath);

// The request to the web script naming the wanted host and URL in its query (each Base64 and
// then percent coded). false when either coded text would exceed the script's 1020-character
// limit: a cut URL would fetch another page than the one asked for.
bool BuildWebScriptRequest(std::string_view method, std::string_view scriptPath,
                           std::string_view host, std::string_view url, std::string_view scriptHost,
                           std::string& request);
