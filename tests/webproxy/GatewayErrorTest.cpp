/*
 * Checks the error answer a client gets when the proxy cannot reach the origin or the upstream
 * proxy. DescribeGatewayError turns the way the connection failed into a status and a reason, and
 * BuildGatewayErrorAnswer makes a full HTTP response from them. The first test covers the choice
 * of status and wording, the second the form of the response.
 */
#include <gtest/gtest.h>

#include "platform/Socket.h"
#include "webproxy/GatewayError.h"

namespace {

TEST(GatewayErrorTest, StatusAndReasonFollowHowTheConnectionFailed)
{
    struct Case {
        const char* meaning;
        bool throughUpstream;
        // Zero stands for a failure without a socket error: the name did not resolve, or the
        // upstream proxy was reached but refused.
        int socketError;
        int status;
        const char* reasonHas;
    };
    // A timeout gives 504 on either path and the other failures give 502. Through an upstream
    // proxy the reason names that proxy as the failing side.
    const Case cases[] = {
        {"name that does not resolve", false, 0, 502, "host name x.invalid could not be resolved"},
        {"origin refuses", false, 111, 502,
         "x.invalid:81 could not be reached: Connection refused"},
        {"origin silent until the timeout", false, SOCKET_ETIMEDOUT, 504, "No answer in time"},
        {"upstream proxy refuses the request", true, 0, 502, "upstream proxy refused"},
        {"upstream proxy unreachable", true, 113, 502, "upstream proxy for x.invalid:81"},
        {"upstream proxy silent", true, SOCKET_ETIMEDOUT, 504, "upstream proxy did not answer"},
    };
    for (const Case& c : cases) {
        const GatewayError error =
            DescribeGatewayError("x.invalid", 81, c.throughUpstream, c.socketError);
        EXPECT_EQ(error.Status, c.status) << c.meaning;
        EXPECT_NE(error.Reason.find(c.reasonHas), std::string::npos)
            << c.meaning << ": " << error.Reason;
    }
}

TEST(GatewayErrorTest, AnswerIsACompleteClosingResponseWithTheHostEscaped)
{
    const std::string answer =
        BuildGatewayErrorAnswer(DescribeGatewayError("<b>evil", 80, false, 0));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    ASSERT_EQ(answer.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    const std::size_t end = answer.find("\r\n\r\n");
    // Has to stop the test: with npos, end + 4 would wrap round to 3 and the body would be cut
    // from the status line.
    ASSERT_NE(end, std::string::npos);
    const std::string body = answer.substr(end + 4);
    // Compared with the bytes really present, so the length must be taken after the host was
    // escaped, which makes it longer.
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(body.find("<b>evil"), std::string::npos) << body;
    EXPECT_NE(body.find("&lt;b&gt;evil"), std::string::npos) << body;
}

} // namespace
