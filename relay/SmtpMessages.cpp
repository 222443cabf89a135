/*
 * Small stateless helpers that classify SMTP lines by prefix or position and cut names and
 * responses out of them, without any I/O.
 */
#include "relay/SmtpMessages.h"

#include "core/TextConvert.h"

namespace {

// The position is the SmtpCommand value, so both orders must change together.
constexpr std::string_view SmtpKeywords[] = {
    "HELO", "MAIL FROM:", "RSET", "NOOP", "QUIT", "RCPT TO:", "DATA", "EHLO", "AUTH LOGIN",
};

} // namespace

SmtpCommand ClassifySmtpCommand(std::string_view line)
{
    for (int code = SMTP_CMD_HELO; code < SMTP_CMD_OTHER; ++code)
        if (StartsWithNoCase(line, SmtpKeywords[code]))
            return static_cast<SmtpCommand>(code);
    return SMTP_CMD_OTHER;
}

bool IsLastSmtpReplyLine(std::string_view line) { return line.size() < 4 || line[3] != '-'; }

std::string_view SmtpComputerName(std::string_view hostName)
{
    // Without a dot, find gives npos and the whole name stays; ".local" becomes empty. The result
    // points into the caller's text.
    hostName = hostName.substr(0, hostName.find('.'));
    return hostName.empty() ? "Tarvixo" : hostName;
}

std::optional<std::string> SmtpInitialResponse(std::string_view authLine)
{
    constexpr std::string_view Mechanism = "AUTH LOGIN";
    if (!StartsWithNoCase(authLine, Mechanism))
        return std::nullopt;
    std::string_view rest = authLine.substr(Mechanism.size());
    if (!rest.empty() && rest.front() != ' ')
        return std::nullopt; // another mechanism's name, not an initial response
    const std::size_t first = rest.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    rest = rest.substr(first, rest.find_last_not_of(' ') - first + 1);
    return rest == "=" ? std::string() : std::string(rest);
}

bool IsCleanSmtpUser(std::string_view user)
{
    // The explicit length 3 is needed: the literal starts with NUL, so without it the set would be
    // empty and every name would pass.
    return user.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}
