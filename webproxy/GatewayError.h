#pragma once
// The answer of the HTTP port when a request's upstream (the origin or the upstream proxy)
// cannot be resolved or reached: 504 when the connection attempt timed out, 502 otherwise.
#include <string>

struct GatewayError {
    int Status = 502;
    std::string StatusText; // "Bad Gateway" or "Gateway Timeout"
    std::string Reason;     // one sentence for the page and the access log
};

// socketError: the errno value of the failed connection, 0 when no connection was tried (the
// name did not resolve) or the upstream proxy refused the request.
GatewayError DescribeGatewayError(const std::string& host, int port, bool throughUpstream,
                                  int socketError);
// Status line, headers and a short HTML page; the connection closes after it.
std::string BuildGatewayErrorAnswer(const GatewayError& error);
