#pragma once
// One line of the access log: client, user, time with zone, request, status, bytes, kind, extra.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/TextConvert.h"

struct AccessLogLine {
    std::string Client;  // dotted IPv4 address
    std::string User;    // "-" when unknown
    std::string Request; // request line, command or URL
    int Status = 0;
    std::int64_t Bytes = 0;
    std::string Kind;  // "HTTP", "FTP", "SOCKS5", ...
    std::string Extra; // page title, filter text, ...
};

// The formatted line without a line end. The request and extra texts have the password of any
// URL's "user:password@" masked, and every CR and LF is removed from the whole line, so no field
// can break it. biasMinutes as platform::StandardTimeBiasMinutes gives it.
std::string FormatAccessLogLine(const AccessLogLine& line, std::time_t when, long biasMinutes);

// " +0800" style zone text of a bias (minutes west of UTC), without the blank.
std::string FormatZone(long biasMinutes);

// Replaces the password of every "scheme://user:password@" in text with "***".
std::string MaskUrlPassword(std::string_view text);

// 1 when the request asks for a picture, style sheet, script or flash file (".js" counts only
// when ".jsp" does not occur); requests of 4096 characters or more are never such requests.
int IsPictureRequest(std::string_view request);
