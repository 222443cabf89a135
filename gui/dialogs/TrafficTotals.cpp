/*
 * Turns daily traffic files into per-account kilobytes and adds them up over a range of days.
 * SumTrafficFiles picks files by the date in their names and merges what ReadDayTraffic returns
 * for each, so rounding happens per day, before the sum. The two name helpers serve the export and
 * share the date text of the traffic files.
 */
#include "gui/dialogs/TrafficTotals.h"

#include <QDir>

#include <algorithm>
#include <limits>

#include "accounts/TrafficFile.h"

namespace {

// Clamps instead of wrapping. Overflow needs two operands of the same sign, so the sign of a alone
// tells which limit was passed.
std::int64_t SaturatedSum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return a > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace

QString FormatTrafficKilobytes(std::int64_t kilobytes)
{
    if (kilobytes < 1024)
        return QStringLiteral("%1 K").arg(kilobytes);
    return QStringLiteral("%1 M").arg(kilobytes / 1024);
}

std::vector<TrafficTotal> ReadDayTraffic(const QString& path)
{
    std::vector<TrafficLine> lines = ReadTrafficFile(path.toStdString());
    std::vector<TrafficTotal> totals;
    // The first line is the file's header.
    for (size_t index = 1; index < lines.size(); ++index) {
        const TrafficLine& line = lines[index];
        if (line.UserName.empty())
            continue;
        // The sum is taken before the division: 1000 received and 1100 sent give 2100 / 1024 = 2,
        // while dividing each first would give 0 + 1.
        totals.push_back(
            {QString::fromStdString(line.UserName), SaturatedSum(line.Received, line.Sent) / 1024});
    }
    return totals;
}

std::vector<TrafficTotal> SumTrafficFiles(const QString& folder, const QString& start,
                                          const QString& end)
{
    std::vector<TrafficTotal> totals;
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("data*.txt")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        // "data20240131.txt" loses its extension, then "data", leaving "20240131". Year, month and
        // day at fixed widths make text order equal date order.
        const QString dateText = file.section('.', 0, -2).mid(4);
        if (dateText.compare(start, Qt::CaseInsensitive) < 0 ||
            dateText.compare(end, Qt::CaseInsensitive) > 0)
            continue;
        for (const TrafficTotal& day : ReadDayTraffic(QDir(folder).filePath(file))) {
            auto known = std::find_if(totals.begin(), totals.end(),
                                      [&](const TrafficTotal& t) { return t.Name == day.Name; });
            if (known == totals.end())
                totals.push_back(day);
            else
                known->Kilobytes = SaturatedSum(known->Kilobytes, day.Kilobytes);
        }
    }
    return totals;
}

QString TrafficDateText(std::time_t t)
{
    return QString::fromStdString(TrafficFileName(t)).mid(4, 8);
}

QString TrafficExportName(std::time_t today, const QString& start, const QString& end)
{
    if (start.compare(end, Qt::CaseInsensitive) != 0)
        return QStringLiteral("data%1-%2.csv").arg(start, end);
    return QStringLiteral("data%1.csv").arg(TrafficDateText(today));
}
