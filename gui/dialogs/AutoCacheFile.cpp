/*
 * Reads and writes the auto-cache list as tab-separated text. Reading loads the whole file, cuts
 * it at each LF and turns every line that has fields into a row, whose defaults stand in for
 * missing fields. Writing builds the full text in memory first and then replaces the file in one
 * step.
 */
#include "gui/dialogs/AutoCacheFile.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "core/ProgramHelpers.h"
#include "core/TextConvert.h"
#include "platform/AtomicFile.h"

namespace {

constexpr unsigned FILE_MODE = 0664;

// The views point into the caller's text, which must outlive them. Empty fields are dropped: a
// tab, "1", two tabs and "08:30:00" give two fields.
std::vector<std::string_view> TabFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t tab = line.find('\t', start);
        const std::size_t end = tab == std::string_view::npos ? line.size() : tab;
        if (end > start)
            fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::string FieldText(std::string_view text)
{
    std::string field;
    for (char c : text) {
        if (c != '\t' && c != '\r' && c != '\n')
            field += c;
    }
    return field;
}

} // namespace

std::string AutoCacheFilePath() { return AppFile("autocache.csv"); }

std::vector<AutoCacheRow> ReadAutoCacheFile(const std::string& path)
{
    std::vector<AutoCacheRow> rows;
    std::string data;
    if (!platform::ReadWholeFile(path, data))
        return rows;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        // The last line may lack its LF and then runs to the end of the data.
        if (end == std::string::npos)
            end = data.size();
        const std::string line =
            RemoveLineBreaks(BytesToText(std::string_view(data).substr(start, end - start)));
        start = end + 1;
        const std::vector<std::string_view> fields = TabFields(line);
        if (fields.empty())
            continue;
        AutoCacheRow row;
        std::string_view weekday = fields[0];
        long long value = 0;
        // Clamping before the cast makes a value of 3000000000 into 2147483647 rather than a
        // wrapped number. When no number is read, the row keeps 0.
        if (ReadLeadingInteger(weekday, 10, value))
            row.Weekday = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
        if (fields.size() > 1)
            row.StartTime = fields[1];
        if (fields.size() > 2)
            row.Url = fields[2];
        rows.push_back(std::move(row));
    }
    return rows;
}

bool WriteAutoCacheFile(const std::string& path, const std::vector<AutoCacheRow>& rows)
{
    std::string data;
    for (const AutoCacheRow& row : rows)
        data += std::to_string(row.Weekday) + '\t' + FieldText(row.StartTime) + '\t' +
                FieldText(row.Url) + "\r\n";
    return platform::WriteFileAtomic(path, data, FILE_MODE) == 1;
}
