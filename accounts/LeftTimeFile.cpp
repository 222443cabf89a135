/*
 * Stores each account's remaining time in an INI section and reads it back. Writing goes two ways:
 * the whole text is built from the list and replaces the file, dropping entries of names not in
 * it, or single entries are updated in the existing document. Reading looks a name up in a parsed
 * document, so several lookups can share one read. Writers and readers pass names through KeyOf so
 * that they agree on the key.
 */
#include "accounts/LeftTimeFile.h"

#include "accounts/IniKeyMap.h"
#include "core/TextConvert.h"
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"

namespace {

constexpr std::string_view Section = "LeftTime";

// A line break left in a name would split its entry into two lines.
std::string KeyOf(std::string_view userName) { return RemoveLineBreaks(userName); }

} // namespace

std::string BuildLeftTimeText(const std::vector<AccountRecord>& accounts)
{
    std::string text = "[LeftTime]\r\n";
    for (const AccountRecord& rec : accounts) {
        text += KeyOf(rec.UserName);
        text += '=';
        text += std::to_string(rec.LeftTime);
        text += "\r\n";
    }
    return TextToAnsi(text);
}

int WriteLeftTimeFile(const std::string& path, const std::vector<AccountRecord>& accounts)
{
    return platform::WriteFileAtomic(path, BuildLeftTimeText(accounts), 0600);
}

int WriteLeftTimeEntries(const std::string& path, const std::vector<AccountRecord>& accounts)
{
    bool any = false;
    for (const AccountRecord& rec : accounts)
        any = any || rec.EnableLeftTime != 0;
    // With no account enabled the file is not touched, and that counts as success.
    if (!any)
        return 1;
    return platform::IniFile::Update(
        path,
        [&](platform::IniDocument& doc) {
            for (const AccountRecord& rec : accounts) {
                if (rec.EnableLeftTime && !rec.UserName.empty())
                    doc.SetString(Section, KeyOf(rec.UserName), std::to_string(rec.LeftTime));
            }
        },
        0600);
}

int WriteLeftTimeEntry(const std::string& path, std::string_view userName, std::uint64_t ms)
{
    return platform::IniFile::Update(
        path,
        [&](platform::IniDocument& doc) {
            doc.SetString(Section, KeyOf(userName), std::to_string(ms));
        },
        0600);
}

std::uint64_t ReadLeftTime(const platform::IniDocument& doc, std::string_view userName)
{
    const std::string value = CutToUtf16Units(doc.GetString(Section, KeyOf(userName), "0"), 1023);
    // The parse saturates, so a figure above INT64_MAX reads as INT64_MAX.
    const std::int64_t ms = ParseSaturatedInt64(value);
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t ReadLeftTime(const std::string& path, std::string_view userName)
{
    return ReadLeftTime(platform::IniFile::Read(path), userName);
}
