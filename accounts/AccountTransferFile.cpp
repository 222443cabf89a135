/*
 * Builds the CSV and MAC list texts in memory, and copies or imports account files as whole byte
 * strings. An import reads the file, checks its structure, replaces the store's file and only then
 * reloads the store. The file functions report a problem as text and success as an empty string.
 */
#include "accounts/AccountTransferFile.h"

#include "accounts/AccountsFile.h"
#include "accounts/DataAccount.h"
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"

namespace {

// An account file is small; anything far larger is not one.
constexpr std::size_t MaxAccountFileBytes = 256u << 20;

// A cell holding a"b comes out as "a""b", so commas and quotes inside a cell do not split it.
std::string Quoted(const std::string& cell)
{
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string BuildAccountCsv(const std::vector<std::string>& header,
                            const std::vector<std::vector<std::string>>& rows)
{
    std::string text;
    for (std::size_t i = 0; i < header.size(); ++i)
        text += (i ? "," : "") + header[i];
    text += "\r\n";
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            text += (i ? "," : "") + Quoted(row[i]);
        text += "\r\n";
    }
    return text;
}

std::string CsvExportPath(std::string path)
{
    // "list.csv.bak" stays as it is, while "list.CSV" becomes "list.CSV.csv".
    if (path.find(".csv") == std::string::npos)
        path += ".csv";
    return path;
}

std::string BuildMacList(const std::vector<std::vector<std::string>>& nameIpMacRows)
{
    std::string text;
    int number = 0;
    for (const auto& row : nameIpMacRows) {
        text += std::to_string(++number);
        // A row with fewer than three cells is filled with empty ones, so the columns stay
        // aligned.
        for (std::size_t i = 0; i < 3; ++i)
            text += "\t" + (i < row.size() ? row[i] : std::string());
        text += "\r\n";
    }
    return text;
}

std::string CheckAccountFileText(std::string_view text)
{
    const platform::IniDocument doc = platform::IniDocument::Parse(text);
    // The key is required because an absent UserCount reads as 0 and would pass as an empty
    // account list. The other two counts may be absent.
    if (!doc.HasSection("System") || !doc.HasKey("System", "UserCount"))
        return "The file has no [System] section with a UserCount.";
    const AccountsFileSystem system = ReadAccountsFileSystem(doc);
    struct Count {
        const char* Key;
        const char* Prefix;
        int Value;
        int Limit;
    };
    const Count counts[] = {
        {"UserCount", "User", system.UserCount, CDataAccount::MaxUserCount},
        {"TimeScheduleCount", "Time", system.TimeScheduleCount, CDataAccount::MaxTimeScheduleCount},
        {"WebFilterCount", "Filter", system.WebFilterCount, CDataAccount::MaxWebFilterCount},
    };
    for (const Count& count : counts) {
        // The range check comes first because the count bounds the loop below. UserCount=2 then
        // needs [User001] and [User002].
        if (count.Value < 0 || count.Value > count.Limit)
            return std::string(count.Key) + " is out of range.";
        for (int number = 1; number <= count.Value; ++number) {
            const std::string section = AccountsFileSectionName(count.Prefix, number);
            if (!doc.HasSection(section))
                return "The section [" + section + "] is missing.";
        }
    }
    return {};
}

std::string CopyAccountFile(const std::string& from, const std::string& to)
{
    std::string bytes;
    if (!platform::ReadWholeFile(from, bytes, MaxAccountFileBytes))
        return "Cannot read " + from + ".";
    if (!platform::WriteFileAtomic(to, bytes))
        return "Cannot write " + to + ".";
    return {};
}

std::string ImportAccountFile(const std::string& from, CDataAccount& store)
{
    std::string bytes;
    if (!platform::ReadWholeFile(from, bytes, MaxAccountFileBytes))
        return "Cannot read " + from + ".";
    // The check works on the bytes already read, so the text checked is exactly the text written.
    std::string problem = CheckAccountFileText(bytes);
    if (!problem.empty())
        return problem;
    // A failed write returns before Load, leaving the accounts in memory as they were.
    if (!platform::WriteFileAtomic(store.AccountFilePath(), bytes))
        return "Cannot write " + store.AccountFilePath() + ".";
    store.Load();
    return {};
}
