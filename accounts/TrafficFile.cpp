/*
 * Turns the accounts' byte counts of one day into tab-separated text and reads such text back.
 * Writing builds the whole text in memory before one atomic write; reading loads the file under a
 * size cap and then walks its bytes. User names are held as text in memory and as ANSI bytes in
 * the file, so both directions convert them.
 */
#include "accounts/TrafficFile.h"

#include <cstdio>
#include <filesystem>

#include "accounts/IniKeyMap.h"
#include "core/Clock.h"
#include "core/ProgramHelpers.h"
#include "core/TextConvert.h"
#include "platform/AtomicFile.h"

namespace {

// One line per account of at most 65535; far more than any real traffic file.
constexpr size_t MaxTrafficFileBytes = 64u << 20;

} // namespace

std::string TrafficFileName(std::time_t t)
{
    const std::tm tm = LocalTime(t);
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024 arrives as 124, 2, 5 and gives
    // "data20240305.txt".
    std::snprintf(name, sizeof name, "data%04d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    return name;
}

std::string TrafficFilePath(const std::string& logFolder, std::time_t t)
{
    return (std::filesystem::path(logFolder) / TrafficFileName(t)).string();
}

std::vector<TrafficLine> ParseTrafficText(std::string_view text)
{
    std::vector<TrafficLine> lines;
    size_t pos = 0;
    // pos stands at the start of a line on each pass. A tail without its CR LF is dropped, while
    // the lines already collected are still returned.
    while (pos < text.size()) {
        const size_t tab1 = text.find('\t', pos);
        if (tab1 == std::string_view::npos)
            break;
        const size_t tab2 = text.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos)
            break;
        const size_t end = text.find("\r\n", tab2 + 1);
        if (end == std::string_view::npos)
            break;
        TrafficLine line;
        line.UserName = AnsiToText(text.substr(pos, tab1 - pos));
        // For "bob\t10\t20\r\n" the tabs are at 3 and 6 and the CR at 9, so the figures are the
        // two bytes from 4 and from 7, and the next line starts at 11.
        line.Received = ParseSaturatedInt64(text.substr(tab1 + 1, tab2 - tab1 - 1));
        line.Sent = ParseSaturatedInt64(text.substr(tab2 + 1, end - tab2 - 1));
        lines.push_back(std::move(line));
        pos = end + 2;
    }
    return lines;
}

std::vector<TrafficLine> ReadTrafficFile(const std::string& path)
{
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes, MaxTrafficFileBytes))
        return {};
    return ParseTrafficText(bytes);
}

std::string BuildTrafficText(const std::vector<AccountRecord>& accounts)
{
    // The header is written even when there are no accounts.
    std::string text(TrafficFileHeader);
    for (const AccountRecord& rec : accounts) {
        // A tab in a name would shift the figures of its line; it cannot be read back anyway.
        std::string name = RemoveLineBreaks(rec.UserName.str());
        for (char& c : name) {
            if (c == '\t')
                c = ' ';
        }
        text += TextToAnsi(name);
        text += '\t';
        text += std::to_string(rec.ReceivedToday);
        text += '\t';
        text += std::to_string(rec.SentToday);
        text += "\r\n";
    }
    return text;
}

int WriteTrafficFile(const std::string& path, const std::vector<AccountRecord>& accounts)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has no parent folder, so there is nothing to create. Mode 0600 below limits
    // the file to its owner.
    if (!folder.empty())
        CreateDirectoryPath(folder.string());
    return platform::WriteFileAtomic(path, BuildTrafficText(accounts), 0600);
}
