#pragma once
// The SMTP texts that the SMTP proxy reads itself: the client's commands before the login and
// the lines of the server's replies.
#include <optional>
#include <string>
#include <string_view>

enum SmtpCommand : int {
    SMTP_CMD_HELO = 0,
    SMTP_CMD_MAIL_FROM = 1,
    SMTP_CMD_RSET = 2,
    SMTP_CMD_NOOP = 3,
    SMTP_CMD_QUIT = 4,
    SMTP_CMD_RCPT_TO = 5,
    SMTP_CMD_DATA = 6,
    SMTP_CMD_EHLO = 7,
    SMTP_CMD_AUTH_LOGIN = 8,
    SMTP_CMD_OTHER = 9,
};

// The first keyword that begins the line (any case), in SmtpCommand order; SMTP_CMD_OTHER when
// none does.
SmtpCommand ClassifySmtpCommand(std::string_view line);

// Whether a reply line is the last of its reply: anything but '-' after the three-digit code
// ("250 text", also "250" alone).
bool IsLastSmtpReplyLine(std::string_view line);

// The name in the EHLO answer and greeting: the host name up to its first '.', "Tarvixo" when
// there is none.
std::string_view SmtpComputerName(std::string_view hostName);

// The initial response of an "AUTH LOGIN <response>" line (RFC 4954): the Base64 text after the
// mechanism, "" for "=" (an empty response); none when the line carries nothing after it.
std::optional<std::string> SmtpInitialResponse(std::string_view authLine);

// A decoded user name that may be logged and split: no NUL, CR or LF in it.
bool IsCleanSmtpUser(std::string_view user);
