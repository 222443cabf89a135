/*
 * Runs the updater's dialogue over two C streams. The object is its own progress sink:
 * OpenProgress resets m_shownPos and returns this, SetPos prints marks, and CloseProgress ends
 * their line. Output is flushed each time, so prompts and marks appear at once.
 */
#include "shell/ConsoleUpdaterUi.h"

#include <cctype>

void CConsoleUpdaterUi::Message(const std::string& text)
{
    std::fprintf(m_out, "Update: %s\n", text.c_str());
    std::fflush(m_out);
}

bool CConsoleUpdaterUi::Ask(const std::string& caption, const std::string& text)
{
    std::fprintf(m_out, "%s: %s [y/N] ", caption.c_str(), text.c_str());
    std::fflush(m_out);
    char line[64] = {};
    // End of input or a read error counts as No.
    if (!std::fgets(line, sizeof line, m_in))
        return false;
    std::string answer;
    for (char c : std::string(line))
        if (!std::isspace(static_cast<unsigned char>(c)))
            answer += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::fputc('\n', m_out);
    return answer == "y" || answer == "yes";
}

platform::IDownloadProgress* CConsoleUpdaterUi::OpenProgress(const std::string& caption)
{
    std::fprintf(m_out, "%s: downloading\n", caption.c_str());
    std::fflush(m_out);
    m_shownPos = -1;
    return this;
}

void CConsoleUpdaterUi::CloseProgress()
{
    // Without a printed mark there is no open line to end.
    if (m_shownPos >= 0)
        std::fputc('\n', m_out);
    std::fflush(m_out);
}

void CConsoleUpdaterUi::SetPos(int pos)
{
    // One mark per tenth, so a log stays short.
    if (pos / 10 == m_shownPos / 10)
        return;
    // Since -1 / 10 is 0, positions 0 to 9 print nothing; 10 is the first that can.
    m_shownPos = pos;
    std::fprintf(m_out, "%d%% ", pos);
    std::fflush(m_out);
}
