#include "relay/Pop3Messages.h"

#include "core/TextConvert.h"

Pop3ScanLine ClassifyPop3ScanLine(std::string_view line, bool firstLine)
{
    if (firstLine)
        return StartsWithNoCase(line, "+OK") ? Pop3ScanLine::Other : Pop3ScanLine::Refused;
    if (StartsWithNoCase(line, "received:"))
        return Pop3ScanLine::Received;
    if (StartsWithNoCase(line, "subject:"))
        return Pop3ScanLine::Subject;
    if (line == "\r\n")
        return Pop3ScanLine::HeaderEnd;
    if (line == ".\r\n")
        return Pop3ScanLine::AnswerEnd;
    return Pop3ScanLine::Other;
}

std::string Pop3CheckedSubject(std::string_view subjectLine, bool listed, const std::string& result)
{
    std::string lines;
    if (listed) {
        std::string_view text = subjectLine.substr(8); // after "Subject:"
        text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
        lines = "Subject: [SPAM]" + std::string(text);
    } else {
        lines = std::string(subjectLine);
    }
    return lines + "X-Tarvixo-AntiSpamRBL: " + result + "\r\n";
}

bool Pop3AnswerEnd::Feed(std::string_view block)
{
    // Dot-stuffing keeps the ending out of the message, and the server sends nothing after it
    // before the next command: the answer has ended when what came so far ends with it.
    constexpr std::string_view Ending = "\r\n.\r\n";
    if (block.size() >= Ending.size())
        m_tail.assign(block.substr(block.size() - Ending.size()));
    else
        m_tail = (m_tail + std::string(block))
                     .substr(m_tail.size() + block.size() > Ending.size()
                                 ? m_tail.size() + block.size() - Ending.size()
                                 : 0);
    return std::string_view(m_tail).ends_with(Ending);
}
