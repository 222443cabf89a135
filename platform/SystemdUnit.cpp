/*
 * Builds unit names and service unit text as strings, without touching the disk or systemd. Names
 * use hex escapes, while quoted words use backslashes and doubled characters; BuildServiceUnitText
 * joins the quoted words with fixed directives.
 */
#include "platform/SystemdUnit.h"

#include <cstdio>

std::string SystemdEscapeUnitName(std::string_view name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // '-' is not plain because '/' becomes '-': "a-b/c" gives "a\x2db-c". A dot is escaped
        // only in first place.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == ':' || c == '_' || (c == '.' && i > 0);
        if (c == '/') {
            out += '-';
        } else if (plain) {
            out += static_cast<char>(c);
        } else {
            // Fits a backslash, 'x', two digits and the terminator; c is unsigned, so a byte such
            // as 0xC3 cannot widen to more digits.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

namespace {

// A double-quoted unit-file word: '\\' and '"' escaped, '%' doubled (a specifier otherwise),
// and '$' doubled where the line expands variables (ExecStart=, not Environment=).
std::string QuoteUnitWord(std::string_view text, bool expandsVariables)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '%': out += "%%"; break;
        case '\n': out += "\\n"; break;
        case '$': out += expandsVariables ? "$$" : "$"; break;
        default: out += c; break;
        }
    }
    out += '"';
    return out;
}

} // namespace

std::string SystemdQuoteExecArgument(std::string_view argument)
{
    return QuoteUnitWord(argument, true);
}

std::string SystemdQuoteEnvironment(std::string_view name, std::string_view value)
{
    // The quotes enclose the whole assignment, so a value with spaces stays one word.
    return QuoteUnitWord(std::string(name) + "=" + std::string(value), false);
}

std::string BuildServiceUnitText(std::string_view programPath, std::string_view displayName,
                                 std::string_view home)
{
    std::string description;
    // A line break would end Description= and turn the rest of the name into a line of its own.
    for (char c : displayName)
        description += (c == '\n' || c == '\r') ? ' ' : c;
    std::string text;
    text += "[Unit]\n";
    text += "Description=" + description + " proxy server\n";
    text += "Wants=network-online.target\n";
    text += "After=network-online.target\n";
    text += "\n[Service]\n";
    // With this type systemd counts the service as started only once the main process reports that
    // it is ready.
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    if (!home.empty())
        text += "Environment=" + SystemdQuoteEnvironment("TARVIXO_HOME", home) + "\n";
    // " -service" stays outside the quotes so that it is a separate argument.
    text += "ExecStart=" + SystemdQuoteExecArgument(programPath) + " -service\n";
    text += "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_RAW\n";
    text += "TasksMax=infinity\n";
    text += "LimitNOFILE=65536\n";
    text += "TimeoutStopSec=30\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}
