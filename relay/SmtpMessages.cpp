#include "relay/SmtpMessages.h"

#include "core/TextConvert.h"

namespace {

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
    hostName = hostName.substr(0, hostName.find('.'));
    return hostName.empty() ? "Tarvixo" : hostName;
}
