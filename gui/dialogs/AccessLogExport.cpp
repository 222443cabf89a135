/*
 * Turns access logs into CSV and deletes such logs. ExportAccessLog reads the log line by line,
 * hands each line to AccessLogLineToCsv and writes the records it gets back, skipping lines that
 * give none. The parser walks a line from left to right with one moving position, collects views
 * into it and quotes them only once the whole layout has been found.
 */
#include "gui/dialogs/AccessLogExport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

std::string Quote(std::string_view field)
{
    std::string out = "\"";
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::optional<std::string> AccessLogLineToCsv(std::string_view line)
{
    const std::size_t npos = std::string_view::npos;
    const std::size_t clientEnd = line.find(' ');
    if (clientEnd == npos)
        return Quote(line);

    // Each step finds the delimiter that ends a field, starting skip characters after the end of
    // the previous one; a missing delimiter (or a start past the end) drops the line.
    std::vector<std::string_view> fields{line.substr(0, clientEnd)};
    std::size_t end = clientEnd;
    auto cut = [&](std::size_t skip, char delimiter) {
        const std::size_t start = end + skip;
        if (end == npos || start > line.size())
            return false;
        const std::size_t next = line.find(delimiter, start);
        if (next == npos)
            return false;
        fields.push_back(line.substr(start, next - start));
        end = next;
        return true;
    };
    // The skips pass the characters between fields: 2 covers the space and the bracket before the
    // time, 3 the closing bracket, a space and the quote before the method. From [T] "GET /a
    // HTTP/1.1" 200 come T, GET, /a HTTP/1.1 and 200.
    if (!cut(1, ' ') || !cut(1, ' ') || !cut(2, ']') || !cut(3, ' ') || !cut(1, '"') ||
        !cut(2, ' '))
        return std::nullopt;
    // The byte count up to the kind's opening quote is not exported.
    const std::size_t kindQuote = line.find('"', end + 1);
    if (kindQuote == npos)
        return std::nullopt;
    end = kindQuote;
    if (!cut(1, '"'))
        return std::nullopt;
    // Skips the kind's closing quote, a space and the next opening quote; a line that ends sooner
    // gets an empty extra field.
    const std::size_t extraStart = end + 3;
    // The extra field runs to the line's last character (its closing quote), which is dropped.
    fields.push_back(extraStart < line.size()
                         ? line.substr(extraStart, line.size() - 1 - extraStart)
                         : std::string_view());

    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            record += ',';
        record += Quote(fields[i]);
    }
    return record;
}

bool ExportAccessLog(const std::string& logPath, const std::string& csvPath)
{
    std::ifstream log(logPath, std::ios::binary);
    if (!log)
        return false;
    // Opened only after the log, so a log that cannot be read leaves an earlier export untouched.
    std::ofstream csv(csvPath, std::ios::binary | std::ios::trunc);
    if (!csv)
        return false;
    std::string line;
    while (std::getline(log, line)) {
        // getline removes only the LF; a CR left behind would be the last character, the one the
        // extra field drops in place of its quote.
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (const auto record = AccessLogLineToCsv(line))
            csv << *record << "\r\n";
    }
    // Buffered data may fail to be written only now, and the result has to include that.
    csv.flush();
    return static_cast<bool>(csv);
}

std::string AccessLogExportPath(const std::string& logPath)
{
    return std::filesystem::path(logPath).replace_extension(".csv").string();
}

int ClearAccessLogs(const std::string& folder)
{
    std::error_code error;
    int deleted = 0;
    // With the error code, a folder that cannot be opened gives an empty range, and so 0, instead
    // of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = Lower(entry.path().filename().string());
        if (!entry.is_regular_file(error) || name.size() < 7 || !name.starts_with("log") ||
            !name.ends_with(".txt"))
            continue;
        if (std::filesystem::remove(entry.path(), error))
            ++deleted;
    }
    return deleted;
}
