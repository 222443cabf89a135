/*
 * Turns a failed upstream connection into an error record, and that record into a complete HTTP
 * answer. DescribeGatewayError picks the status and the wording from the socket error and from
 * whether an upstream proxy stood in between; BuildGatewayErrorAnswer only formats the record and
 * leaves the sending to its caller.
 */
#include "webproxy/GatewayError.h"

#include "accounts/RefusalPage.h"
#include "platform/CrashHandler.h"
#include "platform/Socket.h"

GatewayError DescribeGatewayError(const std::string& host, int port, bool throughUpstream,
                                  int socketError)
{
    GatewayError error;
    const std::string target = host + ":" + std::to_string(port);
    // The timeout is tested first because it is a nonzero error too and would otherwise end as a
    // 502 below.
    if (socketError == SOCKET_ETIMEDOUT) {
        error.Status = 504;
        error.StatusText = "Gateway Timeout";
        error.Reason = (throughUpstream ? "The upstream proxy did not answer in time for "
                                        : "No answer in time from ") +
                       target + ".";
        return error;
    }
    error.Status = 502;
    error.StatusText = "Bad Gateway";
    if (socketError != 0) {
        error.Reason = (throughUpstream ? "The upstream proxy for " + target : target) +
                       " could not be reached: " + FormatErrorText(socketError) + ".";
    } else if (throughUpstream) {
        error.Reason = "The upstream proxy refused or could not reach " + target + ".";
    } else {
        // No connection was tried here, so the sentence names the host without the port.
        error.Reason = "The host name " + host + " could not be resolved.";
    }
    return error;
}

std::string BuildGatewayErrorAnswer(const GatewayError& error)
{
    const std::string statusLine = std::to_string(error.Status) + " " + error.StatusText;
    // The body is built before the header because Content-Length needs its size in bytes. Reason
    // is escaped since it contains the host name, which could hold markup characters.
    const std::string body = "<html>\r\n<head><meta http-equiv=\"Content-Type\" "
                             "content=\"text/html; charset=utf-8\"><title>" +
                             statusLine + "</title></head>\r\n<body>\r\n<h1>" + statusLine +
                             "</h1>\r\n<p>" + EscapeHtml(error.Reason) +
                             "</p>\r\n</body>\r\n</html>\r\n";
    return "HTTP/1.1 " + statusLine +
           "\r\nServer: Proxy\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Connection: close\r\nProxy-Connection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}
