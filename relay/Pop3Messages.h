#pragma once
// The POP3 texts that the POP3 proxy reads and writes itself in block-list mode: the lines of a
// retrieved message's header, the marked subject, and the end of a multi-line answer.
#include <cstddef>
#include <string>
#include <string_view>

// What a server line means to the header scan after a RETR.
enum class Pop3ScanLine {
    Refused,   // the first line of the answer is not "+OK": no message follows
    Received,  // a "Received:" header line
    Subject,   // the "Subject:" header line
    HeaderEnd, // the empty line that ends the header
    AnswerEnd, // the "." line that ends the answer (a message without an empty line)
    Other,
};
Pop3ScanLine ClassifyPop3ScanLine(std::string_view line, bool firstLine);

// The subject line and the result line after it: "Subject: [SPAM]<text>" for a listed message
// (the text without the blanks after the colon), else the line as it came; then
// "X-Tarvixo-AntiSpamRBL: <result>". subjectLine ends in CR LF.
std::string Pop3CheckedSubject(std::string_view subjectLine, bool listed,
                               const std::string& result);

// Finds the end of a multi-line answer ("." alone on a line) in the blocks relayed after its
// first line, however the blocks split it.
class Pop3AnswerEnd {
public:
    // true once the blocks so far hold the ending line.
    bool Feed(std::string_view block);

private:
    std::string m_tail = "\r\n"; // the answer's first line ended just before the first block
};
